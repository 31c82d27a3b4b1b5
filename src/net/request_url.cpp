/*
 * Parses URL text with the config parser and words a refusal as an unsupported scheme or an
 * invalid URL, which request building wraps as a NetError.
 */
#include "net/request_url.hpp"

#include "core/text_format.hpp"

#include <optional>
#include <string>

namespace yeru::net {

Result<config::WebUrl> read_url(std::string_view text, const config::WebUrl* base) {
  auto url = base == nullptr ? config::parse_web_url(text) : config::parse_web_url(text, *base);
  if (url) return url;
  // Reached only after a failed parse, so the scheme just picks the wording.
  if (const auto scheme = config::url_scheme(text); scheme && *scheme != "http" && *scheme != "https") {
    return Error{format_text("unsupported scheme {}", *scheme)};
  }
  return Error{format_text("invalid URL {}: {}", text, url.error())};
}

Result<config::WebUrl, NetError> read_request_url(std::string_view text) {
  auto url = read_url(text);
  if (!url) return NetError{FailureKind::invalid_request, url.error()};
  return std::move(url).value();
}

}  // namespace yeru::net
