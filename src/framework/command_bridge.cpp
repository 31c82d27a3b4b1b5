/*
 * Takes a call posted by a page from its raw body to an answer in the sink. handle admits the
 * caller, bounds the size and parses; run wraps the result in a resolver, and run_checked makes
 * the remaining checks before dispatching to a plugin command or the application's handler. Long
 * calls are collected through take_part. The event commands keep a listener table per webview,
 * tagged with the page it belongs to; page_listens reads it, forget_page clears it, and a mutex
 * guards it.
 */
#include "framework/command_bridge.hpp"

#include "core/ascii.hpp"
#include "core/text_format.hpp"
#include "framework/invoke_key.hpp"
#include "framework/plugin_command.hpp"
#include "framework/webview.hpp"
#include "framework/window_plugin.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

namespace yeru::framework {

namespace {

// Event names travel inside script text and listener tables; keep them to a plain alphabet.
bool is_valid_event_name(std::string_view name) {
  // The empty check is needed because all_of is true for an empty range. "tool:output-1" passes;
  // "a b" and "a.b" do not.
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

// m_script and m_parts read the m_options member, not the moved-from parameter, so m_options has
// to be declared before both.
CommandBridge::CommandBridge(App app, BridgeOptions options)
    : m_app(std::move(app)),
      m_options(std::move(options)),
      m_script(make_bridge_script(m_options)),
      m_parts(m_options.max_call_bytes) {}

// A missing webview or origin is refused like a wrong origin. Code that runs after a successful
// admit relies on this when it dereferences the webview.
Status CommandBridge::admit(const BridgeCaller& caller) const {
  // The origin is the engine's, never something the page wrote into the call.
  if (!caller.webview || !caller.origin || *caller.origin != m_options.page_origin) return Error{foreign_caller_text};
  return ok_status();
}

void CommandBridge::run(const BridgeCaller& caller, Result<PostedCall> posted, Resolver::Sink sink) {
  if (!posted) {
    // A body that could not be read has no command name to build a resolver from, so the sink is
    // answered directly.
    sink(ErrorAnswer{posted.error()});
    return;
  }
  // Built outside the try block so that the catch can still answer the page.
  const Resolver resolver = make_resolver(posted->command, std::move(sink));
  // Only the arguments are moved out; the command, key, refusal and body size are still read from
  // posted below.
  CommandArgs args{posted->command, std::move(posted->args)};
  try {
    run_checked(caller, *posted, args, resolver);
  } catch (const std::exception& e) {
    // The exception's own text goes to stderr only; the page gets the general message for the
    // command.
    std::fprintf(stderr, "[yeru] %s: %s\n", internal_error_text(posted->command).c_str(), e.what());
    resolver.reject(internal_error_text(posted->command));
  }
  // Reached after a caught exception as well as after a normal return.
  release_arguments(std::move(args), posted->body_bytes);
}

// The order decides which refusal a page sees: key, origin, stale page, then arguments. Each
// failure answers through the resolver and returns, so nothing is dispatched.
void CommandBridge::run_checked(const BridgeCaller& caller, const PostedCall& posted, CommandArgs& args,
                                const Resolver& resolver) {
  if (!invoke_key_matches(m_options.invoke_key, posted.key)) {
    resolver.reject(format_text("Command {} refused: the invoke key is not valid", posted.command));
    return;
  }
  // run does not admit callers itself, so this holds for those that did not come through handle,
  // and it rules out the null webview that the next check would dereference.
  if (const Status admitted = admit(caller); !admitted) {
    resolver.reject(admitted.error());
    return;
  }
  // A call read off the main thread may outlive its page; what it would do belongs to a
  // document that is gone.
  if (caller.webview->is_closed() || caller.webview->page() != caller.page) {
    resolver.reject(page_gone_text);
    return;
  }
  // An argument refused during reading is reported only here, once the caller has passed the
  // checks above.
  if (posted.refused_argument) {
    resolver.reject(detail::argument_error(args, *posted.refused_argument, posted.refusal).text);
    return;
  }
  if (is_plugin_command(posted.command)) {
    // Plugin commands take JSON only. If the body holds another alternative, std::get throws and
    // the catch in run answers with the internal error.
    handle_plugin_command(posted.command, std::move(std::get<Json>(args.body)), caller, resolver);
    return;
  }
  // The arguments move into the call object, where the command may take them; the remainder is
  // moved back afterwards so that run can release it.
  CommandCall command_call{std::move(args), m_app, caller.webview, resolver, caller.page};
  invoke_command(m_options.invoke_handler, command_call, posted.command, resolver);
  // What the command left: all of it for a synchronous command or an unknown name.
  args = std::move(command_call.args);
}

void CommandBridge::release_arguments(CommandArgs args, std::size_t body_bytes) const {
  // Bodies up to and including the threshold are freed right here. Larger ones move into a
  // blocking task, so that destroying a big argument tree does not hold up the calling thread.
  if (body_bytes <= large_call_bytes) return;
  m_app.runtime().spawn_blocking([released = std::move(args)] { (void)released; });
}

void CommandBridge::handle(BridgeCall call, Resolver::Sink sink) {
  BridgeCaller caller{std::move(call.origin), std::move(call.webview), 0};
  // The page number is fixed on arrival, so run_checked can tell if the webview has moved on
  // since. Without a webview it stays 0, and admit refuses the call next.
  if (caller.webview) caller.page = caller.webview->page();
  if (const Status admitted = admit(caller); !admitted) return sink(ErrorAnswer{admitted.error()});
  // Comes before parsing, so an oversized body costs no parse; a body of exactly the limit is
  // accepted.
  if (call.body.size() > m_options.max_call_bytes) return sink(ErrorAnswer{call_too_large_text});
  run(caller, read_posted_call(call.body), std::move(sink));
}

Result<std::optional<std::string>> CommandBridge::take_part(const BridgeCaller& caller, const CallPart& part,
                                                          std::string text) {
  // Admitting first means a foreign caller cannot fill the space kept for unfinished calls.
  TRY(admit(caller));
  return m_parts.add(caller.webview.get(), caller.page, part, std::move(text));
}

void CommandBridge::handle_plugin_command(const std::string& command, Json args, const BridgeCaller& caller,
                                          const Resolver& resolver) {
  // With no checker configured, every plugin command is refused.
  if (!m_options.check_plugin_command || !m_options.check_plugin_command(caller.webview->label(), command)) {
    resolver.reject(acl_refusal_text(command));
    return;
  }
  const auto name = split_plugin_command(command);
  // A true result means the window command has been dealt with. The arguments are not moved here
  // because a false result passes them on to run_plugin_command, which has no window commands and
  // answers that the command is unsupported.
  if (name && name->plugin == "window" && handle_window_command(m_app, name->command, args, caller.webview, resolver)) {
    return;
  }
  settle(resolver, run_plugin_command(command, std::move(args), caller));
}

CommandResult CommandBridge::run_plugin_command(const std::string& command, Json args, const BridgeCaller& caller) {
  const auto name = split_plugin_command(command);
  if (name && name->plugin == "event") {
    // Argument errors name the operation's own key, whatever followed it in the call.
    const CommandArgs event_args{plugin_command_key(name->plugin, name->command), std::move(args)};
    if (name->command == "listen") return listen(event_args, caller);
    if (name->command == "unlisten") return unlisten(event_args, *caller.webview);
    if (name->command == "emit") return emit(event_args);
  }
  // Reached by unknown event operations, other plugins and names that do not split.
  return Error{format_text("Command {} is not supported", command)};
}

CommandResult CommandBridge::listen(const CommandArgs& args, const BridgeCaller& caller) {
  auto event = TRY(event_name_arg(args));
  const auto handler = TRY(read_arg<std::uint32_t>(args, "handler"));
  {
    std::lock_guard lock(m_mutex);
    PageListeners& page = m_listeners[caller.webview.get()];
    // The listeners of an earlier document in the same webview are gone with it.
    if (page.page != caller.page) page = PageListeners{caller.page, {}};
    // The page's handler number doubles as the listener's id: it is returned and comes back as
    // eventId in unlisten. Listening again with the same number replaces the earlier event name.
    page.events[handler] = std::move(event);
  }
  return Json(handler);
}

CommandResult CommandBridge::unlisten(const CommandArgs& args, const Webview& webview) {
  const auto event = TRY(event_name_arg(args));
  const auto id = TRY(read_arg<std::uint32_t>(args, "eventId"));
  {
    std::lock_guard lock(m_mutex);
    const auto page = m_listeners.find(&webview);
    // A record left by another document is dropped whole, since its ids mean nothing to the
    // present page.
    if (page != m_listeners.end() && page->second.page != webview.page()) {
      m_listeners.erase(page);
    } else if (page != m_listeners.end()) {
      auto& events = page->second.events;
      const auto listener = events.find(id);
      // Both id and name must match: if 5 listens to "a", removing 5 from "b" changes nothing.
      // That case and an unknown id still answer null, not an error.
      if (listener != events.end() && listener->second == event) events.erase(listener);
      // Webviews without listeners keep no record. The events reference dangles after this erase
      // and must not be used below it.
      if (events.empty()) m_listeners.erase(page);
    }
  }
  return nullptr;
}

CommandResult CommandBridge::emit(const CommandArgs& args) {
  const auto event = TRY(event_name_arg(args));
  const auto payload = TRY(read_arg<std::optional<Json>>(args, "payload"));
  // A missing payload is sent as null. The event goes to every window's webview, the sender's
  // included, and to native listeners; a serialising error returns to the page.
  TRY(m_app.emit(event, payload.value_or(Json())));
  return nullptr;
}

bool CommandBridge::page_listens(const Webview& webview, std::string_view event) const {
  std::lock_guard lock(m_mutex);
  const auto page = m_listeners.find(&webview);
  // A record from an earlier document counts as no listeners, even before anything has removed it.
  if (page == m_listeners.end() || page->second.page != webview.page()) return false;
  const auto& events = page->second.events;
  return std::any_of(events.begin(), events.end(), [&](const auto& entry) { return entry.second == event; });
}

// The two tables have separate locks, taken one after the other and never nested.
void CommandBridge::forget_page(const Webview& webview) {
  {
    std::lock_guard lock(m_mutex);
    m_listeners.erase(&webview);
  }
  m_parts.forget(&webview);
}

}  // namespace yeru::framework
