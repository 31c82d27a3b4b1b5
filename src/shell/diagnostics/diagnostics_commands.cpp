/*
 * Serves the front end's requests about the logs in the application data folder. The reading,
 * clearing and folder commands resolve that folder anew on each call and end with its error when
 * that fails. Log text passes through the lossy reader and is then cut to its tail, so a log that
 * cannot be read counts as empty instead of failing the command.
 */
#include "shell/diagnostics/diagnostics_commands.hpp"

#include "core/io_error.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"
#include "shell/diagnostics/diagnostics_log.hpp"
#include "shell/diagnostics/ui_freeze_watchdog.hpp"

#include <filesystem>
#include <system_error>

namespace yeru::shell {

namespace {

bool holds_more_than_white_space(std::string_view text) { return !trim_whitespace(text).empty(); }

// The other platforms' logs, read when present, with their headers.
void append_other_log(std::string& out, const std::filesystem::path& file, std::string_view header) {
  const std::string text = read_log_lossily(file);
  if (!holds_more_than_white_space(text)) return;
  // The extra newline only separates: it is left out when nothing but white space came before.
  if (holds_more_than_white_space(out)) out += "\n";
  out += header;
  out += text;
}

}  // namespace

framework::CommandResult set_diagnostics_enabled_command(framework::CommandCall& call) {
  const bool enabled = TRY(call.require<bool>("enabled"));
  call.state<Diagnostics>().set_enabled(enabled);
  return Json(nullptr);
}

framework::CommandResult read_native_diagnostics_command(framework::CommandCall& call) {
  const auto folder = TRY(call.app.paths().app_data_dir());
  std::string out = read_log_lossily(folder / crash_log_name);
  append_other_log(out, folder / crash_java_log_name, "--- java ---\n");
  append_other_log(out, folder / android_events_log_name, "--- android ---\n");
  // The cut is made over the joined text, so when it is too long the crash log at the front is
  // lost first.
  return Json(tail_chars(out));
}

framework::CommandResult read_native_perf_command(framework::CommandCall& call) {
  const auto folder = TRY(call.app.paths().app_data_dir());
  return Json(tail_chars(read_log_lossily(folder / perf_log_name)));
}

framework::CommandResult diagnostics_dir_command(framework::CommandCall& call) {
  const auto folder = TRY(call.app.paths().app_data_dir());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A path may hold bytes that are not UTF-8, so it is made valid before it goes into an error or
  // the answer.
  if (error) return Error{format_text("{}: {}", to_valid_utf8(folder.string()), os_error_text(error))};
  return Json(to_valid_utf8(folder.string()));
}

framework::CommandResult clear_native_diagnostics_command(framework::CommandCall& call) {
  const auto folder = TRY(call.app.paths().app_data_dir());
  // A file that is missing or cannot be removed neither stops the next nor fails the command;
  // perf.log is left alone.
  for (const char* name : {crash_log_name, crash_java_log_name, android_events_log_name}) {
    std::error_code ignored;
    std::filesystem::remove(folder / name, ignored);
  }
  return Json(nullptr);
}

}  // namespace yeru::shell
