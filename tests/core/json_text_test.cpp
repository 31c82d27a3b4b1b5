// Text written directly must be the very text dump_json gives, wherever in an eight-byte word a
// character needing an escape sits.

#include "core/json_text.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace yeru {
namespace {

TEST(JsonText, EveryAsciiByteAtEveryOffsetOfAWordIsWrittenAsDumpJsonWritesIt) {
  for (int byte = 0; byte < 0x80; ++byte) {
    for (std::size_t offset = 0; offset < 17; ++offset) {
      std::string text(offset, 'a');
      text.push_back(static_cast<char>(byte));
      text.append("tail, then \xE2\x82\xAC");  // a character beyond ASCII is copied as it is
      std::string written = "[";
      append_json_string(written, text);
      written.push_back(']');
      ASSERT_EQ(written, dump_json(Json::array({text}))) << "byte " << byte << " at " << offset;
    }
  }
}

TEST(JsonText, NumbersAreWrittenWhole) {
  for (const std::uint64_t number : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{1'734'000'000'000},
                                     std::numeric_limits<std::uint64_t>::max()}) {
    std::string written;
    append_json_number(written, number);
    EXPECT_EQ(written, dump_json(Json(number)));
  }
}

}  // namespace
}  // namespace yeru
