/*
 * Exercises a Channel's path from program threads to a headless page: what arrives, in which
 * order, and which error a send returns once the page or its window is gone. The pacing tests
 * block the main thread on a promise so that undelivered messages pile up. They then release it
 * and read the arrivals from the webview's state(). The release has to come before any join,
 * because a paced sender may itself be waiting for that thread. The last test covers parsing a
 * channel reference out of a JSON value.
 */
#include "framework/channel.hpp"

#include "framework/webview.hpp"
#include "support/headless_app.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

namespace yeru::framework {
namespace {

using yeru::testing::HeadlessApp;

TEST(Channel, MessagesKeepEachSendersOrderAndNoneIsLost) {
  HeadlessApp fixture;
  const Channel channel(fixture.main_window->webview(), 7);
  constexpr int senders = 4;
  constexpr int per_sender = 250;
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&, s] {
      // A failed ASSERT_TRUE leaves only this lambda, so that sender stops early and the total
      // below is never reached.
      for (int i = 0; i < per_sender; ++i) ASSERT_TRUE(channel.send(Json{{"sender", s}, {"index", i}}));
    });
  }
  for (auto& thread : threads) thread.join();
  auto webview = fixture.main_window->headless_webview();
  // A successful send does not mean the page has the message yet, so wait for all 4 * 250 = 1000
  // before looking at the order.
  ASSERT_TRUE(yeru::testing::wait_until(
      [&] { return webview->state().channel_messages.size() == std::size_t{senders * per_sender}; }));
  // A sender not seen before starts at 0, so each one must count 0, 1, 2 and so on without a gap
  // or repeat. How the senders interleave is left open.
  std::map<int, int> next_index;
  for (const auto& message : webview->state().channel_messages) {
    EXPECT_EQ(message.channel_id, 7u);
    const auto value = Json::parse(message.message_json);
    const int sender = value["sender"];
    EXPECT_EQ(value["index"].get<int>(), next_index[sender]++) << "sender " << sender;
  }
}

TEST(Channel, PacedSendsWaitWhileThePageIsBehind) {
  HeadlessApp fixture;
  const Channel channel(fixture.main_window->webview(), 3);
  // The page's thread is busy until the test lets it go.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  ASSERT_TRUE(fixture.app.post_to_main([gate] { gate.wait(); }));
  // Four of these (with their quotes) fit the backlog; the fifth must wait.
  const std::string chunk(Channel::paced_backlog_bytes / 4 - 2, 'x');
  // Raised only after a send returns, so it counts sends that were let through, not sends begun.
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < 8; ++i) {
      EXPECT_TRUE(channel.send_paced(Json(chunk)));
      ++sent;
    }
  });
  EXPECT_TRUE(yeru::testing::wait_until([&] { return sent.load() == 4; }));
  // Reaching 4 is not enough: the pause gives a fifth send that failed to block time to raise the
  // counter to 5.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sent.load(), 4);
  release.set_value();
  sender.join();
  auto webview = fixture.main_window->headless_webview();
  EXPECT_TRUE(yeru::testing::wait_until([&] { return webview->state().channel_messages.size() == 8u; }));
}

TEST(Channel, ABatchArrivesInOrderBetweenOtherSendsAndCountsWholeAgainstTheBacklog) {
  HeadlessApp fixture;
  const Channel channel(fixture.main_window->webview(), 5);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  ASSERT_TRUE(fixture.app.post_to_main([gate] { gate.wait(); }));
  // Texts go out as already serialized JSON, hence the added quotes. At three quarters of the
  // backlog, one such text fits and two, at one and a half, do not.
  const std::string big = '"' + std::string(Channel::paced_backlog_bytes * 3 / 4, 'b') + '"';
  std::atomic<int> sent{0};
  std::thread sender([&] {
    EXPECT_TRUE(channel.send(Json("before")));
    EXPECT_TRUE(channel.send_paced_texts({R"({"n":1})", big, R"({"n":2})"}));
    ++sent;
    // Fits an empty backlog, but not beside the whole first batch, whose page has not taken it.
    EXPECT_TRUE(channel.send_paced_texts({R"({"n":3})", big}));
    ++sent;
    EXPECT_TRUE(channel.send(Json("after")));
  });
  EXPECT_TRUE(yeru::testing::wait_until([&] { return sent.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Still 1: the second batch is held back as a whole, its small first text included, although
  // that text alone would have fitted.
  EXPECT_EQ(sent.load(), 1);
  release.set_value();
  sender.join();
  auto webview = fixture.main_window->headless_webview();
  // One plain send, a batch of three, a batch of two and another plain send make 1 + 3 + 2 + 1 =
  // 7.
  ASSERT_TRUE(yeru::testing::wait_until([&] { return webview->state().channel_messages.size() == 7u; }));
  const std::vector<std::string> expected{R"("before")", R"({"n":1})", big, R"({"n":2})", R"({"n":3})", big, R"("after")"};
  std::vector<std::string> seen;
  for (const auto& message : webview->state().channel_messages) seen.push_back(message.message_json);
  EXPECT_EQ(seen, expected);
}

TEST(Channel, ABatchWaitingWhenThePageIsReplacedIsDroppedWholeAndLeavesTheBacklog) {
  HeadlessApp fixture;
  auto webview = fixture.main_window->headless_webview();
  const Channel channel(fixture.main_window->webview(), 2);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  ASSERT_TRUE(fixture.app.post_to_main([gate, webview] {
    gate.wait();
    webview->simulate_new_page();
  }));
  const std::string big = '"' + std::string(Channel::paced_backlog_bytes / 2, 'b') + '"';
  // Must fit the backlog, about half of it, since this thread is also the one that opens the gate:
  // a wait here would never end.
  ASSERT_TRUE(channel.send_paced_texts({R"({"n":1})", big, R"({"n":2})"}));
  release.set_value();
  // Had the dropped batch kept its place in the backlog, this one would wait for ever.
  auto late = std::async(std::launch::async, [&] {
    return channel.send_paced_texts({std::string(Channel::paced_backlog_bytes, 'x')});
  });
  ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(late.get().error(), page_gone_text);
  // An empty round trip through the main thread lets earlier deliveries run first, so an empty
  // list means dropped and not merely pending.
  fixture.backend->run_on_main([] {});
  EXPECT_TRUE(webview->state().channel_messages.empty());
}

TEST(Channel, SendingAfterTheWebviewIsGoneFails) {
  HeadlessApp fixture;
  const Channel channel(fixture.main_window->webview(), 1);
  ASSERT_TRUE(fixture.main_window->destroy());
  EXPECT_EQ(channel.send(Json("late")).error(), webview_closed_text);
}

TEST(Channel, References) {
  struct Case {
    Json value;
    std::optional<std::uint32_t> id;
  };
  // The number must fill the rest of the string and fit 32 bits: 4294967295 is accepted, and one
  // more is refused instead of wrapping to 0. The prefix is case sensitive, and values that are
  // not strings are refused without an exception.
  const Case cases[] = {
      {"__CHANNEL__:0", 0u},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:12x", std::nullopt},
      {"__channel__:1", std::nullopt},
      {5, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    auto id = parse_channel_reference(c.value);
    // Turning the result into an optional lets a refusal and a number be compared in the same
    // check.
    EXPECT_EQ(id ? std::optional<std::uint32_t>(*id) : std::nullopt, c.id) << c.value.dump();
  }
}

}  // namespace
}  // namespace yeru::framework
