#pragma once
// Routes every call of the front end to its command by exact name. A synchronous command runs
// on the thread that delivered the call and settles it before dispatch returns; an
// asynchronous command is moved whole into a detached task on the async runtime, which reads
// the arguments itself, so its argument errors are reported from the task. A handler's
// exception answers "internal error in {command}"; what it said goes to the diagnostics log.

#include "framework/command_call.hpp"

#include <span>
#include <string_view>
#include <unordered_map>

namespace yeru::shell {

enum class CommandMode { sync, async };

// A handler reads its arguments from the call, does the work and returns the answer (or the
// error text); the dispatcher settles the call with it.
using CommandHandler = framework::CommandResult (*)(framework::CommandCall& call);

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  CommandHandler handler;
};

// The program's commands (command_table.cpp).
std::span<const CommandEntry> command_table();

class CommandDispatcher {
 public:
  explicit CommandDispatcher(std::span<const CommandEntry> table);

  const CommandEntry* find(std::string_view name) const;
  // True when the name is one of the table's; the call then belongs to its handler (an
  // asynchronous command moves it away). False leaves the call unsettled for the framework
  // to reject as not found.
  bool dispatch(framework::CommandCall& call) const;

 private:
  std::unordered_map<std::string_view, const CommandEntry*> m_by_name;
};

// The invoke handler the application registers: the dispatcher over command_table().
bool dispatch_command(framework::CommandCall& call);

}  // namespace yeru::shell
