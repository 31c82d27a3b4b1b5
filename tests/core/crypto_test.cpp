/*
 * Checks the base64 codecs, random tokens, SHA-256 and authenticated encryption against known
 * values and against each other. Encoders are paired with their decoders and sealing with opening,
 * so a round trip must return the input. Changed, cut or mismatched input must be refused. The
 * chunked hasher is compared with the one-shot digest of the same text.
 */
#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include <set>

namespace yeru {
namespace {

TEST(Base64, KnownVectorsInBothAlphabets) {
  struct Case {
    std::string bytes, standard, url;
  };
  // The URL form drops the padding. The last row's bytes split into the 6-bit values 62, 63, 62,
  // 63, the two places where the alphabets differ.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    auto standard = base64_decode(c.standard);
    ASSERT_TRUE(standard);
    EXPECT_EQ(std::string(standard->begin(), standard->end()), c.bytes);
    auto url = base64url_decode(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(std::string(url->begin(), url->end()), c.bytes);
  }
}

TEST(Base64, RejectsTextOutsideTheAlphabet) {
  EXPECT_FALSE(base64_decode("Zm9v!"));
  EXPECT_FALSE(base64_decode("-_-_"));
  EXPECT_FALSE(base64url_decode("+/+/"));
  // Two characters of data need two padding signs, so a single one is refused.
  EXPECT_FALSE(base64_decode("Zg="));
}

TEST(Tokens, ThirtyTwoRandomBytesMakeDistinctUrlSafeTokens) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto token = random_token(32);
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, with no padding
    // added.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Aead, SealedTextOpensOnlyWithTheSameKeyAndAssociatedData) {
  const std::string key(aead_key_bytes, '\x07');
  const std::string other_key(aead_key_bytes, '\x08');
  const std::string plaintext("{\"access_token\":\"a\"}\0\xff", 24);
  const auto sealed = aead_seal(key, plaintext, "MARK");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 24 + plaintext.size() + 16);  // nonce, ciphertext, tag
  EXPECT_EQ(sealed->find("access_token"), std::string::npos);
  EXPECT_EQ(aead_open(key, *sealed, "MARK").value(), plaintext);
  // A fresh nonce each time: the same text never seals to the same bytes.
  EXPECT_NE(aead_seal(key, plaintext, "MARK").value(), *sealed);

  std::string flipped = *sealed;
  // Index 30 lies past the 24-byte nonce, so this changes ciphertext, while index 0 below changes
  // the nonce.
  flipped[30] = static_cast<char>(flipped[30] ^ 1);
  std::string flipped_nonce = *sealed;
  flipped_nonce[0] = static_cast<char>(flipped_nonce[0] ^ 1);
  // The cut at 39 bytes is one short of the 40 that nonce and tag need, even for an empty text.
  const std::pair<std::string, std::string> refused[] = {
      {other_key, *sealed},                 // another key
      {key, flipped},                       // a changed ciphertext byte
      {key, flipped_nonce},                 // a changed nonce byte
      {key, sealed->substr(0, 39)},         // shorter than nonce and tag
      {key, sealed->substr(0, sealed->size() - 1)},  // the tag cut
  };
  for (const auto& [used_key, text] : refused) EXPECT_FALSE(aead_open(used_key, text, "MARK"));
  EXPECT_FALSE(aead_open(key, *sealed, "OTHER"));  // other associated data
  EXPECT_FALSE(aead_open(key, *sealed));
}

TEST(Aead, EmptyTextAndWrongKeySizes) {
  const std::string key(aead_key_bytes, 'k');
  const auto sealed = aead_seal(key, "");
  ASSERT_TRUE(sealed);
  // An empty text still carries its nonce and tag: 24 + 0 + 16.
  EXPECT_EQ(sealed->size(), 40u);
  EXPECT_EQ(aead_open(key, *sealed).value(), "");
  EXPECT_FALSE(aead_seal(std::string(31, 'k'), "x"));
  EXPECT_FALSE(aead_open(std::string(33, 'k'), *sealed));
}

TEST(Sha256, ChunksGiveTheDigestOfTheWholeAndTheHasherStartsOver) {
  std::string whole;
  for (int i = 0; i < 1000; ++i) whole += std::to_string(i * 7919);
  Sha256Hasher hasher;
  // SHA-256 works on 64-byte blocks, so steps of 61 make the chunk borders drift across the block
  // borders. The last chunk may be shorter, since substr stops at the end of the text.
  for (std::size_t at = 0; at < whole.size(); at += 61) hasher.update(std::string_view(whole).substr(at, 61));
  EXPECT_EQ(hasher.finish_hex(), sha256_hex(whole));
  // No reset is called in between: finish_hex must leave the hasher ready for a new text, or the
  // earlier input would leak into this digest.
  hasher.update("abc");
  EXPECT_EQ(hasher.finish_hex(), sha256_hex("abc"));
}

}  // namespace
}  // namespace yeru
