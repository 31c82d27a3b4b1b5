// Reading a call's body. It runs before the key is checked, on whatever a page of our own
// posted, so it must hold against any shape: nesting is bounded while parsing (every later
// step that walks the value recurses once per level), and the arguments are moved out of
// the document rather than copied.

#include "core/strict_json.hpp"
#include "core/text_format.hpp"
#include "framework/command_bridge.hpp"

#include <limits>

namespace yeru::framework {

namespace {

// A page's JSON.stringify never writes a key twice; a body that does inside an argument's
// value (two `page` keys in one bookmark) would otherwise keep one of them silently, so that
// argument is refused like any other malformed argument. The body is then read once more,
// keeping the later value, only to learn the command and the key for the refusal.
Result<Json> parse_call_body(std::string_view body, DuplicateKey& duplicate) {
  const StrictJsonOptions strict{.refuse_duplicate_keys_from_depth = 2, .max_depth = max_call_depth};
  auto parsed = parse_json_strict(body, strict, &duplicate);
  // A refused duplicate always has a path (it sits at least two objects down); its key may be
  // the empty key, which is a key like any other.
  if (parsed || duplicate.path.empty()) return parsed;
  const StrictJsonOptions later_value_kept{.refuse_duplicate_keys_from_depth = std::numeric_limits<std::size_t>::max(),
                                           .max_depth = max_call_depth};
  return parse_json_strict(body, later_value_kept);
}

}  // namespace

Result<PostedCall> read_posted_call(std::string_view body) {
  DuplicateKey duplicate;
  auto parsed = parse_call_body(body, duplicate);
  if (!parsed || !parsed->is_object()) return Error{malformed_call_text};
  Json& object = *parsed;
  const auto command = object.find("cmd");
  const auto key = object.find("key");
  if (command == object.end() || !command->is_string() || key == object.end() || !key->is_string()) {
    return Error{malformed_call_text};
  }
  PostedCall posted{command->get<std::string>(), key->get<std::string>(), Json::object(), std::nullopt, {}, body.size()};
  if (const auto args = object.find("args"); args != object.end()) posted.args = std::move(*args);
  if (duplicate.path.size() >= 2 && duplicate.path[0] == "args") {
    posted.refused_argument = duplicate.path[1];
    posted.refusal = format_text("duplicate key `{}`", duplicate.key);
  }
  return posted;
}

}  // namespace yeru::framework
