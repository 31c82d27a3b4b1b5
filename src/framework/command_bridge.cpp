#include "framework/command_bridge.hpp"

#include "core/text_format.hpp"
#include "framework/invoke_key.hpp"
#include "framework/webview.hpp"
#include "framework/window_plugin.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

namespace yeru::framework {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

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
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
         });
}

template <class T>
Result<T> plugin_arg(const std::string& command, const Json& args, std::string_view key) {
  return read_arg<T>(CommandArgs{command, args}, key);
}

Result<std::string> event_name_arg(const std::string& command, const Json& args) {
  auto event = plugin_arg<std::string>(command, args, "event");
  if (!event) return event;
  if (!is_valid_event_name(*event)) {
    return Error{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."};
  }
  return event;
}

}  // namespace

std::string acl_refusal_text(std::string_view command) { return format_text("Command {} not allowed by ACL", command); }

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
    if (std::string_view(posted->command).starts_with(plugin_prefix)) {
      handle_plugin_command(posted->command, posted->args, call.webview, resolver);
      return;
    }
    CommandCall command_call{CommandArgs{posted->command, std::move(posted->args)}, m_app, call.webview, resolver};
    invoke_command(m_options.invoke_handler, std::move(command_call));
  } catch (const std::exception& e) {
    resolver.reject(e.what());
  }
}

void CommandBridge::handle_plugin_command(const std::string& command, const Json& args,
                                          const std::shared_ptr<Webview>& webview, const Resolver& resolver) {
  if (!m_options.check_plugin_command || !m_options.check_plugin_command(webview->label(), command)) {
    resolver.reject(acl_refusal_text(command));
    return;
  }
  const std::string_view rest = std::string_view(command).substr(plugin_prefix.size());
  const auto bar = rest.find('|');
  const std::string_view plugin = rest.substr(0, bar);
  const std::string_view name = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  const std::string_view operation = name.substr(0, name.find('|'));
  if (plugin == "event" && operation == "listen") return listen(args, *webview, resolver);
  if (plugin == "event" && operation == "unlisten") return unlisten(args, *webview, resolver);
  if (plugin == "event" && operation == "emit") return emit(args, resolver);
  if (plugin == "window" && handle_window_command(m_app, operation, args, webview, resolver)) return;
  resolver.reject(format_text("Command {} is not supported", command));
}

void CommandBridge::listen(const Json& args, const Webview& webview, const Resolver& resolver) {
  const std::string command = "plugin:event|listen";
  auto event = event_name_arg(command, args);
  if (!event) return (void)resolver.reject(event.error());
  auto handler = plugin_arg<std::uint32_t>(command, args, "handler");
  if (!handler) return (void)resolver.reject(handler.error());
  {
    std::lock_guard lock(m_mutex);
    m_listeners[&webview][*handler] = *event;
  }
  resolver.resolve(Json(*handler));
}

void CommandBridge::unlisten(const Json& args, const Webview& webview, const Resolver& resolver) {
  const std::string command = "plugin:event|unlisten";
  auto event = event_name_arg(command, args);
  if (!event) return (void)resolver.reject(event.error());
  auto id = plugin_arg<std::uint32_t>(command, args, "eventId");
  if (!id) return (void)resolver.reject(id.error());
  {
    std::lock_guard lock(m_mutex);
    const auto page = m_listeners.find(&webview);
    if (page != m_listeners.end()) {
      const auto listener = page->second.find(*id);
      if (listener != page->second.end() && listener->second == *event) page->second.erase(listener);
      if (page->second.empty()) m_listeners.erase(page);
    }
  }
  resolver.resolve_null();
}

void CommandBridge::emit(const Json& args, const Resolver& resolver) {
  auto event = event_name_arg("plugin:event|emit", args);
  if (!event) return (void)resolver.reject(event.error());
  const auto payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
  respond(resolver, m_app.emit(*event, payload));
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
