/*
 * Parses a minisign public key and signature text into fixed-size arrays, then checks a signature
 * against data. The parsers check line count, comment prefixes and decoded sizes before copying,
 * so verify_minisign works on complete fields and does no parsing. Verification goes from the
 * algorithm and key id to the signature over the data's digest, and last to the global signature,
 * which covers the first signature and the trusted comment. A caller should use trusted_comment
 * only after verify_minisign has succeeded, since parsing alone proves nothing about it.
 */
#include "core/minisign.hpp"

#include "core/crypto.hpp"
#include "core/text_format.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace yeru {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::array<std::uint8_t, 2> ed25519_tag{'E', 'd'};
constexpr std::array<std::uint8_t, 2> prehashed_tag{'E', 'D'};

// The lines are views into text, which must outlive them. A final line break adds no empty line:
// a\nb\n gives two lines, a\n\n gives a and an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const Bytes& bytes, std::size_t from) {
  // copy_n checks no bounds, so bytes must hold at least from + N; the callers compare the decoded
  // size first.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
}

}  // namespace

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  // Bytes 01 02 03 04 05 06 07 08 become 0807060504030201.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    text += digits[*it >> 4];
    text += digits[*it & 0xf];
  }
  return text;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto decoded = base64_decode(text);
  if (!decoded) return Error{format_text("the public key is not base64: {}", decoded.error())};
  if (decoded->size() != 42) return Error{format_text("the public key has {} bytes, not 42", decoded->size())};
  if (!std::equal(ed25519_tag.begin(), ed25519_tag.end(), decoded->begin())) {
    return Error{"the public key is not an Ed25519 key"};
  }
  MinisignPublicKey key;
  // 2 tag bytes, 8 of key id and 32 of key make the 42 checked above.
  copy_into(key.key_id, *decoded, 2);
  copy_into(key.key, *decoded, 10);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() < 4) return Error{format_text("a signature has four lines, this one {}", lines.size())};
  if (lines.size() > 4) return Error{"text follows the global signature"};
  if (!lines[0].starts_with(untrusted_prefix)) return Error{"the first line is not an untrusted comment"};
  if (!lines[2].starts_with(trusted_prefix)) return Error{"the third line is not a trusted comment"};

  const auto signature_bytes = base64_decode(lines[1]);
  if (!signature_bytes || signature_bytes->size() != 74) return Error{"the signature line is not a signature"};
  const auto global_bytes = base64_decode(lines[3]);
  if (!global_bytes || global_bytes->size() != 64) return Error{"the global signature line is not a signature"};

  MinisignSignature signature;
  // Offsets 0, 2 and 10 split the 2 + 8 + 64 = 74 bytes.
  copy_into(signature.algorithm, *signature_bytes, 0);
  copy_into(signature.key_id, *signature_bytes, 2);
  copy_into(signature.signature, *signature_bytes, 10);
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_into(signature.global_signature, *global_bytes, 0);
  // The legacy tag passes here so that verify_minisign can refuse it with its own message.
  if (signature.algorithm != prehashed_tag && signature.algorithm != ed25519_tag) {
    return Error{"unknown signature algorithm"};
  }
  return signature;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data) {
  ensure_sodium();
  if (signature.algorithm == ed25519_tag) return Error{"legacy signatures (not pre-hashed) are not accepted"};
  if (signature.key_id != key.key_id) {
    return Error{format_text("the signature was made with key {}, not with key {}", minisign_key_id_text(signature.key_id),
                             minisign_key_id_text(key.key_id))};
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
    return Error{"the signature does not match the data"};
  }
  // The order matters: 64 signature bytes, then the comment without its prefix or line break. The
  // comment is thereby bound to this signature and cannot be moved to another one.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return Error{"the trusted comment's signature does not hold"};
  }
  return ok_status();
}

}  // namespace yeru
