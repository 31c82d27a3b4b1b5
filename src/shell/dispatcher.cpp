#include "shell/dispatcher.hpp"

#include "core/text_format.hpp"

#include <exception>

namespace yeru::shell {

namespace {

// Exceptions (a JSON library fault, a missing state) stop here and become the call's answer.
void run_handler(const CommandEntry& entry, framework::CommandCall call) {
  const Resolver resolver = call.resolver;
  try {
    if (const auto* handler = std::get_if<CommandHandler>(&entry.handler)) {
      framework::settle(resolver, (*handler)(call));
    } else {
      std::get<SettlingCommandHandler>(entry.handler)(std::move(call));
    }
  } catch (const std::exception& e) {
    resolver.reject(e.what());
  } catch (...) {
    resolver.reject("the command failed");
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

bool CommandDispatcher::dispatch(framework::CommandCall call) const {
  const CommandEntry* entry = find(call.args.command);
  if (entry == nullptr) return false;
  if (entry->mode == CommandMode::sync) {
    run_handler(*entry, std::move(call));
    return true;
  }
  auto& runtime = call.app.runtime();
  runtime.spawn([entry, call = std::move(call)]() mutable { run_handler(*entry, std::move(call)); });
  return true;
}

bool dispatch_command(framework::CommandCall call) {
  static const CommandDispatcher dispatcher(command_table());
  return dispatcher.dispatch(std::move(call));
}

}  // namespace yeru::shell
