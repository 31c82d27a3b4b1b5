#pragma once
// The crash log: while diagnostics are on, a fatal failure of any thread (an exception that
// ends the program through std::terminate, or a fatal signal) appends an entry to crash.log
// before the previous handler reports it. The signal path uses only async-signal-safe calls.

#include <filesystem>
#include <string>

namespace yeru::shell {

// Installs the handlers once for the process, writing to `crash_log`. Start-up.
void install_crash_log(const std::filesystem::path& crash_log);

// Diagnostics on or off; off silences the handlers, which stay installed. Any thread.
void set_crash_log_enabled(bool enabled);

// The entry text for an exception that ended the program (our own form: C++ carries no
// source position for it).
std::string crash_entry_text(const std::string* message);

}  // namespace yeru::shell
