#include "framework/command_bridge.hpp"
#include "framework/embedded_texts.hpp"

namespace yeru::framework {

namespace {

void replace_placeholder(std::string& text, std::string_view placeholder, const std::string& value) {
  const auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string make_bridge_script(const BridgeOptions& options) {
  std::string script(bridge_script_template);
  // A JSON string is a valid script string literal, quotes included.
  replace_placeholder(script, "\"@INVOKE_KEY@\"", dump_json(Json(options.invoke_key)));
  replace_placeholder(script, "\"@IPC_URL@\"", dump_json(Json(options.ipc_url)));
  return script;
}

}  // namespace yeru::framework
