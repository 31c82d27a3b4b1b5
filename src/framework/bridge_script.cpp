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

}  // namespace

std::string make_bridge_script(const BridgeOptions& options) {
  std::string script(bridge_script_template);
  // A JSON string is a valid script string literal, quotes included.
  replace_first(script, "\"@INVOKE_KEY@\"", dump_json(Json(options.invoke_key)));
  replace_first(script, "\"@IPC_URL@\"", dump_json(Json(options.ipc_url)));
  return script;
}

// A payload travels as the text of a JSON string for the page to parse, never as an object
// literal: in a literal a "__proto__" key sets the object's prototype instead of a member,
// and the engine parses JSON faster than it compiles the same text as code.
std::string CommandBridge::event_script(std::string_view event, std::string_view payload_json) const {
  return guarded_delivery(m_options.page_origin, "_event(" + dump_json(Json(event)) + "," +
                                                     dump_json(Json(std::string(payload_json))) + ")");
}

std::string CommandBridge::channel_script(std::uint32_t channel_id, std::string_view message_json) const {
  return guarded_delivery(m_options.page_origin, "_channel(" + std::to_string(channel_id) + "," +
                                                     dump_json(Json(std::string(message_json))) + ")");
}

}  // namespace yeru::framework
