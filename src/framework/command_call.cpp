/*
 * Turns the caller side of a command call into values and answers: it reads channel and window
 * arguments, runs the program's handler, and settles the resolver with the handler's result. Each
 * way a handler can fail to answer has its own text, built from the command's name alone.
 */
#include "framework/command_call.hpp"

#include "core/text_format.hpp"
#include "framework/webview.hpp"
#include "framework/window.hpp"

#include <cstdio>
#include <exception>
#include <type_traits>

namespace yeru::framework {

// The checks run in order, so a missing or unreadable reference is reported before a missing
// webview. A recorded page ties the channel to the page that made the call; page 0 falls back to
// the one shown now.
Result<Channel> CommandCall::channel_arg(std::string_view key) const {
  const Json* found = TRY(detail::find_argument(args, key));
  if (found == nullptr) return detail::argument_error(args, key, "missing required key");
  auto id = parse_channel_reference(*found);
  if (!id) return detail::argument_error(args, key, id.error());
  if (!webview) return detail::argument_error(args, key, "the call did not come from a webview");
  return Channel(webview, page != 0 ? page : webview->page(), *id);
}

Result<std::shared_ptr<Window>> CommandCall::calling_window() const {
  std::shared_ptr<Window> window = webview ? webview->window() : nullptr;
  if (!window) {
    return Error{format_text("invalid argument `window` for command `{}`: the caller is not a window's webview",
                             args.command)};
  }
  return window;
}

void settle(const Resolver& resolver, CommandResult result) {
  if (!result) {
    resolver.reject(result.error());
    return;
  }
  // The result is moved in, so raw bytes reach the resolver without a copy. AnswerLater matches
  // neither branch and sends nothing, because the handler's own copy of the resolver answers.
  std::visit(
      [&](auto&& reply) {
        using Reply = std::decay_t<decltype(reply)>;
        if constexpr (std::is_same_v<Reply, Json>) {
          resolver.resolve(reply);
        } else if constexpr (std::is_same_v<Reply, Bytes>) {
          resolver.resolve_bytes(std::move(reply));
        }
      },
      std::move(*result));
}

std::string command_not_found_text(std::string_view command) {
  return format_text("command {} not found", command);
}

std::string internal_error_text(std::string_view command) { return format_text("internal error in {}", command); }

std::string abandoned_call_text(std::string_view command) {
  return format_text("command {} ended without an answer", command);
}

void invoke_command(const InvokeHandler& handler, CommandCall& call) {
  // Kept apart: a handler may move the call away before it fails.
  const Resolver resolver = call.resolver;
  const std::string command = call.args.command;
  invoke_command(handler, call, command, resolver);
}

// `command` and `resolver` must not refer into `call`: the handler may move it away, and both are
// still needed afterwards for the rejection.
void invoke_command(const InvokeHandler& handler, CommandCall& call, std::string_view command,
                    const Resolver& resolver) {
  try {
    if (!handler(call)) resolver.reject(command_not_found_text(command));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[yeru] %s: %s\n", internal_error_text(command).c_str(), e.what());
    resolver.reject(internal_error_text(command));
  } catch (...) {
    std::fprintf(stderr, "[yeru] %s\n", internal_error_text(command).c_str());
    resolver.reject(internal_error_text(command));
  }
}

Resolver make_resolver(std::string_view command, Resolver::Sink sink) {
  return Resolver(std::move(sink), std::string(command), &abandoned_call_text);
}

}  // namespace yeru::framework
