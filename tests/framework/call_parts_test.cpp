// The parts of a long call: what the query names, and how the parts join into one body.

#include "framework/call_parts.hpp"
#include "framework/command_bridge.hpp"

#include <gtest/gtest.h>

namespace yeru::framework {
namespace {

TEST(CallParts, TheQueryNamesThePartOrNothing) {
  const struct {
    const char* query;
    std::optional<CallPart> part;
  } read[] = {
      {"", std::nullopt},                                // a call sent whole
      {"call=7&part=0", CallPart{7, 0, false}},          // the first part
      {"call=7&part=12&last", CallPart{7, 12, true}},    // the last part
      {"call=18446744073709551615&part=4294967295&last", CallPart{18446744073709551615u, 4294967295u, true}},
      // the part counter goes on past 32 bits rather than coming round to 0
      {"call=7&part=4294967296", CallPart{7, 4294967296u, false}},
      {"call=7&part=18446744073709551615&last", CallPart{7, 18446744073709551615u, true}},
  };
  for (const auto& c : read) {
    const auto part = parse_call_part(c.query);
    ASSERT_TRUE(part) << c.query;
    EXPECT_EQ(*part, c.part) << c.query;
  }
  for (const char* malformed : {"call=7", "part=0", "call=&part=0", "call=7&part=", "call=7&part=&last",
                                "call=-1&part=0", "call=7&part=0&last=1", "call=7&part=18446744073709551616", "x=1",
                                "call=7&part=0x1", "call= 7&part=0",
                                // the script writes no leading zeros
                                "call=0001&part=02", "call=07&part=0", "call=7&part=00", "call=7&part=01&last",
                                "call=+7&part=0"}) {
    const auto part = parse_call_part(malformed);
    ASSERT_FALSE(part) << malformed;
    EXPECT_EQ(part.error(), malformed_call_text) << malformed;
  }
}

// "more" while parts are missing, "whole <body>" once the last is in, "err <text>".
std::string joined(const Result<std::optional<std::string>>& added) {
  if (!added) return "err " + added.error();
  return *added ? "whole " + **added : "more";
}

// Webviews are only compared by address here.
const auto* const one = reinterpret_cast<const Webview*>(0x1000);
const auto* const other = reinterpret_cast<const Webview*>(0x2000);

TEST(CallParts, PartsJoinInOrderPerCallAndPage) {
  CallParts parts(1024);
  // Two calls of one page and a call of another webview, interleaved.
  EXPECT_EQ(joined(parts.add(one, 1, {1, 0, false}, "{\"a\"")), "more");
  EXPECT_EQ(joined(parts.add(one, 1, {2, 0, false}, "[1,")), "more");
  EXPECT_EQ(joined(parts.add(other, 1, {1, 0, false}, "nul")), "more");
  EXPECT_EQ(joined(parts.add(one, 1, {1, 1, true}, ":1}")), "whole {\"a\":1}");
  EXPECT_EQ(joined(parts.add(one, 1, {2, 1, true}, "2]")), "whole [1,2]");
  EXPECT_EQ(joined(parts.add(other, 1, {1, 1, true}, "l")), "whole null");
  // A call of one part only.
  EXPECT_EQ(joined(parts.add(one, 1, {3, 0, true}, "{}")), "whole {}");
}

TEST(CallParts, APartOutOfOrderDropsItsCall) {
  const struct {
    const char* what;
    CallPart first;
    CallPart second;
  } cases[] = {
      {"a call that does not begin with part 0", {1, 1, false}, {1, 2, true}},
      {"a part skipped", {1, 0, false}, {1, 2, true}},
      {"a part sent twice", {1, 0, false}, {1, 0, true}},
  };
  for (const auto& c : cases) {
    CallParts fresh(1024);
    (void)fresh.add(one, 1, c.first, "a");
    EXPECT_EQ(joined(fresh.add(one, 1, c.second, "b")), std::string("err ") + malformed_call_text) << c.what;
    // Whatever was joined so far is gone: the call starts again only from part 0.
    EXPECT_EQ(joined(fresh.add(one, 1, {1, 1, true}, "c")), std::string("err ") + malformed_call_text) << c.what;
  }
}

TEST(CallParts, EachCallStaysWithinTheLimit) {
  CallParts parts(10);
  EXPECT_EQ(joined(parts.add(one, 1, {1, 0, false}, "123456")), "more");
  EXPECT_EQ(joined(parts.add(one, 1, {2, 0, false}, "123456")), "more");  // each call has a limit of its own
  EXPECT_EQ(joined(parts.add(one, 1, {1, 1, true}, "7890")), "whole 1234567890");
  EXPECT_EQ(joined(parts.add(one, 1, {2, 1, true}, "78901")), std::string("err ") + call_too_large_text);
  // The call that went over is gone.
  EXPECT_EQ(joined(parts.add(one, 1, {2, 2, true}, "")), std::string("err ") + malformed_call_text);
}

// A page could start calls in parts and never finish them: what it leaves unfinished is
// bounded in count and in bytes, per page, and a part past either bound is refused saying so.
TEST(CallParts, TheUnfinishedCallsOfAPageAreBoundedInCountAndBytes) {
  CallParts parts(1024);
  for (std::uint64_t call = 1; call <= max_unfinished_calls; ++call) {
    ASSERT_EQ(joined(parts.add(one, 1, {call, 0, false}, "x")), "more") << call;
  }
  const std::string too_many = std::string("err ") + too_many_unfinished_calls_text;
  const std::uint64_t next_call = max_unfinished_calls + 1;
  EXPECT_EQ(joined(parts.add(one, 1, {next_call, 0, false}, "x")), too_many);
  // A call sent in one part holds nothing while it waits, so it still goes through.
  EXPECT_EQ(joined(parts.add(one, 1, {next_call, 0, true}, "{}")), "whole {}");
  // Another page has bounds of its own; a finished call makes room again.
  EXPECT_EQ(joined(parts.add(other, 1, {1, 0, false}, "x")), "more");
  EXPECT_EQ(joined(parts.add(one, 1, {1, 1, true}, "y")), "whole xy");
  EXPECT_EQ(joined(parts.add(one, 1, {next_call + 1, 0, false}, "x")), "more");

  // Bytes: each call within its own limit, all of a page's unfinished calls within twice that.
  CallParts small(10);
  const std::string too_large = std::string("err ") + unfinished_calls_too_large_text;
  EXPECT_EQ(joined(small.add(one, 1, {1, 0, false}, "1234567")), "more");
  EXPECT_EQ(joined(small.add(one, 1, {2, 0, false}, "1234567")), "more");
  EXPECT_EQ(joined(small.add(one, 1, {3, 0, false}, "12345678")), too_large);  // a new call: 22 bytes held
  EXPECT_EQ(joined(small.add(one, 1, {3, 0, false}, "12345")), "more");        // 19
  EXPECT_EQ(joined(small.add(one, 1, {3, 1, false}, "12")), too_large);        // a call under way: 21
  EXPECT_EQ(joined(small.add(one, 1, {3, 2, true}, "")), std::string("err ") + malformed_call_text);  // dropped
  EXPECT_EQ(joined(small.add(other, 1, {1, 0, false}, "12345678")), "more");
  // A last part is not held, so it completes its call within the call's own limit.
  EXPECT_EQ(joined(small.add(one, 1, {1, 1, true}, "890")), "whole 1234567890");
  EXPECT_EQ(joined(small.add(one, 1, {4, 0, false}, "1234567890")), "more");
}

TEST(CallParts, AnotherPageOrAForgottenWebviewDropsWhatWasJoined) {
  CallParts parts(1024);
  EXPECT_EQ(joined(parts.add(one, 1, {1, 0, false}, "old")), "more");
  // The webview shows page 2 now: page 1's call is gone, and its next part is out of order.
  EXPECT_EQ(joined(parts.add(one, 2, {1, 0, false}, "new")), "more");
  EXPECT_EQ(joined(parts.add(one, 1, {1, 1, true}, "!")), std::string("err ") + malformed_call_text);
  parts.forget(one);
  EXPECT_EQ(joined(parts.add(one, 2, {1, 1, true}, "!")), std::string("err ") + malformed_call_text);
}

// Parts are read off the main thread, so a part of the page a webview showed before may come
// in after the next page has begun a call: only calls of older pages are dropped, never
// those of the page shown now.
TEST(CallParts, ALatePartOfAnEarlierPageLeavesTheNewerPagesCallsAlone) {
  CallParts parts(1024);
  EXPECT_EQ(joined(parts.add(one, 1, {1, 0, false}, "old")), "more");
  EXPECT_EQ(joined(parts.add(one, 2, {1, 0, false}, "{\"a\"")), "more");
  const std::string dropped = std::string("err ") + malformed_call_text;
  // Page 1's call went when page 2 began; its late parts, and new calls of page 1, are refused.
  EXPECT_EQ(joined(parts.add(one, 1, {1, 1, true}, "!")), dropped);
  EXPECT_EQ(joined(parts.add(one, 1, {2, 0, false}, "late")), dropped);
  // Page 2's call is whole.
  EXPECT_EQ(joined(parts.add(one, 2, {1, 1, true}, ":1}")), "whole {\"a\":1}");
}

}  // namespace
}  // namespace yeru::framework
