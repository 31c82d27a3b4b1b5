/*
 * Turns command lines and pushed URLs into open requests for the front end. A first start only
 * stores them for the take commands to fetch; requests to a running program are also emitted as
 * events, and the main window is brought forward.
 */
#include "shell/launch/launch_requests.hpp"

#include "core/json.hpp"
#include "shell/launch/deep_link_url.hpp"
#include "shell/launch/launch_args.hpp"
#include "shell/main_window/main_window.hpp"
#include "shell/setup/managed_states.hpp"

namespace yeru::shell {

namespace {

// Nothing waiting is answered with null, a successful result rather than an error.
Json text_or_null(std::optional<std::string> text) { return text ? Json(std::move(*text)) : Json(nullptr); }

}  // namespace

void record_start_requests(const framework::App& app, std::span<const std::string> start_args) {
  const ArgumentList args(start_args);
  if (auto link = deep_link_of(args)) app.state<PendingUri>().replace(std::move(link));
  // No folder is passed, so relative paths stay relative to this process's own working folder.
  if (auto link = parse_goto_args(args)) {
    app.state<PendingUri>().replace(std::move(link));
  } else if (auto path = find_open_arg(args)) {
    app.state<PendingPath>().replace(std::move(path));
  }
}

// The whole list is checked before anything changes, so a bad URL at the end leaves the pending
// link, the page and the focus untouched.
void on_deep_link_urls(const framework::App& app, std::span<const std::string> urls) {
  if (urls.empty()) return;
  std::optional<std::string> first;
  for (const auto& url : urls) {
    auto serialized = serialize_deep_link(url);
    if (!serialized) return;
    if (!first) first = std::move(serialized);
  }
  app.state<PendingUri>().replace(*first);
  (void)app.emit(open_uri_event, Json(*first));
  focus_main_window(app);
}

void handle_second_start(const framework::App& app, const framework::LaunchMessage& message) {
  // Has to precede the deep link step, which may already focus the window.
  if (auto life = app.states().find<MainWindowLife>()) life->remember_activation_token(message.activation_token);
  if (auto link = deep_link_of(message.args)) on_deep_link_urls(app, std::span<const std::string>(&*link, 1));
  // Resolved against the sender's folder: "a.md" sent from "/home/u" means "/home/u/a.md",
  // wherever this process runs.
  if (auto link = parse_goto_args(message.args, message.cwd)) {
    (void)app.emit(open_uri_event, Json(*link));
  } else if (auto path = find_open_arg(message.args, message.cwd)) {
    app.state<PendingPath>().replace(*path);
    (void)app.emit(open_path_event, Json(*path));
  }
  focus_main_window(app);
}

framework::CommandResult take_pending_path_command(framework::CommandCall& call) {
  return text_or_null(call.state<PendingPath>().take());
}

framework::CommandResult take_pending_uri_command(framework::CommandCall& call) {
  return text_or_null(call.state<PendingUri>().take());
}

framework::CommandResult show_main_window_command(framework::CommandCall& call) {
  focus_main_window(call.app);
  return Json(nullptr);
}

}  // namespace yeru::shell
