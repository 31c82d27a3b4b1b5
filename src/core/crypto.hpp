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

// SHA-256 of bytes that arrive piece by piece (a download on its way to disk).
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
