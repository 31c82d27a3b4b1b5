#pragma once
// The answer of a plugin request as JSON text, written straight from the response: the body
// (up to 10 MiB) is escaped once into the answer rather than copied into a JSON value and
// serialised from there. The text is what dump_json gives for the same value.

#include <map>
#include <string>
#include <string_view>

namespace yeru::plugin_http {

// {"status":…,"headers":{…},"body":"…"}: the body as text (ill-formed UTF-8 replaced by
// U+FFFD) or, when `binary`, as base64.
std::string response_answer_text(int status, const std::map<std::string, std::string>& headers,
                                 std::string_view body, bool binary);

}  // namespace yeru::plugin_http
