#pragma once
// Wall-clock readings as the command interface carries them: whole units since the UNIX
// epoch, truncated, and 0 for any time before 1970.

#include <cstdint>
#include <ctime>

namespace yeru {

// Milliseconds since the UNIX epoch of a normalised timespec (0 <= tv_nsec < 1e9).
std::uint64_t unix_ms(const timespec& time);
// Whole seconds since the UNIX epoch of a normalised timespec.
std::uint64_t unix_secs(const timespec& time);

std::uint64_t now_ms();
std::uint64_t now_unix_secs();

}  // namespace yeru
