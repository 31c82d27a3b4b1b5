#pragma once
// The share's secrets: the pairing token, device ids, device tokens and pair request ids are
// all fresh random tokens; only a token's hash is ever kept in a record or on disk.

#include <string>
#include <string_view>

namespace yeru::lan_share {

// 32 random bytes from the system's generator in URL-safe base64 without padding:
// 43 characters of A-Z, a-z, 0-9, "-" and "_".
std::string new_token();

// SHA-256 of the token's bytes in URL-safe base64 without padding (43 characters). Two
// tokens match when their hashes are equal.
std::string hash_token(std::string_view token);

}  // namespace yeru::lan_share
