#pragma once
// What the program and a tool's supervisor (yeru-tool-supervisor) say to each other over the
// supervisor's control socket: a SOCK_SEQPACKET pair whose supervisor end is its descriptor 3.
//
//   program -> supervisor: one byte, kill_request: end the tool's whole process tree now. The
//                          program's end closing (the program exited or crashed) means the same.
//   supervisor -> program: a Report with the tool's process id before the tool runs anything
//                          (so the program knows it even if the tool kills its supervisor at
//                          once), one when the tool has started (or could not start), and one
//                          when the tool's own process has ended, with its wait status. The
//                          supervisor itself ends once no process of the tree is left.

#include <cstdint>

namespace yeru::tool_runtime::supervisor {

inline constexpr int control_descriptor = 3;
inline constexpr char kill_request = 'k';
inline constexpr const char* executable_name = "yeru-tool-supervisor";

enum class ReportKind : std::int32_t {
  started = 1,       // value: the tool's process id
  spawn_failed = 2,  // value: the errno of the failed start
  exited = 3,        // value: the tool's wait status (as waitpid gives it)
  forked = 4,        // value: the tool's process id, sent before the tool's program runs
};

struct Report {
  ReportKind kind;
  std::int32_t value;
};

}  // namespace yeru::tool_runtime::supervisor
