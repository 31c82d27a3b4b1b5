#pragma once
// Requests, answers and errors of the share's HTTP interface. JSON routes answer their value
// compactly with status 200, or {"error": message} with the error's status; the framework's
// own rejections (unreadable body or query, body over the limit, wrong method) are plain text.

#include "core/json.hpp"
#include "lan_share/share_files.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace yeru::lan_share {

using ShareRequest = boost::beast::http::request<boost::beast::http::string_body>;
using ShareResponse = boost::beast::http::response<boost::beast::http::string_body>;
// An answer whose body is an open regular file of `size` bytes. It is never held whole: the
// connection reads it piece by piece on the blocking pool while it sends it.
struct ShareFileResponse {
  boost::beast::http::response<boost::beast::http::empty_body> head;
  FileDescriptor file;
  std::uint64_t size = 0;
};
// What a route answers.
using ShareReply = std::variant<ShareResponse, ShareFileResponse>;

inline constexpr std::string_view json_content_type = "application/json";
inline constexpr std::string_view plain_text_content_type = "text/plain; charset=utf-8";

// The refusal of one of the API's own checks.
struct ApiError {
  std::string message;
  std::uint16_t status_code = 500;
};

// A value of the API or the refusal that takes its place.
template <class T>
using ApiResult = std::variant<T, ApiError>;

ApiError invalid_path_error();                // 400 "非法路径"
ApiError api_internal_error(std::string text);  // 500 with the failure's text

ShareResponse json_response(const Json& value);
ShareResponse api_error_response(const ApiError& error);
ShareResponse api_response(const ApiResult<Json>& result);

// A plain-text answer ("text/plain; charset=utf-8").
ShareResponse plain_text_response(boost::beast::http::status status, std::string_view text);
// An answer with no body and no content type.
ShareResponse empty_response(boost::beast::http::status status);

// A header value that is readable text: tab and bytes 32 to 126 only.
bool is_visible_header_text(std::string_view value);

}  // namespace yeru::lan_share
