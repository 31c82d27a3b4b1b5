#include "framework/command_bridge.hpp"

#include "core/ascii.hpp"
#include "core/text_format.hpp"
#include "framework/invoke_key.hpp"
#include "framework/plugin_command.hpp"
#include "framework/webview.hpp"
#include "framework/window_plugin.hpp"

#include <algorithm>
#include <exception>

namespace yeru::framework {

namespace {

struct PostedCall {
  std::string command;
  std::string key;
  Json args;
};

Result<PostedCall> parse_posted_call(const std::string& body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return Error{"the command bridge received a malformed call"};
  const Json& object = *parsed;
  const auto command = object.find("cmd");
  const auto key = object.find("key");
  if (command == object.end() || !command->is_string() || key == object.end() || !key->is_string()) {
    return Error{"the command bridge received a malformed call"};
  }
  const auto args = object.find("args");
  return PostedCall{*command, *key, args == object.end() ? Json::object() : *args};
}

// Event names travel inside script text and listener tables; keep them to a plain alphabet.
bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
           return is_ascii_alnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
         });
}

Result<std::string> event_name_arg(const CommandArgs& args) {
  auto event = TRY(read_arg<std::string>(args, "event"));
  if (!is_valid_event_name(event)) {
    return Error{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."};
  }
  return event;
}

}  // namespace

CommandBridge::CommandBridge(App app, BridgeOptions options)
    : m_app(std::move(app)), m_options(std::move(options)), m_script(make_bridge_script(m_options)) {}

void CommandBridge::handle(BridgeCall call, Resolver::Sink sink) {
  auto posted = parse_posted_call(call.body);
  if (!posted) {
    sink(ErrorAnswer{posted.error()});
    return;
  }
  const Resolver resolver = make_resolver(posted->command, std::move(sink));
  if (!invoke_key_matches(m_options.invoke_key, posted->key)) {
    resolver.reject(format_text("Command {} refused: the invoke key is not valid", posted->command));
    return;
  }
  // Only the application's own pages may call at all; the origin is the engine's, never
  // something the page wrote into the call.
  if (!call.webview || !call.origin || *call.origin != m_options.page_origin) {
    resolver.reject(acl_refusal_text(posted->command));
    return;
  }
  try {
    if (is_plugin_command(posted->command)) {
      handle_plugin_command(posted->command, std::move(posted->args), call.webview, resolver);
      return;
    }
    CommandCall command_call{CommandArgs{posted->command, std::move(posted->args)}, m_app, call.webview, resolver};
    invoke_command(m_options.invoke_handler, std::move(command_call));
  } catch (const std::exception& e) {
    resolver.reject(e.what());
  }
}

void CommandBridge::handle_plugin_command(const std::string& command, Json args,
                                          const std::shared_ptr<Webview>& webview, const Resolver& resolver) {
  if (!m_options.check_plugin_command || !m_options.check_plugin_command(webview->label(), command)) {
    resolver.reject(acl_refusal_text(command));
    return;
  }
  const auto name = split_plugin_command(command);
  if (name && name->plugin == "window" && handle_window_command(m_app, name->command, args, webview, resolver)) return;
  settle(resolver, run_plugin_command(command, std::move(args), *webview));
}

CommandResult CommandBridge::run_plugin_command(const std::string& command, Json args, const Webview& webview) {
  const auto name = split_plugin_command(command);
  if (name && name->plugin == "event") {
    // Argument errors name the operation's own key, whatever followed it in the call.
    const CommandArgs event_args{plugin_command_key(name->plugin, name->command), std::move(args)};
    if (name->command == "listen") return listen(event_args, webview);
    if (name->command == "unlisten") return unlisten(event_args, webview);
    if (name->command == "emit") return emit(event_args);
  }
  return Error{format_text("Command {} is not supported", command)};
}

CommandResult CommandBridge::listen(const CommandArgs& args, const Webview& webview) {
  auto event = TRY(event_name_arg(args));
  const auto handler = TRY(read_arg<std::uint32_t>(args, "handler"));
  {
    std::lock_guard lock(m_mutex);
    m_listeners[&webview][handler] = std::move(event);
  }
  return Json(handler);
}

CommandResult CommandBridge::unlisten(const CommandArgs& args, const Webview& webview) {
  const auto event = TRY(event_name_arg(args));
  const auto id = TRY(read_arg<std::uint32_t>(args, "eventId"));
  {
    std::lock_guard lock(m_mutex);
    const auto page = m_listeners.find(&webview);
    if (page != m_listeners.end()) {
      const auto listener = page->second.find(id);
      if (listener != page->second.end() && listener->second == event) page->second.erase(listener);
      if (page->second.empty()) m_listeners.erase(page);
    }
  }
  return nullptr;
}

CommandResult CommandBridge::emit(const CommandArgs& args) {
  const auto event = TRY(event_name_arg(args));
  const auto payload = TRY(read_arg<std::optional<Json>>(args, "payload"));
  TRY(m_app.emit(event, payload.value_or(Json())));
  return nullptr;
}

bool CommandBridge::page_listens(const Webview& webview, std::string_view event) const {
  std::lock_guard lock(m_mutex);
  const auto page = m_listeners.find(&webview);
  if (page == m_listeners.end()) return false;
  return std::any_of(page->second.begin(), page->second.end(), [&](const auto& entry) { return entry.second == event; });
}

void CommandBridge::forget_page(const Webview& webview) {
  std::lock_guard lock(m_mutex);
  m_listeners.erase(&webview);
}

}  // namespace yeru::framework
