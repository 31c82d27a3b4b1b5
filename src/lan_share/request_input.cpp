/*
 * Turns the raw query and body of a request into checked values, or into the plain-text response
 * that rejects them. Queries are split, decoded, filtered by the wanted keys and checked for
 * duplicates; bodies must carry a JSON content type before they are parsed. The functions that can
 * fail return a variant, so a caller tests for the ShareResponse first and sends it as it is.
 */
#include "lan_share/request_input.hpp"

#include "core/ascii.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"

#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <optional>

namespace yeru::lan_share {

namespace http = boost::beast::http;

namespace {


// Decodes one key or value: "a%20b+c" becomes "a b c". A "%" without two hex digits after it stays
// as it is, so "50%" and "%zz" pass through unchanged.
std::string decode_form_text(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded.push_back(' ');
      continue;
    }
    // The bound makes both digits readable: in "%41", i is 0 and 2 < 3 holds; in "%4" it fails and
    // the "%" is kept.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  // Checked only when the whole text is decoded, since one character may be spread over several
  // escapes, as in "%C3%A9".
  return to_valid_utf8(decoded);
}

// "application/json" or "application/<anything>+json", parameters allowed.
bool is_json_content_type(std::string_view value) {
  const std::string media = ascii_lowercase(value.substr(0, value.find(';')));
  const auto start = media.find_first_not_of(" \t");
  const auto end = media.find_last_not_of(" \t");
  // Must come before the substr below, which would throw on a start of npos.
  if (start == std::string::npos) return false;
  const std::string_view type = std::string_view(media).substr(start, end - start + 1);
  if (type == "application/json") return true;
  // 12 is the length of "application/", so the search starts after the first slash:
  // "application/ld+json" passes and "application/a/b+json" doesn't.
  return type.starts_with("application/") && type.ends_with("+json") && type.find('/', 12) == std::string::npos;
}

}  // namespace

// Keeps the order and the duplicates: "a=1&&b&a=2" gives (a,1), (b,""), (a,2). Splitting comes
// before decoding, so "%26" and "%3D" are data and not separators.
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (piece.empty()) continue;
    // Only the first "=" splits, so "a=b=c" has the value "b=c".
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) {
      pairs.emplace_back(decode_form_text(piece), std::string());
    } else {
      pairs.emplace_back(decode_form_text(piece.substr(0, equals)), decode_form_text(piece.substr(equals + 1)));
    }
  }
  return pairs;
}

std::variant<std::map<std::string, std::string>, ShareResponse> read_query(
    std::string_view query, std::initializer_list<std::string_view> keys) {
  std::map<std::string, std::string> values;
  for (auto& [key, value] : parse_form_query(query)) {
    // Unknown keys are dropped before the duplicate check, so only a wanted key can be refused for
    // appearing twice. The comparison is on decoded keys.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
    if (values.contains(key)) {
      return plain_text_response(http::status::bad_request,
                                 format_text("Failed to deserialize query string: duplicate field `{}`", key));
    }
    values.emplace(std::move(key), std::move(value));
  }
  return values;
}

// A missing key and an empty value both give an empty string; a caller that must tell them apart
// needs read_query.
std::variant<std::string, ShareResponse> read_optional_query_value(std::string_view query, std::string_view key) {
  auto values = read_query(query, {key});
  if (auto* rejection = std::get_if<ShareResponse>(&values)) return std::move(*rejection);
  auto& found_values = std::get<std::map<std::string, std::string>>(values);
  const auto found = found_values.find(std::string(key));
  return found == found_values.end() ? std::string() : std::move(found->second);
}

ShareResponse missing_query_key(std::string_view key) {
  return plain_text_response(http::status::bad_request,
                             format_text("Failed to deserialize query string: missing field `{}`", key));
}

std::variant<Json, ShareResponse> read_json_body(const ShareRequest& request) {
  const auto content_type = request.find(http::field::content_type);
  // The header is checked before parsing, so a wrong type gets 415 even when the body is valid
  // JSON.
  if (content_type == request.end() || !is_json_content_type(content_type->value())) {
    return plain_text_response(http::status::unsupported_media_type,
                               "Expected request with `Content-Type: application/json`");
  }
  auto document = parse_json_strict(request.body());
  if (!document) {
    return plain_text_response(http::status::bad_request,
                               format_text("Failed to parse the request body as JSON: {}", document.error()));
  }
  return std::move(*document);
}

// Answers 422, for a body that parsed as JSON but doesn't fit the wanted record; broken JSON gets
// 400 in read_json_body.
ShareResponse record_rejection(std::string_view reason) {
  return plain_text_response(http::status::unprocessable_entity,
                             format_text("Failed to deserialize the JSON body into the target type: {}", reason));
}

}  // namespace yeru::lan_share
