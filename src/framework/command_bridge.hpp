#pragma once
// The command bridge between the pages of our own windows and the native side. The backend
// injects script() into the application's own top-level pages and hands every call the page
// posts to the bridge in two steps. First admit(), with the caller's origin as the engine
// reports it, before any of the body is read: only the application's own pages may call, and
// a refused call's body is never read. Then, once the body is read and parsed (any thread,
// read_posted_call), run() on the main thread: it checks the invoke key, that the calling
// page is still the one shown, and, for plugin commands ("plugin:<name>|<command>"), the
// grant of the calling window; a call that passes goes to the event plugin or to the
// program's invoke handler.

#include "core/answer.hpp"
#include "framework/app.hpp"
#include "framework/call_parts.hpp"
#include "framework/command_call.hpp"
#include "framework/plugin_command.hpp"
#include "framework/webview.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::framework {

// Whether the page of the window `window_label` may call the plugin command `key`.
using PluginCommandCheck = std::function<bool(std::string_view window_label, std::string_view key)>;

// The largest real calls carry a file's bytes as a JSON array of numbers (about 3.5
// characters a byte).
inline constexpr std::size_t default_max_call_bytes = std::size_t{128} << 20;
// Arrays and objects in a call nest at most this deep, the call's own object included.
inline constexpr std::size_t max_call_depth = 128;
// A larger call is read off the main thread, and what its command leaves of its arguments is
// freed there too: millions of parsed values take seconds to free.
inline constexpr std::size_t large_call_bytes = 64 * 1024;

inline constexpr const char* malformed_call_text = "the command bridge received a malformed call";
inline constexpr const char* call_too_large_text = "the call is too large";
inline constexpr const char* too_many_unfinished_calls_text = "the page has too many calls sent in parts unfinished";
inline constexpr const char* unfinished_calls_too_large_text =
    "the page's unfinished calls sent in parts hold too many bytes";
// The command of a refused caller's call is never known: its body is not read.
inline constexpr const char* foreign_caller_text =
    "Command not allowed by ACL: the call does not come from one of the application's pages";

struct BridgeOptions {
  // Carried by the injected script; generate_invoke_key() gives a fresh one.
  std::string invoke_key{};
  // The origin of the application's own pages, exactly as the engine reports it.
  std::string page_origin{};
  // Where the injected script posts its calls.
  std::string ipc_url{};
  PluginCommandCheck check_plugin_command{};
  InvokeHandler invoke_handler{};
  // Larger calls are refused without being read further.
  std::size_t max_call_bytes = default_max_call_bytes;
};

// Where a call comes from, as the engine reports it; known before any of its body is read.
struct BridgeCaller {
  std::optional<std::string> origin;  // the caller's origin as the engine reports it; none when it sent none
  std::shared_ptr<Webview> webview;   // the calling webview
  PageNumber page = 0;                // the page that webview showed when the call arrived
};

// A call's body, read.
struct PostedCall {
  std::string command;
  std::string key;
  Json args;
  // An argument whose value holds a key twice; such a call reaches no command.
  std::optional<std::string> refused_argument;
  std::string refusal;
  std::size_t body_bytes = 0;  // the length of the body it was read from
};

// Reads a call's body with the nesting limit; `args` is taken out of the parsed document,
// never copied. Any thread.
Result<PostedCall> read_posted_call(std::string_view body);

// One call with its body, as a test or a small call hands it over whole.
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
  const App& app() const { return m_app; }

  // Whether the caller may call at all; checked before any of the body is read. Any thread.
  Status admit(const BridgeCaller& caller) const;
  // Checks the key and the calling page and hands the call on. `sink` receives the answer
  // exactly once, possibly later and from another thread. Main thread.
  void run(const BridgeCaller& caller, Result<PostedCall> posted, Resolver::Sink sink);
  // admit(), read_posted_call() and run() in turn, for a body already read. Main thread.
  void handle(BridgeCall call, Resolver::Sink sink);
  // Adds one part of a long call (call_parts.hpp) from an admitted caller; answers the whole
  // body once the last part is in, none before. Any thread.
  Result<std::optional<std::string>> take_part(const BridgeCaller& caller, const CallPart& part, std::string text);

  // Whether the page shown in `webview` listens to `event` (event plugin); any thread.
  bool page_listens(const Webview& webview, std::string_view event) const;
  // Drops the listeners and unfinished calls of a page that went away (navigation, closed
  // webview); any thread.
  void forget_page(const Webview& webview);

  // The scripts that hand an event or a channel message to the page. The engine may run
  // them after the webview has moved on to another document, so they check the document's
  // origin themselves before they touch anything (bridge_script.cpp); any thread.
  std::string event_script(std::string_view event, std::string_view payload_json) const;
  std::string channel_script(std::uint32_t channel_id, std::string_view message_json) const;

 private:
  // run() once the call is read: the checks, then the event plugin or the invoke handler.
  // What the command leaves of `args` stays there.
  void run_checked(const BridgeCaller& caller, const PostedCall& posted, CommandArgs& args, const Resolver& resolver);
  // Frees a large call's arguments on the blocking pool rather than on the main thread.
  void release_arguments(CommandArgs args, std::size_t body_bytes) const;
  void handle_plugin_command(const std::string& command, Json args, const BridgeCaller& caller,
                             const Resolver& resolver);
  // The event plugin; every other plugin command is not supported by this host.
  CommandResult run_plugin_command(const std::string& command, Json args, const BridgeCaller& caller);
  CommandResult listen(const CommandArgs& args, const BridgeCaller& caller);
  CommandResult unlisten(const CommandArgs& args, const Webview& webview);
  CommandResult emit(const CommandArgs& args);

  struct PageListeners {
    PageNumber page = 0;
    std::map<std::uint32_t, std::string> events;  // listener id -> event name
  };

  App m_app;
  BridgeOptions m_options;
  std::string m_script;
  mutable std::mutex m_mutex;  // guards m_listeners
  std::map<const Webview*, PageListeners> m_listeners;
  CallParts m_parts;
};

// The injected script for these options (bridge_script.cpp).
std::string make_bridge_script(const BridgeOptions& options);

}  // namespace yeru::framework
