#pragma once
// The lines of the test drivers (tests/command_driver.cpp, tests/desktop_driver.cpp): a call
// per input line, read by the command bridge's own call reader as a page's call is, and an
// answer per output line.
//   in:  {"id": <any JSON>, "cmd": "name", "args": {...}, "window": "main"}
//   out: {"id": ..., "ok": <json>}   {"id": ..., "err": "text"}   {"id": ..., "bytes": "<base64>"}

#include "core/answer.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "framework/command_bridge.hpp"

#include <string>
#include <string_view>

namespace yeru::testing {

struct DriverLine {
  Json id;                              // null when the line names none
  std::string window = "main";          // the calling window
  Result<framework::PostedCall> call;   // as the bridge read it
};

// The id and the window, read leniently so that even a call the bridge refuses whole (too
// deep, not an object) is answered under its id. Nested containers are skipped unbuilt.
inline void read_envelope(std::string_view line, DriverLine& read) {
  const auto top_level_only = [](int depth, Json::parse_event_t event, Json&) {
    return depth == 0 || (event != Json::parse_event_t::object_start && event != Json::parse_event_t::array_start);
  };
  const Json envelope = Json::parse(line, top_level_only, /*allow_exceptions=*/false);
  if (!envelope.is_object()) return;
  if (const auto id = envelope.find("id"); id != envelope.end() && !id->is_discarded()) read.id = *id;
  if (const auto window = envelope.find("window"); window != envelope.end() && window->is_string()) {
    read.window = window->get<std::string>();
  }
}

// Reads one line as the page's script would post it: the invoke key is written into the body
// beside the line's members. Any thread.
inline DriverLine read_driver_line(std::string_view line, const std::string& invoke_key) {
  DriverLine read{Json(), "main", Error{framework::malformed_call_text}};
  if (line.size() > framework::default_max_call_bytes) {
    read.call = Error{framework::call_too_large_text};
    return read;
  }
  read_envelope(line, read);
  const auto start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos || line[start] != '{') return read;
  const std::string body = "{\"key\":" + dump_json(Json(invoke_key)) + "," + std::string(line.substr(start + 1));
  read.call = framework::read_posted_call(body);
  return read;
}

inline Json answer_line(const Json& id, const Answer& answer) {
  Json line{{"id", id}};
  if (const auto* json = std::get_if<JsonAnswer>(&answer)) {
    auto value = parse_json(json->text);
    line["ok"] = value ? std::move(value).value() : Json(json->text);
  } else if (const auto* bytes = std::get_if<BytesAnswer>(&answer)) {
    line["bytes"] = base64_encode(bytes->bytes);
  } else {
    line["err"] = std::get<ErrorAnswer>(answer).text;
  }
  return line;
}

}  // namespace yeru::testing
