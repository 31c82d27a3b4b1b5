// The secret store's queue, on a backend that holds every call until the test answers it.

#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace yeru::platform {
namespace {

class HeldStore final : public SecretStore {
 public:
  // The calls that reached the backend, in order ("store a", "lookup b", ...).
  std::vector<std::string> reached() {
    std::lock_guard lock(m_mutex);
    return m_reached;
  }
  // Answers the oldest call still held: with the error, or else as a success.
  void answer(std::optional<SecretError> error) {
    std::function<void(std::optional<SecretError>)> settle;
    {
      std::lock_guard lock(m_mutex);
      ASSERT_FALSE(m_held.empty());
      settle = std::move(m_held.front());
      m_held.pop_front();
    }
    settle(std::move(error));
  }

 protected:
  void do_store(const SecretQuery& query, const std::string&, std::string, SecretStoreDone done) override {
    hold("store " + query.attributes.at("account"), std::move(done), true);
  }
  void do_lookup(const SecretQuery& query, SecretLookupDone done) override {
    hold("lookup " + query.attributes.at("account"), std::move(done), std::optional<std::string>("found"));
  }
  void do_remove(const SecretQuery& query, SecretRemoveDone done) override {
    hold("remove " + query.attributes.at("account"), std::move(done), true);
  }

 private:
  template <class Value>
  void hold(std::string call, std::function<void(SecretResult<Value>)> done, Value success) {
    std::lock_guard lock(m_mutex);
    m_reached.push_back(std::move(call));
    m_held.push_back([done = std::move(done), success](std::optional<SecretError> error) {
      if (error) return done(std::move(*error));
      done(success);
    });
  }

  std::mutex m_mutex;
  std::vector<std::string> m_reached;
  std::deque<std::function<void(std::optional<SecretError>)>> m_held;
};

SecretQuery query(std::string account) { return SecretQuery{"com.yeru.test.Secret", {{"account", std::move(account)}}}; }

struct FailureCase {
  SecretFailure kind;
  bool queued_fail_with_it;  // whether the calls waiting behind the failed one answer its error at once
};

TEST(SecretStoreQueue, ATimeoutAnswersTheCallsWaitingBehindItAndALaterCallIsTriedAnew) {
  const std::vector<FailureCase> cases = {
      // a hung store: the waiting calls would each wait out a deadline of their own
      {SecretFailure::timed_out, true},
      // a store that answered, if with an error, is asked again by the next call
      {SecretFailure::failed, false},
      {SecretFailure::unavailable, false},
  };
  for (const auto& c : cases) {
    HeldStore store;
    std::vector<std::string> answers;  // in the order they came
    const auto record = [&](std::string call) {
      return [&answers, call]<class Value>(const SecretResult<Value>& result) {
        answers.push_back(call + ": " + (result ? std::string("ok") : result.error().message));
      };
    };
    store.store(query("a"), "label", "secret", record("store a"));
    store.lookup(query("b"), record("lookup b"));
    store.remove(query("c"), record("remove c"));
    ASSERT_EQ(store.reached(), std::vector<std::string>{"store a"});

    store.answer(SecretError{c.kind, "the first call's error"});
    if (c.queued_fail_with_it) {
      EXPECT_EQ(answers, (std::vector<std::string>{"store a: the first call's error", "lookup b: the first call's error",
                                                   "remove c: the first call's error"}));
      EXPECT_EQ(store.reached(), std::vector<std::string>{"store a"});
    } else {
      EXPECT_EQ(answers, std::vector<std::string>{"store a: the first call's error"});
      EXPECT_EQ(store.reached(), (std::vector<std::string>{"store a", "lookup b"}));
      store.answer(std::nullopt);
      store.answer(std::nullopt);
    }
    // A call made now reaches the store.
    store.lookup(query("d"), record("lookup d"));
    EXPECT_EQ(store.reached().back(), "lookup d");
    store.answer(std::nullopt);
    EXPECT_EQ(answers.back(), "lookup d: ok");
  }
}

// A call that its caller's answer makes, right after a timeout, is a later call, not one
// that waited behind it.
TEST(SecretStoreQueue, ACallMadeFromTheTimedOutAnswerIsTriedAnew) {
  HeldStore store;
  std::optional<std::string> later;
  store.store(query("a"), "label", "secret", [&](SecretResult<bool>) {
    store.lookup(query("b"), [&](SecretResult<std::optional<std::string>> found) {
      later = found ? found.value().value_or("(none)") : found.error().message;
    });
  });
  store.answer(SecretError{SecretFailure::timed_out, "timed out"});
  EXPECT_EQ(store.reached(), (std::vector<std::string>{"store a", "lookup b"}));
  store.answer(std::nullopt);
  EXPECT_EQ(later, "found");
}

}  // namespace
}  // namespace yeru::platform
