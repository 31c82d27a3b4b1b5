#pragma once
// The per-process invoke key: the injected script sends it with every call, so that a page
// that did not receive the script cannot call commands even from an accepted origin.

#include "core/json.hpp"

#include <string>
#include <string_view>

namespace yeru::framework {

// Z85 (the ZeroMQ base-85 alphabet) of a byte count that is a multiple of 4; empty otherwise.
std::string z85_encode(const Bytes& bytes);

// 16 random bytes as 20 characters of Z85.
std::string generate_invoke_key();

// Compares in time independent of where the texts differ.
bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace yeru::framework
