/*
 * Builds the share's HTTP answers and checks header text. JSON answers all pass through
 * json_text_response, which sets status 200 and the content type; errors reuse that path and
 * change the status afterwards.
 */
#include "lan_share/http/api_answer.hpp"

#include <boost/beast/http/field.hpp>

namespace yeru::lan_share {

namespace http = boost::beast::http;

ApiError invalid_path_error() { return ApiError{"非法路径", 400}; }

ApiError api_internal_error(std::string text) { return ApiError{std::move(text), 500}; }

ShareResponse json_response(const Json& value) { return json_text_response(dump_json(value)); }

ShareResponse json_text_response(std::string text) {
  // Beast writes the HTTP version as a number, 11 being HTTP/1.1.
  ShareResponse response{http::status::ok, 11};
  response.set(http::field::content_type, json_content_type);
  response.body() = std::move(text);
  return response;
}

ShareResponse api_error_response(const ApiError& error) {
  ShareResponse response = json_response(Json{{"error", error.message}});
  response.result(error.status_code);
  return response;
}

ShareResponse plain_text_response(http::status status, std::string_view text) {
  ShareResponse response{status, 11};
  response.set(http::field::content_type, plain_text_content_type);
  response.body() = std::string(text);
  return response;
}

ShareResponse empty_response(http::status status) { return ShareResponse{status, 11}; }

bool is_visible_header_text(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes from 128 up would be negative; the cast makes them compare as
    // large values and fail the check.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  // For " \ta b " first is 2 and last is 4, so three characters remain: "a b".
  return text.substr(first, last - first + 1);
}

}  // namespace yeru::lan_share
