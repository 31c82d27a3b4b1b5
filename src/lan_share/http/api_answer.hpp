#pragma once
// Requests, answers and errors of the share's HTTP interface. JSON routes answer their value
// compactly with status 200, or {"error": message} with the error's status; the framework's
// own rejections (unreadable body or query, body over the limit, wrong method) are plain text.

#include "core/json.hpp"
#include "core/result.hpp"
#include "lan_share/workspace_access/share_files.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace yeru::lan_share {

using ShareRequest = boost::beast::http::request<boost::beast::http::string_body>;
using ShareResponse = boost::beast::http::response<boost::beast::http::string_body>;
// An answer whose body is an open regular file. It is never held whole: the connection
// takes its length when it begins to send it and copies it out a chunk at a time
// (http_session.hpp), giving the answer up if the file changes meanwhile.
struct ShareFileResponse {
  boost::beast::http::response<boost::beast::http::empty_body> head;
  FileDescriptor file;
};
// An answer: a whole message, or a file's head with the file streamed after it.
using ShareReply = std::variant<ShareResponse, ShareFileResponse>;

// The framework's answer to a request whose input it cannot read (request_input.hpp); the
// route's own work never runs. A type of its own rather than a bare ShareResponse, so that a
// route's result keeps its answers (ShareResponse values) apart from these.
struct RequestRejection {
  ShareResponse response;
};

template <class T>
using InputResult = Result<T, RequestRejection>;

// What a route answers: its answer, or the rejection of its input.
using RouteResult = InputResult<ShareReply>;

inline constexpr std::string_view json_content_type = "application/json";
inline constexpr std::string_view plain_text_content_type = "text/plain; charset=utf-8";

// The refusal of one of the API's own checks.
struct ApiError {
  std::string message;
  std::uint16_t status_code = 500;
};

// A check of the API that passes or refuses.
using ApiStatus = Result<void, ApiError>;

ApiError invalid_path_error();                // 400 "非法路径"
ApiError api_internal_error(std::string text);  // 500 with the failure's text

// A failure of the file work underneath the API, as its 500 with the failure's text.
template <class T>
Result<T, ApiError> or_internal_error(Result<T> result) {
  if (!result) return api_internal_error(result.error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

ShareResponse json_response(const Json& value);
// The same answer for a value already written as compact JSON text.
ShareResponse json_text_response(std::string text);
ShareResponse api_error_response(const ApiError& error);

// The answer of the API's own work: a JSON value (compact, status 200) or an answer of its
// own; a refusal becomes {"error": message} with its status.
template <class Answer>
ShareReply api_reply(Result<Answer, ApiError> result) {
  if (!result) return api_error_response(result.error());
  if constexpr (std::is_same_v<Answer, Json>) {
    return json_response(*result);
  } else {
    return ShareReply(std::move(result).value());
  }
}

// A plain-text answer ("text/plain; charset=utf-8").
ShareResponse plain_text_response(boost::beast::http::status status, std::string_view text);
// An answer with no body and no content type.
ShareResponse empty_response(boost::beast::http::status status);

// A header value that is readable text: tab and bytes 32 to 126 only.
bool is_visible_header_text(std::string_view value);

// The text without the spaces and tabs around it (HTTP's optional white space).
std::string_view trim_blanks(std::string_view text);

}  // namespace yeru::lan_share
