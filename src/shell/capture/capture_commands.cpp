/*
 * Joins the capture commands to the stored capture source and the summon queue. Opening records
 * the foreground title in the managed CaptureSource, where a later take finds it; reading asks the
 * system afresh and bypasses that state. A missing title reaches the caller as JSON null.
 */
#include "shell/capture/capture_commands.hpp"

#include "shell/capture/capture_source.hpp"
#include "shell/capture/capture_window.hpp"
#include "shell/setup/managed_states.hpp"

namespace yeru::shell {

using framework::CommandCall;
using framework::CommandResult;

namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

CommandResult open_capture_window_command(CommandCall& call) {
  // The title is read before the summon is queued, because once the capture window is shown and
  // focused it would itself be the window in front. A missing title is stored too, which clears a
  // note left by an earlier summon.
  store_capture_source(call.app, foreground_window_title(call.app));
  spawn_capture_window_thread(call.app);
  return nullptr;
}

CommandResult take_capture_source_command(CommandCall& call) {
  return optional_text(call.state<CaptureSource>().take());
}

CommandResult read_capture_source_command(CommandCall& call) { return optional_text(foreground_window_title(call.app)); }

}  // namespace yeru::shell
