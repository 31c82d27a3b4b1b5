/*
 * Checks that a Resolver delivers one answer however it is used: raced by threads, dropped
 * unanswered, or settled in each of its forms. Recorder hands out resolvers whose callback appends
 * a text form of the answer to a shared list, and the tests compare that list. The responder
 * helpers are checked the same way, through the answers they cause.
 */
#include "core/answer.hpp"

#include "support/answers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace yeru {
namespace {

using testing::describe;

// The callback captures this, so a Recorder must outlive every copy of the resolvers it hands out.
// The mutex guards the list because the callback runs on whichever thread settles.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> answers;
  Resolver resolver() {
    return Resolver([this](Answer answer) {
      std::lock_guard lock(mutex);
      answers.push_back(describe(answer));
    }, "abandoned");
  }
};

TEST(Resolver, SettlesExactlyOnceWhenManyThreadsRace) {
  for (int round = 0; round < 50; ++round) {
    Recorder recorder;
    std::atomic<int> winners{0};
    {
      Resolver resolver = recorder.resolver();
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i) {
        // Each thread holds its own copy of the resolver, and all copies share one settled state.
        threads.emplace_back([resolver, i, &winners] {
          const bool won = i % 2 == 0 ? resolver.resolve(Json(i)) : resolver.reject("thread " + std::to_string(i));
          if (won) ++winners;
        });
      }
      for (auto& thread : threads) thread.join();
      EXPECT_TRUE(resolver.settled());
    }
    // The inner scope has dropped the last copy by now, so a late abandoned answer would already
    // be in the list.
    EXPECT_EQ(winners.load(), 1);
    ASSERT_EQ(recorder.answers.size(), 1u);  // the abandoned answer did not follow
  }
}

TEST(Resolver, DroppingEveryCopyUnsettledRejectsWithTheAbandonedText) {
  Recorder recorder;
  {
    Resolver first = recorder.resolver();
    Resolver second = first;
  }
  EXPECT_EQ(recorder.answers, std::vector<std::string>{"err abandoned"});
}

TEST(Resolver, TheThreeAnswerForms) {
  Recorder recorder;
  // Object members keep their insertion order, so "b" stays ahead of "a" in the answer.
  recorder.resolver().resolve(Json{{"b", 1}, {"a", 2}});
  recorder.resolver().resolve_null();
  recorder.resolver().resolve_bytes(Bytes{});
  recorder.resolver().resolve_bytes(Bytes{1, 2, 3});
  recorder.resolver().reject("nope");
  EXPECT_EQ(recorder.answers,
            (std::vector<std::string>{R"(ok {"b":1,"a":2})", "ok null", "bytes 0", "bytes 3", "err nope"}));
}

TEST(Resolver, JsonAnswersRepairInvalidUtf8) {
  Recorder recorder;
  // The literal is split because a hex escape would otherwise take the following b as another
  // digit. The stray byte becomes U+FFFD, encoded as EF BF BD.
  recorder.resolver().resolve(Json(std::string("a\xFF" "b")));
  EXPECT_EQ(recorder.answers, std::vector<std::string>{"ok \"a\xEF\xBF\xBD" "b\""});
}

TEST(Responders, OptionalStringAndStatus) {
  Recorder recorder;
  respond_optional_string(recorder.resolver(), std::optional<std::string>{});
  respond_optional_string(recorder.resolver(), std::optional<std::string>{"say \"hi\"\n"});
  respond_optional_string(recorder.resolver(), Error{"keyring: failure"});
  respond(recorder.resolver(), ok_status());
  respond(recorder.resolver(), Status{Error{"bad"}});
  respond(recorder.resolver(), Result<Json>{Json::array({1})});
  EXPECT_EQ(recorder.answers, (std::vector<std::string>{"ok null", R"(ok "say \"hi\"\n")", "err keyring: failure",
                                                        "ok null", "err bad", "ok [1]"}));
}

}  // namespace
}  // namespace yeru
