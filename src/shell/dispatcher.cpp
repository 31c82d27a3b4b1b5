#include "shell/dispatcher.hpp"

#include "core/text_format.hpp"
#include "shell/diagnostics/diagnostics_log.hpp"
#include "shell/diagnostics/ui_freeze_watchdog.hpp"

#include <cstdio>
#include <exception>

namespace yeru::shell {

namespace {

// The page learns only which command failed; the detail (a library's text, a type name) is
// kept where a user's report can carry it: the crash log while diagnostics are on, and
// standard error.
void report_internal_error(const framework::CommandCall& call, const std::string& detail) {
  const std::string text = format_text("{}: {}", framework::internal_error_text(call.command()), detail);
  std::fprintf(stderr, "[yeru] %s\n", text.c_str());
  const auto diagnostics = call.app.states().find<Diagnostics>();
  if (diagnostics && diagnostics->enabled() && diagnostics->folder()) {
    append_log_entry(*diagnostics->folder() / crash_log_name, diagnostics->clock().unix_ms(), text);
  }
}

// Exceptions (a JSON library fault, a missing state) stop here and become the call's answer.
void run_handler(const CommandEntry& entry, framework::CommandCall& call) {
  try {
    framework::settle(call.resolver, entry.handler(call));
  } catch (const std::exception& e) {
    report_internal_error(call, e.what());
    call.resolver.reject(framework::internal_error_text(call.command()));
  } catch (...) {
    report_internal_error(call, "an exception of an unknown type");
    call.resolver.reject(framework::internal_error_text(call.command()));
  }
}

}  // namespace

CommandDispatcher::CommandDispatcher(std::span<const CommandEntry> table) {
  m_by_name.reserve(table.size());
  for (const auto& entry : table) m_by_name.emplace(entry.name, &entry);
}

const CommandEntry* CommandDispatcher::find(std::string_view name) const {
  const auto found = m_by_name.find(name);
  return found == m_by_name.end() ? nullptr : found->second;
}

bool CommandDispatcher::dispatch(framework::CommandCall& call) const {
  const CommandEntry* entry = find(call.args.command);
  if (entry == nullptr) return false;
  if (entry->mode == CommandMode::sync) {
    run_handler(*entry, call);
    return true;
  }
  auto& runtime = call.app.runtime();
  runtime.spawn([entry, call = std::move(call)]() mutable { run_handler(*entry, call); });
  return true;
}

bool dispatch_command(framework::CommandCall& call) {
  static const CommandDispatcher dispatcher(command_table());
  return dispatcher.dispatch(call);
}

}  // namespace yeru::shell
