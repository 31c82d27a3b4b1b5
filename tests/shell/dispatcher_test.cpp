/*
 * Checks how a command dispatcher built from a fixed table finds a handler by name, runs it on the
 * calling thread or in a task, and settles the call. The fake handlers leave their traces in two
 * atomics, and answers come back through a resolver into a Mailbox, because they may arrive from
 * another thread. Some tests go through invoke_command, which turns an undispatched call into a
 * "not found" answer; others call dispatch directly to see its return value, the resolver and what
 * is left of the arguments. A test waits on its mailbox before it checks what an asynchronous
 * handler did.
 */
#include "shell/dispatcher.hpp"

#include "shell/diagnostics/diagnostics_log.hpp"
#include "support/answers.hpp"
#include "support/headless_app.hpp"
#include "support/shell_fixture.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

namespace yeru::shell {
namespace {

using framework::CommandCall;
using yeru::testing::HeadlessApp;
using yeru::testing::Mailbox;

// What the fake handlers saw, for the test to check.
std::atomic<int> g_work_done{0};
// Atomic because async_path may write it from a task's thread while the test runs on. SetUp does
// not reset it, so it is meaningful only after a handler that stores it has run in the same test.
std::atomic<std::thread::id> g_handler_thread;

// Reads three strings in order, like a secret store command, then answers the last.
framework::CommandResult three_strings(CommandCall& call) {
  // Stored before the first TRY, so the thread is recorded even for a call whose arguments are
  // refused.
  g_handler_thread = std::this_thread::get_id();
  // TRY leaves the handler at the first argument that fails, so the order of these reads decides
  // which error the caller sees. With only `value` given, `service` is reported and `account` is
  // not looked at.
  const auto service = TRY(call.require<std::string>("service"));
  const auto account = TRY(call.require<std::string>("account"));
  const auto value = TRY(call.require<std::string>("value"));
  // Counted only once all three reads have succeeded, which is what lets a count of zero stand for
  // "no work was done".
  ++g_work_done;
  return Json(service + "/" + account + "=" + value);
}

// Answers its own path after an optional sleep, so a test can choose which of two running calls
// finishes first.
framework::CommandResult async_path(CommandCall& call) {
  g_handler_thread = std::this_thread::get_id();
  const auto path = TRY(call.require<std::string>("path"));
  const auto delay = TRY(call.optional<std::uint32_t>("delayMs"));
  // A call without delayMs sleeps 0 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(delay.value_or(0)));
  ++g_work_done;
  return Json(path);
}

// The text holds a type name that must not show up in the answer, so the tests can tell a leaked
// exception text from the fixed message and can look for it in the log.
framework::CommandResult throwing(CommandCall&) {
  throw std::runtime_error("state of type N4yeru5shell16ShortcutBindingsE is not managed");
}

framework::CommandResult async_throwing(CommandCall&) { throw std::runtime_error("async fault"); }

// An int is not a std::exception, so only a catch-all can turn this into an answer; a handler for
// std::exception alone would let it escape.
framework::CommandResult throwing_anything(CommandCall&) { throw 42; }

// Promises a later answer and drops the resolver instead.
framework::CommandResult never_answers(CommandCall&) { return framework::AnswerLater{}; }

// The mode belongs to the entry, not to the function: both kinds of handler have the same
// signature. The table has static storage and so outlives the dispatchers built from it here.
constexpr CommandEntry test_table[] = {
    {"three_strings", CommandMode::sync, &three_strings},
    {"async_path", CommandMode::async, &async_path},
    {"throwing", CommandMode::sync, &throwing},
    {"async_throwing", CommandMode::async, &async_throwing},
    {"throwing_anything", CommandMode::sync, &throwing_anything},
    {"never_answers", CommandMode::sync, &never_answers},
};

class Dispatcher : public ::testing::Test {
 protected:
  // The counter is global and survives from one test to the next, while googletest builds a new
  // fixture object for each test.
  void SetUp() override { g_work_done = 0; }

  // Hands one call to the test dispatcher through the bridge's last step, on the calling
  // thread; answers are collected in `answer`.
  void call(std::string name, const Json& args, Mailbox<std::string>& answer) {
    // The callback holds `answer` by reference, so the mailbox has to live until the answer has
    // come; call_and_wait ensures this by waiting before its local mailbox goes out of scope.
    CommandCall call{CommandArgs{name, args}, fixture.app, fixture.main_window->webview(),
                     framework::make_resolver(name, [&answer](Answer a) { answer.put(yeru::testing::describe(a)); })};
    // Going through invoke_command matters for unknown names: dispatch only returns false for
    // them, and the "not found" answer is made here.
    framework::invoke_command([this](CommandCall& c) { return dispatcher.dispatch(c); }, call);
  }

  std::string call_and_wait(std::string name, const Json& args) {
    Mailbox<std::string> answer;
    call(std::move(name), args, answer);
    // A call that brings no answer becomes a plain text, so the comparison in the test fails with
    // a readable message.
    return answer.wait().value_or("no answer");
  }

