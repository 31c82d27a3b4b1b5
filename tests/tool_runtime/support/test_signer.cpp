/*
 * Keeps one Ed25519 key pair and an 8-byte key id for the object's lifetime and builds text files
 * from them. The same id goes into the public key and into each signature, which lets a verifier
 * match the two. Signing makes two signatures: one over the data or its hash, then one over that
 * signature and the trusted comment.
 */
#include "tool_runtime/support/test_signer.hpp"

#include "core/crypto.hpp"
#include "core/minisign.hpp"

#include <sodium.h>

#include <vector>

namespace yeru::tool_runtime::testing {

namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

TestSigner::TestSigner() {
  // Comes first because libsodium has to be initialised before it makes keys or random bytes.
  ensure_sodium();
  crypto_sign_keypair(m_public.data(), m_secret.data());
  randombytes_buf(m_key_id.data(), m_key_id.size());
}

std::string TestSigner::public_key() const {
  // 2 + 8 + 32 = 42 bytes, a multiple of three, so the base64 text needs no padding.
  std::vector<std::uint8_t> record{'E', 'd'};
  record.insert(record.end(), m_key_id.begin(), m_key_id.end());
  record.insert(record.end(), m_public.begin(), m_public.end());
  return base64_encode(as_text(record));
}

std::string TestSigner::public_key_file() const {
  return "untrusted comment: minisign public key " + minisign_key_id_text(m_key_id) + "\n" + public_key() + "\n";
}

std::string TestSigner::sign(std::string_view data, Form form, std::string_view line_end,
                             std::string_view trusted_comment) const {
  std::array<std::uint8_t, 64> signature{};
  if (form == Form::prehashed) {
    // The full 64-byte BLAKE2b hash, without a key; the signature then covers these bytes instead
    // of the data.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), m_secret.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         m_secret.data());
  }
  // The second letter tells a verifier what was signed, 'D' for the hash and 'd' for the data
  // itself; the public key has 'd' for both.
  std::vector<std::uint8_t> record{'E', static_cast<std::uint8_t>(form == Form::prehashed ? 'D' : 'd')};
  record.insert(record.end(), m_key_id.begin(), m_key_id.end());
  record.insert(record.end(), signature.begin(), signature.end());

  // Takes the raw signature bytes and the comment's text without its prefix or line end, so
  // changing `line_end` alters neither signature.
  std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), m_secret.data());

  std::string file = "untrusted comment: signature from a test key";
  file += line_end;
  file += base64_encode(as_text(record));
  file += line_end;
  file += "trusted comment: ";
  file += trusted_comment;
  file += line_end;
  file += base64_encode(std::string(global.begin(), global.end()));
  file += line_end;
  return file;
}

}  // namespace yeru::tool_runtime::testing
