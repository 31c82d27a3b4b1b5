// Our gb18030 decoder against an independent implementation on this machine: Node's
// TextDecoder('gb18030'), which is ICU's converter. Every two-byte code and a sample of
// four-byte codes, each on its own line. Skipped where node is missing or its ICU predates
// the 2022 update of the standard (Debian 12's own nodejs uses ICU 72, which does).

#include "workspace/encoding/gb18030_decoder.hpp"

#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace yeru::workspace {
namespace {

std::string node_program() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const auto candidate = std::filesystem::path(folder) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::string four_bytes(std::uint32_t pointer) {
  const std::uint32_t rest = pointer % 12600;
  return {static_cast<char>(0x81 + pointer / 12600), static_cast<char>(0x30 + rest / 1260),
          static_cast<char>(0x81 + rest % 1260 / 10), static_cast<char>(0x30 + rest % 10)};
}

std::string hex(const std::string& bytes) {
  std::string text;
  for (const unsigned char byte : bytes) {
    constexpr char digits[] = "0123456789ABCDEF";
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// The codes to compare, one per line. The first is a code of the 2022 update, which tells
// whether the other side knows it.
std::vector<std::string> sample_codes() {
  std::vector<std::string> codes = {"\xA6\xD9"};
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail != 0x7F) codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
  }
  // Four bytes: the BMP ranges (with the pointer mapped on its own and both ends), the
  // supplementary planes, and pointers that map to nothing.
  for (std::uint32_t pointer = 0; pointer <= 39419; pointer += 7) codes.push_back(four_bytes(pointer));
  for (std::uint32_t pointer : {7457u, 39419u, 39420u, 188999u, 189000u, 1237575u, 1237576u}) {
    codes.push_back(four_bytes(pointer));
  }
  for (std::uint32_t pointer = 189000; pointer <= 1237575; pointer += 331) codes.push_back(four_bytes(pointer));
  return codes;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Gb18030Reference, AgreesWithNodesTextDecoderOnEveryTwoByteCodeAndSampledFourByteCodes) {
  const std::string node = node_program();
  if (node.empty()) GTEST_SKIP() << "node is not installed";
  const auto codes = sample_codes();
  std::string input;
  for (const auto& code : codes) input += code + "\n";

  yeru::testing::ChildProcess child({node, YERU_GB18030_REFERENCE_SCRIPT}, input);
  const auto [code, output] = child.finish(std::chrono::seconds(60));
  if (code == 77) GTEST_SKIP() << "node has no gb18030 decoder";
  ASSERT_EQ(code, 0);
  const auto theirs = lines_of(output);
  const auto ours = lines_of(decode_gb18030(input));
  ASSERT_EQ(ours.size(), codes.size());
  ASSERT_EQ(theirs.size(), codes.size());
  if (theirs[0] != "\xEF\xB8\x90") GTEST_SKIP() << "node's ICU predates the 2022 gb18030 update";

  int differences = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (ours[i] == theirs[i]) continue;
    ADD_FAILURE() << hex(codes[i]) << ": ours " << hex(ours[i]) << ", node " << hex(theirs[i]);
    if (++differences == 20) break;
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace yeru::workspace
