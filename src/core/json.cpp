/*
 * Wraps the JSON library so that parse failures come back as results, and keeps depth-limited
 * output apart from plain dumping.
 */
#include "core/json.hpp"

#include "core/json_limits.hpp"
#include "core/json_text.hpp"

namespace yeru {

std::string dump_json(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Result<std::string> dump_json_to_send(const Json& value) {
  std::string text;
  // On false the text is only partly written, so it is dropped.
  if (!append_json_value(text, value, max_sent_json_depth)) return Error{too_deep_to_send_text};
  return text;
}

Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
}

}  // namespace yeru