  HeadlessApp fixture;
  CommandDispatcher dispatcher{test_table};
};

// Names are compared byte for byte, with no case folding, trimming, prefix match or plugin part
// removed. The arguments are valid for three_strings in each case, so only the name can make a
// call fail.
TEST_F(Dispatcher, NamesMatchExactlyOrAreNotFound) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"three_strings", R"(ok "s/a=v")"},
      {"THREE_STRINGS", "err command THREE_STRINGS not found"},
      {"three_strings ", "err command three_strings  not found"},
      {" three_strings", "err command  three_strings not found"},
      {"three_string", "err command three_string not found"},
      {"", "err command  not found"},
      {"plugin:three_strings", "err command plugin:three_strings not found"},
  };
  const Json args{{"service", "s"}, {"account", "a"}, {"value", "v"}};
  for (const auto& c : cases) EXPECT_EQ(call_and_wait(c.name, args), c.expected) << "[" << c.name << "]";
}

// In the second case both `service` and `account` are missing, but only `service`, the first one
// read, is named. In the third, the wrong kind of `service` hides the missing `account` in the
// same way.
TEST_F(Dispatcher, OnlyTheFirstFailingArgumentIsReportedAndNoWorkIsDone) {
  struct Case {
    const char* what;
    Json args;
    std::string expected;
  };
  const Case cases[] = {
      {"value missing", {{"service", "s"}, {"account", "a"}},
       "err invalid argument `value` for command `three_strings`: missing required key"},
      {"neither service nor account", {{"value", "v"}},
       "err invalid argument `service` for command `three_strings`: missing required key"},
      {"service of the wrong kind and account missing", {{"service", 1}},
       "err invalid argument `service` for command `three_strings`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_and_wait("three_strings", c.args), c.expected) << c.what;
  EXPECT_EQ(g_work_done, 0);
}

TEST_F(Dispatcher, ExtraMembersAreIgnored) {
  EXPECT_EQ(call_and_wait("three_strings", {{"service", "s"}, {"account", "a"}, {"value", "v"}, {"extra", {1, 2}}}),
            R"(ok "s/a=v")");
}

TEST_F(Dispatcher, SynchronousCommandsRunOnTheCallingThreadBeforeDispatchReturns) {
  bool returned = false;
  Mailbox<std::string> answer;
  fixture.backend->run_on_main([&] {
    framework::CommandCall call{CommandArgs{"three_strings", Json{{"service", "s"}, {"account", "a"}, {"value", "v"}}},
                                fixture.app, fixture.main_window->webview(),
                                framework::make_resolver("three_strings", [&](Answer a) {
                                  // `returned` is assigned only after dispatch comes back, so it
                                  // is still false here if the handler settled the call inside
                                  // dispatch.
                                  EXPECT_FALSE(returned);  // settled before dispatch returned
                                  answer.put(yeru::testing::describe(a));
                                })};
    returned = dispatcher.dispatch(call);
    EXPECT_TRUE(fixture.app.on_main_thread());
    // get_id() is evaluated inside the lambda and so names the main thread, the one that called
    // dispatch.
    EXPECT_EQ(g_handler_thread.load(), std::this_thread::get_id());
  });
  EXPECT_TRUE(returned);
  EXPECT_EQ(answer.wait(), R"(ok "s/a=v")");
}

TEST_F(Dispatcher, AsynchronousArgumentErrorsComeFromTheTaskAfterDispatchReturned) {
  // Holds the answer back until dispatch has returned. If the argument error were settled inside
  // dispatch, the callback would wait for a count_down that comes later on the same thread, and
  // the test would hang.
  std::latch dispatched(1);
  Mailbox<std::thread::id> answered_on;
  Mailbox<std::string> answer;
  framework::CommandCall call{CommandArgs{"async_path", Json::object()}, fixture.app, fixture.main_window->webview(),
                              framework::make_resolver("async_path", [&](Answer a) {
                                dispatched.wait();
                                answered_on.put(std::this_thread::get_id());
                                answer.put(yeru::testing::describe(a));
                              })};
  EXPECT_TRUE(dispatcher.dispatch(call));
  dispatched.count_down();
  EXPECT_EQ(answer.wait(), "err invalid argument `path` for command `async_path`: missing required key");
  EXPECT_NE(answered_on.wait(), std::this_thread::get_id());
  EXPECT_EQ(g_work_done, 0);
}

// The slow call is dispatched first and sleeps 300 ms, the fast one does not sleep. "fast" can
// come first only if the two tasks run side by side; a single queue would give "slow", "fast".
TEST_F(Dispatcher, AsynchronousCallsSettleInTheOrderTheyFinish) {
  std::mutex mutex;
  std::vector<std::string> order;
  Mailbox<bool> both;
  auto record = [&](std::string id) {
    return framework::make_resolver("async_path", [&, id](Answer) {
      // The two callbacks may run on different threads at once, so the list needs the lock. The
      // mailbox is filled by the second one, after the last push, so the test can read `order`
      // without it.
      std::lock_guard lock(mutex);
      order.push_back(id);
      if (order.size() == 2) both.put(true);
    });
  };
  // The handler does not use the calling page, so a null webview is enough.
  CommandCall slow{CommandArgs{"async_path", Json{{"path", "slow"}, {"delayMs", 300}}}, fixture.app, nullptr,
                   record("slow")};
  CommandCall fast{CommandArgs{"async_path", Json{{"path", "fast"}}}, fixture.app, nullptr, record("fast")};
  EXPECT_TRUE(dispatcher.dispatch(slow));
  EXPECT_TRUE(dispatcher.dispatch(fast));
  ASSERT_EQ(both.wait(), true);
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST_F(Dispatcher, ExceptionsAndMissingAnswersStillSettleTheCall) {
  // An exception's own text never reaches the page: it names program internals.
  EXPECT_EQ(call_and_wait("throwing", Json::object()), "err internal error in throwing");
  EXPECT_EQ(call_and_wait("async_throwing", Json::object()), "err internal error in async_throwing");
  EXPECT_EQ(call_and_wait("throwing_anything", Json::object()), "err internal error in throwing_anything");
  // The handler returns AnswerLater without having kept the resolver, so nobody is left who could
  // answer; the call must still be settled with an error, or the page would wait for ever.
  EXPECT_EQ(call_and_wait("never_answers", Json::object()), "err command never_answers ended without an answer");
}

// The detail of an unexpected failure goes to the diagnostics log, where a user's report
// carries it; the page gets only the command's name.
TEST(DispatcherFailures, TheDetailGoesToTheDiagnosticsLogAndNotToThePage) {
  yeru::testing::ShellFixture shell;
  const auto folder = shell.app().paths().app_data_dir();
  ASSERT_TRUE(folder);
  std::filesystem::create_directories(*folder);
  const CommandDispatcher dispatcher{test_table};
  for (const char* command : {"throwing", "async_throwing"}) {
    Mailbox<std::string> answer;
    CommandCall call{CommandArgs{command, Json::object()}, shell.app(), nullptr,
                     framework::make_resolver(command, [&](Answer a) { answer.put(yeru::testing::describe(a)); })};
    framework::invoke_command([&](CommandCall& c) { return dispatcher.dispatch(c); }, call);
    // The log is read right after this answer, so the detail has to be written before the call is
    // settled, also when the failure happens in a task.
    EXPECT_EQ(answer.wait(), std::string("err internal error in ") + command);
  }
  const std::string log = read_log_lossily(*folder / crash_log_name);
  EXPECT_NE(log.find("internal error in throwing: state of type N4yeru5shell16ShortcutBindingsE is not managed"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("internal error in async_throwing: async fault"), std::string::npos) << log;
}

TEST_F(Dispatcher, UnknownNamesAreReleasedUnsettled) {
  Mailbox<std::string> answer;
  // The test keeps its own copy of the resolver to ask about it after dispatch. The mailbox is
  // declared before it and so destroyed after it, which keeps it alive for a callback made while
  // the resolvers go away.
  const auto resolver = framework::make_resolver("nope", [&](Answer a) { answer.put(yeru::testing::describe(a)); });
  CommandCall call{CommandArgs{"nope", Json{{"kept", 1}}}, fixture.app, nullptr, resolver};
  EXPECT_FALSE(dispatcher.dispatch(call));
  EXPECT_FALSE(resolver.settled());
  EXPECT_EQ(std::get<Json>(call.args.body), (Json{{"kept", 1}}));  // still the caller's to free
}

// The caller frees what a synchronous command leaves of its arguments (the bridge does so off
// the main thread for a large call); an asynchronous command takes them into its task.
TEST_F(Dispatcher, OnlyAsynchronousCommandsTakeTheArgumentsAway) {
  Mailbox<std::string> sync_answer;
  Mailbox<std::string> async_answer;
  CommandCall sync_call{CommandArgs{"three_strings", Json{{"service", "s"}, {"account", "a"}, {"value", "v"}}},
                        fixture.app, nullptr, framework::make_resolver("three_strings", [&](Answer a) {
                          sync_answer.put(yeru::testing::describe(a));
                        })};
  EXPECT_TRUE(dispatcher.dispatch(sync_call));
  EXPECT_EQ(sync_answer.wait(), R"(ok "s/a=v")");
  EXPECT_EQ(std::get<Json>(sync_call.args.body)["value"], "v");
  CommandCall async_call{CommandArgs{"async_path", Json{{"path", "p"}}}, fixture.app, nullptr,
                         framework::make_resolver("async_path", [&](Answer a) {
                           async_answer.put(yeru::testing::describe(a));
                         })};
  EXPECT_TRUE(dispatcher.dispatch(async_call));
  EXPECT_EQ(async_answer.wait(), R"(ok "p")");
  // A null body shows that the Json was moved out of the call. The task may still be running after
  // dispatch has returned, so it cannot rely on the caller's CommandCall.
  EXPECT_TRUE(std::get<Json>(async_call.args.body).is_null());
}

}  // namespace
}  // namespace yeru::shell
