#include "framework/command_bridge.hpp"

#include "core/text_format.hpp"
#include "framework/embedded_texts.hpp"

namespace yeru::framework {

namespace {

// Runs `call` only in a document of our own origin. `location` cannot be redefined by a page
// (its properties are unforgeable), so another site's document that happens to be shown when
// the script runs learns nothing, whatever it defined as window.__YERU__.
std::string guarded_delivery(std::string_view page_origin, std::string_view call) {
  return "if(location.origin===" + dump_json(Json(page_origin)) + "){const b=window.__YERU__;if(b)b." +
         std::string(call) + ";}";
}

// A payload travels as JSON text in a string literal for the page's script to parse, never
// as an object literal: in a literal a "__proto__" key sets the object's prototype instead of
// a member. The literal is single-quoted so that JSON's own double quotes, the commonest
// character of a payload after letters, stay as they are.
std::string payload_literal(std::string_view json_text) {
  std::string literal;
  literal.reserve(json_text.size() + json_text.size() / 8 + 2);
  literal += '\'';
  for (const char c : json_text) {
    switch (c) {
      case '\\': literal += "\\\\"; break;
      case '\'': literal += "\\'"; break;
      // Compact JSON has no line breaks; whatever text comes, a literal must not break.
      case '\n': literal += "\\n"; break;
      case '\r': literal += "\\r"; break;
      default: literal += c;
    }
  }
  literal += '\'';
  return literal;
}

}  // namespace

std::string make_bridge_script(const BridgeOptions& options) {
  std::string script(bridge_script_template);
  // A JSON string is a valid script string literal, quotes included.
  replace_first(script, "\"@INVOKE_KEY@\"", dump_json(Json(options.invoke_key)));
  replace_first(script, "\"@IPC_URL@\"", dump_json(Json(options.ipc_url)));
  return script;
}

std::string CommandBridge::event_script(std::string_view event, std::string_view payload_json) const {
  return guarded_delivery(m_options.page_origin,
                          "_event(" + dump_json(Json(event)) + "," + payload_literal(payload_json) + ")");
}

std::string CommandBridge::channel_script(std::uint32_t channel_id, std::string_view message_json) const {
  return guarded_delivery(m_options.page_origin,
                          "_channel(" + std::to_string(channel_id) + "," + payload_literal(message_json) + ")");
}

}  // namespace yeru::framework
