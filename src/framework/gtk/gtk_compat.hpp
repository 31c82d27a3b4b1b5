#pragma once
// WebKitGTK and GTK version differences, in one place. The build requires WebKitGTK 4.1
// 2.40 or newer (Debian 12 ships 2.40 and later updates); the fallbacks below keep older
// point releases building, with the reduced behaviour noted at each.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace yeru::framework::compat {

// Runs a script in the page's main world without waiting for a result. The engine queues
// these in call order, which is what keeps event and channel deliveries in order.
inline void evaluate_script(WebKitWebView* view, const std::string& script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
#else
  webkit_web_view_run_javascript(view, script.c_str(), nullptr, nullptr, nullptr);
#endif
}

// The body of a custom-scheme request (a POST from the command bridge), or null.
inline GInputStream* request_body(WebKitURISchemeRequest* request) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  return webkit_uri_scheme_request_get_http_body(request);  // (transfer full)
#else
  // Older engines do not hand the body to scheme handlers: every call then fails as
  // malformed. FIXME: drop once the minimum engine is 2.40 everywhere.
  (void)request;
  return nullptr;
#endif
}

}  // namespace yeru::framework::compat
