#pragma once
// One call of a program command, as the bridge hands it to the dispatcher: the name and
// arguments, the calling webview, the application and the one-shot resolver.

#include "core/answer.hpp"
#include "core/args.hpp"
#include "framework/app.hpp"
#include "framework/channel.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace yeru::framework {

class Webview;
class Window;

struct CommandCall {
  CommandArgs args;
  App app;
  std::shared_ptr<Webview> webview;  // the caller; null when no webview made the call
  Resolver resolver;
  // The caller's page (Webview::page()); 0 when not known, which means the page shown now.
  PageNumber page = 0;

  const std::string& command() const { return args.command; }

  // Reads an argument by key, or fails with the framework's invalid-argument text, which the
  // dispatcher answers: `auto path = TRY(call.require<std::string>("path"));`.
  template <class T>
  Result<T> require(std::string_view key) const {
    return read_arg<T>(args, key);
  }
  // An argument that may be absent or null (none then).
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    return read_arg<std::optional<T>>(args, key);
  }
  // A channel argument; it sends to the calling page.
  Result<Channel> channel_arg(std::string_view key) const;
  // The window of the calling webview, as an injected value.
  Result<std::shared_ptr<Window>> calling_window() const;

  template <class T>
  T& state() const {
    return app.state<T>();
  }
};

// What a command answers when it does not fail: a JSON value, raw bytes, or AnswerLater
// when the handler kept a copy of the resolver and settles the call itself (work that
// completes in a callback).
struct AnswerLater {};
using CommandReply = std::variant<Json, Bytes, AnswerLater>;
using CommandResult = Result<CommandReply>;

// Settles the call with a handler's result (nothing for AnswerLater).
void settle(const Resolver& resolver, CommandResult result);

// The program's command handler: true when it took the call, which it then settles now or
// later (it may move the call away to answer it from elsewhere); false when the name is not
// one of its commands. Whatever it leaves of the call stays with the caller.
using InvokeHandler = std::function<bool(CommandCall& call)>;

std::string command_not_found_text(std::string_view command);
// What a call answers when its command failed in a way it never reports itself (an
// exception): only the command's name, never a text of the program's inside.
std::string internal_error_text(std::string_view command);

// The last step of the bridge: hands the call to the handler and rejects it as not found
// when the handler does not take it. An exception that escapes the handler answers
// internal_error_text; its own text goes to standard error.
void invoke_command(const InvokeHandler& handler, CommandCall& call);
// The same, for a caller that keeps the command's name and the call's resolver itself while
// the handler runs (the bridge), so that neither is copied for every call.
void invoke_command(const InvokeHandler& handler, CommandCall& call, std::string_view command,
                    const Resolver& resolver);

// A resolver whose call, if dropped without an answer, is rejected with abandoned_call_text.
Resolver make_resolver(std::string_view command, Resolver::Sink sink);
std::string abandoned_call_text(std::string_view command);

}  // namespace yeru::framework
