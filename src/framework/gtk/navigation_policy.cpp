// A window of the application shows the application's pages only. A page that is sent
// elsewhere (a link, a form, a script setting location, a redirect) would keep the window,
// its events and the user's trust; links meant for another program go through the opener.
//
// WebKitGTK's navigation decision does not tell the window's own page from a frame's, so
// the refusal is made at the response, which does: the other site still receives the
// request, but its page never opens and the application's page stays.

#include "framework/gtk/desktop_webview.hpp"

#include <cstdio>
#include <string>

namespace yeru::framework {

namespace {

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  const gchar* uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
  if (uri != nullptr && is_own_page_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  std::fprintf(stderr, "[yeru] window %s may not leave the application's pages\n", static_cast<const char*>(data));
  return TRUE;
}

void free_label(gpointer data, GClosure*) { g_free(data); }

}  // namespace

void keep_on_own_pages(WebKitWebView* view, const std::string& label) {
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(&decide_policy), g_strdup(label.c_str()), &free_label,
                        GConnectFlags{});
}

}  // namespace yeru::framework
