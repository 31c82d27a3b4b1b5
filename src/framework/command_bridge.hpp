#pragma once
// The command bridge between the pages of our own windows and the native side. The backend
// injects script() into the application's own top-level pages and hands every call the page
// posts to handle(), together with the caller's origin as the engine reports it. The bridge
// checks the invoke key, then the origin (only the application's own pages may call), then,
// for plugin commands ("plugin:<name>|<command>"), the grant of the calling window; a call
// that passes goes to the event plugin or to the program's invoke handler.

#include "core/answer.hpp"
#include "framework/app.hpp"
#include "framework/command_call.hpp"
#include "framework/plugin_command.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::framework {

class Webview;

// Whether the page of the window `window_label` may call the plugin command `key`.
using PluginCommandCheck = std::function<bool(std::string_view window_label, std::string_view key)>;

struct BridgeOptions {
  // Carried by the injected script; generate_invoke_key() gives a fresh one.
  std::string invoke_key{};
  // The origin of the application's own pages, exactly as the engine reports it.
  std::string page_origin{};
  // Where the injected script posts its calls.
  std::string ipc_url{};
  PluginCommandCheck check_plugin_command{};
  InvokeHandler invoke_handler{};
};

// One call as the engine delivered it.
struct BridgeCall {
  std::string body;                   // the text the page posted
  std::optional<std::string> origin;  // the caller's origin as the engine reports it; none when it sent none
  std::shared_ptr<Webview> webview;   // the calling webview
};

class CommandBridge {
 public:
  CommandBridge(App app, BridgeOptions options);
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // The script that defines window.__YERU__ in the page; any thread.
  const std::string& script() const { return m_script; }
  const BridgeOptions& options() const { return m_options; }

  // Checks one call and hands it on. `sink` receives the answer exactly once, possibly later
  // and from another thread. Main thread.
  void handle(BridgeCall call, Resolver::Sink sink);

  // Whether the page in `webview` listens to `event` (event plugin); any thread.
  bool page_listens(const Webview& webview, std::string_view event) const;
  // Drops the listeners of a page that went away (navigation, closed webview); any thread.
  void forget_page(const Webview& webview);

 private:
  void handle_plugin_command(const std::string& command, Json args, const std::shared_ptr<Webview>& webview,
                             const Resolver& resolver);
  // The event plugin; every other plugin command is not supported by this host.
  CommandResult run_plugin_command(const std::string& command, Json args, const Webview& webview);
  CommandResult listen(const CommandArgs& args, const Webview& webview);
  CommandResult unlisten(const CommandArgs& args, const Webview& webview);
  CommandResult emit(const CommandArgs& args);

  App m_app;
  BridgeOptions m_options;
  std::string m_script;
  mutable std::mutex m_mutex;  // guards m_listeners
  // Per page: listener id -> event name.
  std::map<const Webview*, std::map<std::uint32_t, std::string>> m_listeners;
};

// The injected script for these options (bridge_script.cpp).
std::string make_bridge_script(const BridgeOptions& options);

}  // namespace yeru::framework
