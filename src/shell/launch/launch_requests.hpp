#pragma once
// Launch requests: what the first start asks to open waits in PendingUri / PendingPath until
// the front end takes it; a second start or a deep link while the program runs is pushed as
// the events "yeru:open-uri" and "yeru:open-path", and the main window comes forward.

#include "framework/app.hpp"
#include "framework/command_call.hpp"
#include "framework/single_instance.hpp"

#include <span>
#include <string>

namespace yeru::shell {

inline constexpr const char* open_uri_event = "yeru:open-uri";
inline constexpr const char* open_path_event = "yeru:open-path";

// The first start's requests, before the main page can ask for them: its deep link into
// PendingUri, then a goto link (replacing it) or else an open path. Nothing is emitted.
void record_start_requests(const framework::App& app, std::span<const std::string> args);

// A second start, on the main thread, in the order deep link, goto, path, focus. Its relative
// arguments are resolved against its own working folder; its activation token lets the main
// window take the focus.
void handle_second_start(const framework::App& app, const framework::LaunchMessage& message);

// New deep links: the first one is recorded, emitted and the main window focused. A list
// that holds no deep link, or any URL that is not one, is dropped whole.
void on_deep_link_urls(const framework::App& app, std::span<const std::string> urls);

framework::CommandResult take_pending_path_command(framework::CommandCall& call);
framework::CommandResult take_pending_uri_command(framework::CommandCall& call);
framework::CommandResult show_main_window_command(framework::CommandCall& call);

}  // namespace yeru::shell
