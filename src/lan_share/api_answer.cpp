/*
 * Builds the share's HTTP answers in memory. API results pass through api_response, which picks
 * the JSON value or the error form, while plain-text and empty answers are built directly from a
 * status.
 */
#include "lan_share/api_answer.hpp"

#include <boost/beast/http/field.hpp>

namespace yeru::lan_share {

namespace http = boost::beast::http;

ApiError invalid_path_error() { return ApiError{"非法路径", 400}; }

ApiError api_internal_error(std::string text) { return ApiError{std::move(text), 500}; }

ShareResponse json_response(const Json& value) {
  // 11 is how Beast writes HTTP version 1.1.
  ShareResponse response{http::status::ok, 11};
  response.set(http::field::content_type, json_content_type);
  response.body() = dump_json(value);
  return response;
}

ShareResponse api_error_response(const ApiError& error) {
  ShareResponse response = json_response(Json{{"error", error.message}});
  // json_response has already set 200, so the error's own status must replace it afterwards.
  response.result(error.status_code);
  return response;
}

ShareResponse api_response(const ApiResult<Json>& result) {
  if (const auto* error = std::get_if<ApiError>(&result)) return api_error_response(*error);
  return json_response(std::get<Json>(result));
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
    // Read as unsigned, a UTF-8 byte such as 0xE9 is 233 and is refused; empty text passes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

}  // namespace yeru::lan_share
