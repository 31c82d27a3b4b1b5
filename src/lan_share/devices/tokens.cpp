/*
 * Makes random tokens and their hashes; hashing mixes in nothing else, so equal tokens give equal
 * hashes.
 */
#include "lan_share/devices/tokens.hpp"

#include "core/crypto.hpp"

namespace yeru::lan_share {

std::string new_token() { return random_token(32); }

std::string hash_token(std::string_view token) {
  const auto digest = sha256(token);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace yeru::lan_share
