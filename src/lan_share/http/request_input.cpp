/*
 * Turns the raw query and body of a request into decoded values or a plain-text rejection with a
 * 4xx status. Query readers build on one another: pairs are split and decoded first, then filtered
 * by key, then narrowed to a single value. Body reading checks the content type before it parses.
 * Nothing is kept between calls.
 */
#include "lan_share/http/request_input.hpp"

#include "core/ascii.hpp"
#include "core/percent.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"

#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <optional>

namespace yeru::lan_share {

namespace http = boost::beast::http;

namespace {

std::string decode_form_text(std::string_view text) {
  // Escapes are decoded before the UTF-8 repair because one character may span several: "%C3%A9"
  // is valid only once both bytes are joined.
  return to_valid_utf8(percent_decode(text, PlusMeans::space));
}

RequestRejection rejection(http::status status, std::string_view text) {
  return RequestRejection{plain_text_response(status, text)};
}

// "application/json" or "application/<anything>+json", parameters allowed.
bool is_json_content_type(std::string_view value) {
  const std::string type = ascii_lowercase(trim_blanks(value.substr(0, value.find(';'))));
  if (type == "application/json") return true;
  // 12 is the length of "application/", so the search finds a second slash: "application/a+json"
  // passes, "application/a/b+json" does not.
  return type.starts_with("application/") && type.ends_with("+json") && type.find('/', 12) == std::string::npos;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // The last pair needs its own case: npos + 1 wraps to 0, which would hand back the same query
    // and loop forever.
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (pair.empty()) continue;
    // Splitting on the raw text, at the first "=", keeps escaped separators as data: "a=b=c%26d"
    // gives key "a" and value "b=c&d".
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) {
      pairs.emplace_back(decode_form_text(pair), std::string());
    } else {
      pairs.emplace_back(decode_form_text(pair.substr(0, equals)), decode_form_text(pair.substr(equals + 1)));
    }
  }
  return pairs;
}

InputResult<std::map<std::string, std::string>> read_query(std::string_view query,
                                                           std::initializer_list<std::string_view> keys) {
  std::map<std::string, std::string> values;
  for (auto& [key, value] : parse_form_query(query)) {
    // Keys are compared after decoding, and unlisted ones are dropped before the duplicate test,
    // so an unknown key may repeat without a rejection.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
    if (values.contains(key)) {
      return rejection(http::status::bad_request,
                       format_text("Failed to deserialize query string: duplicate field `{}`", key));
    }
    values.emplace(std::move(key), std::move(value));
  }
  return values;
}

InputResult<std::string> read_optional_query_value(std::string_view query, std::string_view key) {
  auto values = TRY(read_query(query, {key}));
  const auto found = values.find(std::string(key));
  // A missing key and a key with an empty value both come back as "", so a caller that must tell
  // them apart needs read_query.
  return found == values.end() ? std::string() : std::move(found->second);
}

RequestRejection missing_query_key(std::string_view key) {
  return rejection(http::status::bad_request, format_text("Failed to deserialize query string: missing field `{}`", key));
}

InputResult<Json> read_json_body(const ShareRequest& request) {
  const auto content_type = request.find(http::field::content_type);
  // The end test comes first because a missing header has no value to read; it is refused just
  // like a wrong type.
  if (content_type == request.end() || !is_json_content_type(content_type->value())) {
    return rejection(http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`");
  }
  auto document = parse_json_strict(request.body());
  if (!document) {
    return rejection(http::status::bad_request,
                     format_text("Failed to parse the request body as JSON: {}", document.error()));
  }
  return std::move(document).value();
}

RequestRejection record_rejection(std::string_view reason) {
  return rejection(http::status::unprocessable_entity,
                   format_text("Failed to deserialize the JSON body into the target type: {}", reason));
}

}  // namespace yeru::lan_share
