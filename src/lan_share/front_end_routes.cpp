#include "lan_share/front_end_routes.hpp"

#include "core/text_format.hpp"
#include "core/utf8.hpp"
#include "lan_share/devices/device_auth.hpp"
#include "lan_share/embedded_pages.hpp"
#include "lan_share/share_state.hpp"

#include <boost/beast/http/field.hpp>

namespace yeru::lan_share {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view entry_page_key = "/index.html";
constexpr std::string_view service_worker_key = "/sw.js";
constexpr std::string_view manifest_key = "/manifest.webmanifest";

// The entry page carries the script element before its first "</head>"; a page that is not
// valid UTF-8 or has no head end stays as it is.
void insert_client_element(Bytes& page) {
  const std::string_view text(reinterpret_cast<const char*>(page.data()), page.size());
  if (!is_valid_utf8(text)) return;
  const auto head_end = text.find("</head>");
  if (head_end == std::string_view::npos) return;
  page.insert(page.begin() + static_cast<std::ptrdiff_t>(head_end), lan_client_element.begin(),
              lan_client_element.end());
}

std::string_view content_type_header(const std::string& mime_type) {
  if (mime_type.empty() || !is_visible_header_text(mime_type)) return "application/octet-stream";
  return mime_type;
}

}  // namespace

std::string lan_client_script(std::string_view permission, bool host_locked) {
  std::string script(lan_client_script_template);
  // Each placeholder string literal, quotes included, becomes a JSON value, which is a valid
  // script value as it is. The fixed value first, so that nothing in the permission text can
  // be taken for the other placeholder.
  replace_first(script, "\"@HOST_LOCKED@\"", dump_json(Json(host_locked)));
  // Escaped as JSON: a permission text from a hand-edited devices file cannot break out of
  // the string into script.
  replace_first(script, "\"@PERMISSION@\"", dump_json(Json(to_valid_utf8(permission))));
  return script;
}

RouteResult lan_client_js(const RequestContext& context) {
  // Looked up, never refused: a browser without a working cookie reads as a reader.
  const auto device = authenticate_device(context.share, context.request);
  const std::string permission = device ? device->permission : std::string(read_permission);
  ShareResponse response{http::status::ok, 11};
  response.set(http::field::content_type, "application/javascript; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.set("x-content-type-options", "nosniff");
  response.body() = lan_client_script(permission, context.share.host_locked.load());
  return response;
}

RouteResult serve_front_end(const RequestContext& context) {
  std::string_view name = context.path;
  while (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) name = "index.html";
  auto asset = context.share.find_page ? context.share.find_page(name) : std::nullopt;
  if (!asset) return empty_response(http::status::not_found);

  // Decided by the file that answers, not by the spelling of the path: "/", "/index",
  // "/%69ndex.html" and every path of the single-page front end all get the entry page, and
  // all get its cookie check, its script element and no caching.
  const bool entry_page = asset->key == entry_page_key;
  const bool gated = entry_page || asset->key == service_worker_key;
  if (gated && !read_device_cookie(context.request)) {
    ShareResponse redirect = empty_response(http::status::see_other);
    redirect.set(http::field::location, "/pair");
    return redirect;
  }
  if (entry_page) insert_client_element(asset->bytes);

  ShareResponse response{http::status::ok, 11};
  response.set(http::field::content_type, content_type_header(asset->mime_type));
  const bool fresh = gated || asset->key == manifest_key;
  response.set(http::field::cache_control, fresh ? "no-store" : "public, max-age=31536000, immutable");
  response.set("x-content-type-options", "nosniff");
  response.set("referrer-policy", "no-referrer");
  response.body().assign(asset->bytes.begin(), asset->bytes.end());
  return response;
}

}  // namespace yeru::lan_share
