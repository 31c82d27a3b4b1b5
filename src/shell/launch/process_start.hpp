#pragma once
// When this process started, in UNIX milliseconds; 0 until start-up records it.

#include <cstdint>

namespace yeru::shell {

// Start-up calls this once, before the framework is set up and before other threads exist.
void record_process_start();
std::uint64_t process_start_ms();

}  // namespace yeru::shell
