#include "framework/command_bridge.hpp"

#include "core/text_format.hpp"
#include "framework/embedded_texts.hpp"

namespace yeru::framework {

std::string make_bridge_script(const BridgeOptions& options) {
  std::string script(bridge_script_template);
  // A JSON string is a valid script string literal, quotes included.
  replace_first(script, "\"@INVOKE_KEY@\"", dump_json(Json(options.invoke_key)));
  replace_first(script, "\"@IPC_URL@\"", dump_json(Json(options.ipc_url)));
  return script;
}

}  // namespace yeru::framework
