/*
 * Wraps libsodium's random source, base64 codecs, SHA-256 and XChaCha20-Poly1305 in functions over
 * strings and byte containers. Free functions that call libsodium go through ensure_sodium first,
 * so initialisation happens once, whichever runs first. Both base64 alphabets share one encoder
 * and one decoder, told apart by the variant. Bad input comes back as an Error, while a failed
 * initialisation ends the process.
 */
#include "core/crypto.hpp"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace yeru {

void ensure_sodium() {
  static std::once_flag once;
  // Threads arriving during the first call wait here until it finishes.
  std::call_once(once, [] {
    // Without a working random source no token can be made; nothing sensible can go on.
    if (sodium_init() < 0) std::abort();
  });
}

Bytes random_bytes(std::size_t count) {
  ensure_sodium();
  Bytes bytes(count);
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

namespace {

std::string encode_with(const unsigned char* data, std::size_t size, int variant) {
  ensure_sodium();
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, variant);
  out.resize(out.size() - 1);  // the encoder writes a terminating NUL
  return out;
}

Result<Bytes> decode_with(std::string_view text, int variant) {
  ensure_sodium();
  // An upper bound that also covers unpadded text: 7 characters hold 5 bytes and get 1 * 3 + 3 =
  // 6.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder can stop at a character it does not know and still report
  // success, so text with anything left over is refused by the second test.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return Error{"invalid base64 text"};
  }
  out.resize(written);
  return out;
}

const unsigned char* as_bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return encode_with(as_bytes(bytes), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
}
std::string base64_encode(const Bytes& bytes) {
  return encode_with(bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
}
Result<Bytes> base64_decode(std::string_view text) { return decode_with(text, sodium_base64_VARIANT_ORIGINAL); }

std::string base64url_encode(std::string_view bytes) {
  return encode_with(as_bytes(bytes), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
std::string base64url_encode(const Bytes& bytes) {
  return encode_with(bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
Result<Bytes> base64url_decode(std::string_view text) {
  return decode_with(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

// The text is longer than the count: 32 bytes give 43 characters.
std::string random_token(std::size_t byte_count) { return base64url_encode(random_bytes(byte_count)); }

Sha256Digest sha256(std::string_view bytes) {
  ensure_sodium();
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), as_bytes(bytes), bytes.size());
  return digest;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return to_hex(digest.data(), digest.size());
}

namespace {

Status check_aead_key(std::string_view key) {
  // libsodium gets only a pointer to the key and reads a fixed length, so a shorter key would be
  // read past its end.
  if (key.size() != aead_key_bytes) return Error{"the key must be 32 bytes"};
  return ok_status();
}

}  // namespace

Result<std::string> aead_seal(std::string_view key, std::string_view plaintext, std::string_view associated) {
  TRY(check_aead_key(key));
  ensure_sodium();
  constexpr std::size_t nonce_bytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  // A 10-byte plaintext takes 24 + 10 + 16 = 50 bytes, an empty one 40.
  std::string sealed(nonce_bytes + plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // A nonce must not repeat under one key; 24 random bytes are enough that no counter has to be
  // kept.
  randombytes_buf(out, nonce_bytes);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + nonce_bytes, &written, as_bytes(plaintext), plaintext.size(),
                                             as_bytes(associated), associated.size(), nullptr, out, as_bytes(key));
  sealed.resize(nonce_bytes + written);
  return sealed;
}

Result<std::string> aead_open(std::string_view key, std::string_view sealed, std::string_view associated) {
  TRY(check_aead_key(key));
  ensure_sodium();
  constexpr std::size_t nonce_bytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  constexpr std::size_t tag_bytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // Keeps the size subtraction below from wrapping round. Exactly 40 bytes pass, as a sealed empty
  // text has that length.
  if (sealed.size() < nonce_bytes + tag_bytes) return Error{"the sealed text is too short"};
  const auto ciphertext = sealed.substr(nonce_bytes);
  std::string plaintext(ciphertext.size() - tag_bytes, '\0');
  unsigned long long written = 0;
  // The nonce is read from the front of `sealed`. If the tag does not match, the plaintext buffer
  // is dropped and only the error returned.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plaintext.data()), &written, nullptr,
                                                 as_bytes(ciphertext), ciphertext.size(), as_bytes(associated),
                                                 associated.size(), as_bytes(sealed), as_bytes(key)) != 0) {
    return Error{"the sealed text does not open with this key"};
  }
  plaintext.resize(written);
  return plaintext;
}

Sha256Hasher::Sha256Hasher() {
  // The header declares the state as plain bytes, so the build must stop if libsodium's own type
  // outgrows them.
  static_assert(sizeof(crypto_hash_sha256_state) <= sizeof(m_state));
  ensure_sodium();
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(m_state.data()));
}

// Chunk boundaries do not matter: "ab" then "c" gives the digest of "abc".
void Sha256Hasher::update(std::string_view bytes) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(m_state.data()), as_bytes(bytes),
                            bytes.size());
}

std::string Sha256Hasher::finish_hex() {
  auto* state = reinterpret_cast<crypto_hash_sha256_state*>(m_state.data());
  Sha256Digest digest{};
  crypto_hash_sha256_final(state, digest.data());
  // A finished state cannot take more input, so it is set up afresh for the next updates.
  crypto_hash_sha256_init(state);
  return to_hex(digest.data(), digest.size());
}

}  // namespace yeru
