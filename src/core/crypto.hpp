#pragma once
// Random bytes, tokens, base64 and SHA-256, all from libsodium.

#include "core/json.hpp"
#include "core/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace yeru {

// Initialises libsodium once; every function below calls it, so callers need not.
void ensure_sodium();

Bytes random_bytes(std::size_t count);

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
std::string base64_encode(const Bytes& bytes);
Result<Bytes> base64_decode(std::string_view text);

// URL-safe alphabet without padding.
std::string base64url_encode(std::string_view bytes);
std::string base64url_encode(const Bytes& bytes);
Result<Bytes> base64url_decode(std::string_view text);

// `byte_count` random bytes written as URL-safe base64 without padding.
std::string random_token(std::size_t byte_count);

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest sha256(std::string_view bytes);
std::string to_hex(const std::uint8_t* bytes, std::size_t count);
std::string sha256_hex(std::string_view bytes);

// Authenticated encryption with XChaCha20-Poly1305 (IETF form). A sealed text is the 24-byte
// random nonce followed by the ciphertext and its 16-byte tag; `associated` is authenticated
// but not stored, so the opener must give the same bytes.
inline constexpr std::size_t aead_key_bytes = 32;
Result<std::string> aead_seal(std::string_view key, std::string_view plaintext, std::string_view associated = {});
// Fails alike for a wrong key, a changed byte, other associated data or a text too short.
Result<std::string> aead_open(std::string_view key, std::string_view sealed, std::string_view associated = {});
// SHA-256 of bytes that arrive chunk by chunk (a download on its way to disk).
class Sha256Hasher {
 public:
  Sha256Hasher();
  void update(std::string_view bytes);
  // The digest of everything given so far as 64 lower-case hex digits; the hasher starts over.
  std::string finish_hex();

 private:
  alignas(16) std::array<std::uint8_t, 128> m_state{};  // libsodium's crypto_hash_sha256_state
};

}  // namespace yeru
