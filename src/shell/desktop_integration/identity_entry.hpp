#pragma once
// The program's identity for the desktop, written at start-up: the desktop entry that names
// the program, shows its icon and matches its windows to it (platform/xdg/identity_entry.hpp).

#include "config/app_context.hpp"

namespace yeru::shell {

// The entry for this executable with the descriptor's name and the bundle's icon; the windows'
// class is the identifier (the desktop backend names its windows so). Never fails start-up: a
// failure is one line on stderr. Any thread.
void write_identity_entry(const config::AppContext& context);

}  // namespace yeru::shell
