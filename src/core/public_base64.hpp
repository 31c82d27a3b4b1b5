#pragma once
// Standard base64 (alphabet with "+" and "/", padded with "=") for bytes that are not secret,
// such as a tool's output streamed to the page. It looks characters up by value, so its time
// depends on the data; crypto.hpp's encoder does not, and is several times slower for it.

#include <cstddef>
#include <string>
#include <string_view>

namespace yeru {

inline constexpr std::size_t base64_length(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

// Appends the base64 text of `bytes` to `out`.
void append_public_base64(std::string& out, std::string_view bytes);

}  // namespace yeru
