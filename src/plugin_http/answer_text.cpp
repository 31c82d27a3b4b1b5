/*
 * Writes an HTTP response as one JSON object with status, headers and body, appended piece by
 * piece to a single string. Header names, values and text bodies are made valid UTF-8 before
 * escaping; a binary body goes out as base64 instead, which keeps its bytes exact.
 */
#include "plugin_http/answer_text.hpp"

#include "core/json_text.hpp"
#include "core/public_base64.hpp"
#include "core/utf8.hpp"


namespace yeru::plugin_http {

namespace {

// Text that is valid UTF-8 already (nearly always) is escaped without a copy first.
void append_text(std::string& out, std::string_view text) {
  if (valid_utf8_prefix_length(text) == text.size()) {
    append_json_string(out, text);
  } else {
    append_json_string(out, to_valid_utf8(text));
  }
}

}  // namespace

std::string response_answer_text(int status, const std::map<std::string, std::string>& headers,
                                 std::string_view body, bool binary) {
  std::string out;
  // Base64 turns each started group of 3 bytes into 4 characters, so 5 bytes reserve (5 + 2) / 3 *
  // 4 = 8. A text body gets a sixteenth extra for escapes; beyond that the string just grows.
  out.reserve(64 + (binary ? (body.size() + 2) / 3 * 4 : body.size() + body.size() / 16));
  out.append("{\"status\":");
  append_json_number(out, static_cast<std::uint64_t>(status));
  out.append(",\"headers\":{");
  bool first = true;
  for (const auto& [name, value] : headers) {
    if (!first) out.push_back(',');
    first = false;
    append_text(out, name);
    out.push_back(':');
    append_text(out, value);
  }
  out.append("},\"body\":");
  if (binary) {
    out.push_back('"');
    append_public_base64(out, body);  // the base64 alphabet needs no escape
    out.push_back('"');
  } else {
    append_text(out, body);
  }
  out.push_back('}');
  return out;
}

}  // namespace yeru::plugin_http
