#pragma once
// Minisign keys and signatures made in the test (libsodium), in minisign's own file formats,
// so that tests can sign catalogs in every form they need; the `minisign` program checks
// that they are what it would accept.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace yeru::tool_runtime::testing {

class TestSigner {
 public:
  TestSigner();  // a fresh key pair with a random key id

  // The public-key text (56 base64 characters), as the build setting holds it.
  std::string public_key() const;
  // The two-line .pub file minisign reads with -p.
  std::string public_key_file() const;

  enum class Form { prehashed, legacy };
  // A signature file (four lines, each ending in "\n"); `line_end` may be "\r\n".
  std::string sign(std::string_view data, Form form = Form::prehashed, std::string_view line_end = "\n",
                   std::string_view trusted_comment = "timestamp:1797000000\tfile:catalog.json") const;

 private:
  std::array<std::uint8_t, 8> m_key_id{};
  std::array<std::uint8_t, 32> m_public{};
  std::array<std::uint8_t, 64> m_secret{};
};

}  // namespace yeru::tool_runtime::testing
