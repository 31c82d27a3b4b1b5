#pragma once
// Minisign signatures (Ed25519, libsodium): the public-key text, the four-line signature file
// and its verification. Only pre-hashed signatures are accepted: Ed25519 over the BLAKE2b-512
// digest of the data ("ED"); the legacy form that signs the data itself ("Ed") is refused.

#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace yeru {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key line of a .pub file: base64 of "Ed", the key id and the Ed25519 key (42 bytes).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// A signature file: untrusted comment, signature, trusted comment, global signature; lines
// end in LF or CRLF, and the last line break is optional.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the key id, the signature over the data's BLAKE2b-512 digest and the global
// signature over the signature and the trusted comment.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);

// The key id as minisign prints it (16 upper-case hexadecimal digits, last byte first).
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace yeru
