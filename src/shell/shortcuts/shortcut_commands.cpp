/*
 * Both commands hand the optional "shortcut" argument and their own slot to set_app_shortcut; a
 * missing argument therefore clears the slot, and an error from reading or applying it becomes the
 * command's error.
 */
#include "shell/shortcuts/shortcut_commands.hpp"

#include "shell/shortcuts/global_shortcuts.hpp"

namespace yeru::shell {

using framework::CommandCall;
using framework::CommandResult;

namespace {

CommandResult set_slot(CommandCall& call, ShortcutSlot slot) {
  const auto text = TRY(call.optional<std::string>("shortcut"));
  TRY(set_app_shortcut(call.app, slot, text));
  return nullptr;
}

}  // namespace

CommandResult set_capture_shortcut_command(CommandCall& call) { return set_slot(call, ShortcutSlot::capture); }

CommandResult set_summon_shortcut_command(CommandCall& call) { return set_slot(call, ShortcutSlot::summon); }

}  // namespace yeru::shell
