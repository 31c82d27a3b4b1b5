#pragma once
// HTTP status codes in words, as error texts show them: "404 Not Found".

#include <optional>
#include <string>
#include <string_view>

namespace yeru::net {

// The standard reason phrase of a registered status code (RFC 9110 and the IANA registry).
std::optional<std::string_view> reason_phrase(int status);

// The three-digit code, a space and its reason phrase, or "<unknown status code>" for a code
// that has none.
std::string status_text(int status);

}  // namespace yeru::net
