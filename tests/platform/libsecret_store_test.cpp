#include "platform/libsecret_store.hpp"

#include "support/child_process.hpp"
#include "support/secret_service.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yeru::platform {
namespace {

using yeru::testing::Mailbox;
using yeru::testing::run_program;
using yeru::testing::SecretService;

SecretQuery query(std::string account) {
  return SecretQuery{"com.yeru.test.Secret", {{"service", "yeru-test"}, {"account", std::move(account)}}};
}

SecretResult<bool> store(SecretStore& secrets, SecretQuery q, std::string secret) {
  Mailbox<SecretResult<bool>> done;
  secrets.store(std::move(q), "Yeru test", std::move(secret), [&](SecretResult<bool> r) { done.put(std::move(r)); });
  return done.wait().value_or(SecretError{SecretFailure::failed, "no answer"});
}

SecretResult<std::optional<std::string>> lookup(SecretStore& secrets, SecretQuery q) {
  Mailbox<SecretResult<std::optional<std::string>>> done;
  secrets.lookup(std::move(q), [&](SecretResult<std::optional<std::string>> r) { done.put(std::move(r)); });
  return done.wait().value_or(SecretError{SecretFailure::failed, "no answer"});
}

SecretResult<bool> remove(SecretStore& secrets, SecretQuery q) {
  Mailbox<SecretResult<bool>> done;
  secrets.remove(std::move(q), [&](SecretResult<bool> r) { done.put(std::move(r)); });
  return done.wait().value_or(SecretError{SecretFailure::failed, "no answer"});
}

TEST(LibsecretStore, RoundTripsAnyBytesAndAgreesWithSecretTool) {
  SecretService service;
  ASSERT_TRUE(service.ready());
  auto secrets = LibsecretStore::create();
  const std::string binary("a\0b\xFF\n", 5);
  ASSERT_TRUE(store(*secrets, query("binary"), binary).ok());
  EXPECT_EQ(lookup(*secrets, query("binary")).value(), binary);
  ASSERT_TRUE(store(*secrets, query("text"), "first").ok());
  ASSERT_TRUE(store(*secrets, query("text"), "second \xE2\x9C\x93").ok());  // replaced, not added
  EXPECT_EQ(lookup(*secrets, query("text")).value(), "second \xE2\x9C\x93");

  // secret-tool sees our item under the same attributes (and the schema's name)...
  EXPECT_EQ(run_program({"secret-tool", "lookup", "xdg:schema", "com.yeru.test.Secret", "service", "yeru-test",
                         "account", "text"}),
            "second \xE2\x9C\x93");
  // ...and what it stores under them, we read.
  run_program({"secret-tool", "store", "--label=from secret-tool", "xdg:schema", "com.yeru.test.Secret", "service",
               "yeru-test", "account", "tool"},
              "from the tool");
  EXPECT_EQ(lookup(*secrets, query("tool")).value(), "from the tool");
  // An item of another program with the same attributes but no schema of ours is not ours.
  run_program({"secret-tool", "store", "--label=other", "service", "yeru-test", "account", "foreign"}, "not yours");
  EXPECT_EQ(lookup(*secrets, query("foreign")).value(), std::nullopt);

  EXPECT_EQ(remove(*secrets, query("text")).value(), true);
  EXPECT_EQ(remove(*secrets, query("text")).value(), false);
  EXPECT_EQ(lookup(*secrets, query("text")).value(), std::nullopt);
  EXPECT_EQ(run_program({"secret-tool", "lookup", "service", "yeru-test", "account", "foreign"}), "not yours");
}

// Locks the login keyring through the service, as a desktop does when its session locks.
bool lock_login_keyring() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
      g_variant_new_parsed("([objectpath '/org/freedesktop/secrets/collection/login'],)"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_object_unref(bus);
  return reply != nullptr;
}

// Waits for the keyring's unlock prompt (gcr-prompter, a window on the test's display), then,
// after the user's `pause`, types into it as a user would: `keys` are xdotool arguments after
// the window is focused.
bool answer_unlock_prompt(const std::vector<std::string>& keys, std::chrono::milliseconds pause = {}) {
  std::string window;
  const bool shown = yeru::testing::wait_until(
      [&] {
        yeru::testing::ChildProcess search({"xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"});
        window = search.finish().second;
        return !window.empty();
      },
      std::chrono::seconds(20));
  if (!shown) return false;
  std::this_thread::sleep_for(pause);
  window = window.substr(0, window.find('\n'));
  run_program({"xdotool", "windowactivate", "--sync", window});
  std::vector<std::string> command{"xdotool"};
  command.insert(command.end(), keys.begin(), keys.end());
  run_program(command);
  return true;
}

TEST(LibsecretStore, ASecretInALockedKeyringIsReadOnceUnlockedAndNeverTakenForAbsent) {
  SecretService service;
  ASSERT_TRUE(service.ready());
  constexpr auto deadline = std::chrono::seconds(2);
  auto secrets = LibsecretStore::create(deadline);
  ASSERT_TRUE(store(*secrets, query("locked"), "kept").ok());
  using Found = SecretResult<std::optional<std::string>>;

  // The prompt dismissed: the secret exists but stays out of reach, which is not "none".
  ASSERT_TRUE(lock_login_keyring());
  Mailbox<Found> dismissed;
  secrets->lookup(query("locked"), [&](Found found) { dismissed.put(std::move(found)); });
  ASSERT_TRUE(answer_unlock_prompt({"key", "Escape"}));
  const auto refused = dismissed.wait(std::chrono::seconds(20));
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->ok()) << refused->value().value_or("(none)");
  EXPECT_EQ(refused->error().kind, SecretFailure::unavailable) << refused->error().message;

  // The password typed at the prompt: the keyring opens and the secret is read. The user
  // takes longer over it than a call may wait for the service, but that time is the user's,
  // and the call is not cut short.
  Mailbox<Found> unlocked;
  secrets->lookup(query("locked"), [&](Found found) { unlocked.put(std::move(found)); });
  ASSERT_TRUE(answer_unlock_prompt({"type", "--delay", "20", "test password"}, deadline * 2));
  run_program({"xdotool", "key", "Return"});
  const auto read = unlocked.wait(std::chrono::seconds(20));
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->ok()) << read->error().message;
  EXPECT_EQ(read->value(), "kept");
}

using Clock = std::chrono::steady_clock;

// The keyring hangs (stopped, as a deadlocked process would be). The call in flight waits
// out its deadline and answers that its outcome is unknown; the calls queued behind it
// answer at once with the same error, never reaching the keyring, instead of each waiting
// out a deadline of its own. A call made after that is tried anew, and once the keyring
// goes on, calls are answered again.
TEST(LibsecretStore, WhenTheKeyringHangsTheCallsQueuedBehindATimedOutOneAnswerAtOnce) {
  SecretService service;
  ASSERT_TRUE(service.ready());
  constexpr auto deadline = std::chrono::seconds(3);
  auto secrets = LibsecretStore::create(deadline);
  ASSERT_TRUE(store(*secrets, query("kept"), "from before").ok());

  service.stall();
  struct Answer {
    std::optional<SecretError> error;
    Clock::duration after;
  };
  std::mutex mutex;
  std::vector<Answer> answers;
  const auto start = Clock::now();
  const auto record = [&]<class Value>(const SecretResult<Value>& result) {
    std::lock_guard lock(mutex);
    answers.push_back({result ? std::nullopt : std::optional(result.error()), Clock::now() - start});
  };
  secrets->store(query("stalled"), "Yeru test", "written while hung", [&](SecretResult<bool> r) { record(r); });
  secrets->lookup(query("kept"), [&](SecretResult<std::optional<std::string>> r) { record(r); });
  secrets->remove(query("kept"), [&](SecretResult<bool> r) { record(r); });
  secrets->lookup(query("stalled"), [&](SecretResult<std::optional<std::string>> r) { record(r); });
  const auto all_answered = [&] {
    std::lock_guard lock(mutex);
    return answers.size() == 4;
  };
  // Each waiting out a deadline of its own would take four.
  const bool answered = yeru::testing::wait_until(all_answered, deadline * 5 / 3);
  std::lock_guard lock(mutex);
  std::string times;
  for (const auto& answer : answers) times += std::to_string(std::chrono::duration<double>(answer.after).count()) + " s ";
  ASSERT_TRUE(answered) << answers.size() << " of 4 answered, at " << times;
  EXPECT_GE(answers[0].after, deadline) << times;
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.error.has_value());
    EXPECT_EQ(answer.error->kind, SecretFailure::timed_out) << answer.error->message;
    EXPECT_EQ(answer.error->message, answers[0].error->message);
    EXPECT_NE(answer.error->message.find("unknown"), std::string::npos) << answer.error->message;
  }

  // Tried anew: sent to the keyring, which still does not answer.
  const auto again = Clock::now();
  const auto found = lookup(*secrets, query("kept"));
  EXPECT_GE(Clock::now() - again, deadline);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().kind, SecretFailure::timed_out);

  service.go_on();
  // The removal queued behind the hung call was never made.
  EXPECT_EQ(lookup(*secrets, query("kept")).value(), "from before");
  ASSERT_TRUE(store(*secrets, query("after"), "answered again").ok());
  EXPECT_EQ(lookup(*secrets, query("after")).value(), "answered again");
}

// The keyring crashes and comes back: the session the store had opened died with it. Calls
// made right after its return, without waiting for one another, answer correctly and in the
// order they were made, and what was stored before is still read.
TEST(LibsecretStore, CallsAnswerCorrectlyOnceTheServiceIsBackAfterACrash) {
  SecretService service;
  ASSERT_TRUE(service.ready());
  auto secrets = LibsecretStore::create();
  ASSERT_TRUE(store(*secrets, query("kept"), "from before").ok());
  ASSERT_EQ(lookup(*secrets, query("kept")).value(), "from before");

  ASSERT_TRUE(service.restart());
  std::mutex mutex;
  std::vector<std::string> answers;  // in the order they arrived
  const auto record = [&](std::string answer) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(answer));
  };
  const auto found_text = [](const SecretResult<std::optional<std::string>>& found) {
    return found ? found.value().value_or("(none)") : "error: " + found.error().message;
  };
  secrets->store(query("after"), "Yeru test", "new", [&](SecretResult<bool> stored) {
    record(stored ? "stored" : "error: " + stored.error().message);
  });
  secrets->lookup(query("after"), [&](auto found) { record(found_text(found)); });
  secrets->lookup(query("kept"), [&](auto found) { record(found_text(found)); });
  secrets->remove(query("after"), [&](SecretResult<bool> removed) {
    record(removed ? (removed.value() ? "removed" : "not there") : "error: " + removed.error().message);
  });
  secrets->lookup(query("after"), [&](auto found) { record(found_text(found)); });
  ASSERT_TRUE(yeru::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return answers.size() == 5;
  }, std::chrono::seconds(20)));
  EXPECT_EQ(answers, (std::vector<std::string>{"stored", "new", "from before", "removed", "(none)"}));
}

// The keyring restarts while the store's own thread is busy, so the store cannot have heard
// of it when the next call goes out: that call fails on the old session and is made once
// more on a new one, still before the calls queued after it.
TEST(LibsecretStore, ACallSentToTheKeyringThatWentAwayIsMadeOnceMoreOnANewSession) {
  SecretService service;
  ASSERT_TRUE(service.ready());
  auto secrets = LibsecretStore::create();
  ASSERT_TRUE(store(*secrets, query("kept"), "from before").ok());

  // The answer runs on the store's thread: the restart happens while it waits there.
  Mailbox<bool> restarted;
  secrets->lookup(query("kept"), [&](SecretResult<std::optional<std::string>>) { restarted.put(service.restart()); });
  Mailbox<SecretResult<bool>> stored;
  secrets->store(query("after"), "Yeru test", "new", [&](SecretResult<bool> result) { stored.put(std::move(result)); });
  Mailbox<SecretResult<std::optional<std::string>>> found;
  secrets->lookup(query("after"), [&](SecretResult<std::optional<std::string>> result) { found.put(std::move(result)); });

  ASSERT_EQ(restarted.wait(std::chrono::seconds(30)), true);
  const auto store_answer = stored.wait(std::chrono::seconds(20));
  ASSERT_TRUE(store_answer.has_value());
  ASSERT_TRUE(store_answer->ok()) << store_answer->error().message;
  const auto found_answer = found.wait(std::chrono::seconds(20));
  ASSERT_TRUE(found_answer.has_value());
  ASSERT_TRUE(found_answer->ok()) << found_answer->error().message;
  EXPECT_EQ(found_answer->value(), "new");
  EXPECT_EQ(lookup(*secrets, query("kept")).value(), "from before");
}

TEST(LibsecretStore, RefusesAttributesWithNulBeforeTheService) {
  auto secrets = LibsecretStore::create();
  auto bad = query("a");
  bad.attributes["account"] = std::string("a\0b", 3);
  const auto result = lookup(*secrets, bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SecretFailure::invalid);
  EXPECT_EQ(store(*secrets, SecretQuery{"", {}}, "x").error().kind, SecretFailure::invalid);
}

TEST(LibsecretStore, WithoutASecretServiceEveryCallFailsPromptly) {
  // A session bus that offers no Secret Service to start: nothing answers for it.
  yeru::testing::TempFolder folder;
  const auto config = folder.path() / "bus.conf";
  const auto socket = folder.path() / "bus";
  // The system's session configuration, listening on our own socket and with no folders of
  // services to start.
  std::ifstream system_config("/usr/share/dbus-1/session.conf");
  std::string text((std::istreambuf_iterator<char>(system_config)), std::istreambuf_iterator<char>());
  const auto listen = text.find("<listen>");
  ASSERT_NE(listen, std::string::npos);
  text.replace(listen, text.find("</listen>") - listen, "<listen>unix:path=" + socket.string());
  if (const auto dirs = text.find("<standard_session_servicedirs />"); dirs != std::string::npos) {
    text.erase(dirs, std::string_view("<standard_session_servicedirs />").size());
  }
  std::ofstream(config) << text;
  yeru::testing::ChildProcess bus({"dbus-daemon", "--config-file=" + config.string(), "--nofork"}, "", false);
  ASSERT_TRUE(yeru::testing::wait_until([&] { return std::filesystem::exists(socket); }));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
  auto secrets = LibsecretStore::create();
  const auto start = std::chrono::steady_clock::now();
  const auto stored = store(*secrets, query("x"), "v");
  const auto found = lookup(*secrets, query("x"));
  const auto removed = remove(*secrets, query("x"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  for (const auto* error : {&stored.error(), &found.error(), &removed.error()}) {
    EXPECT_EQ(error->kind, SecretFailure::unavailable) << error->message;
    EXPECT_NE(error->message.find("org.freedesktop.secrets"), std::string::npos) << error->message;
  }
}

TEST(LibsecretStore, WithoutAnyBusEveryCallFailsPromptly) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/yeru-no-bus", 1);
  auto secrets = LibsecretStore::create();
  const auto found = lookup(*secrets, query("x"));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, SecretFailure::unavailable) << found.error().message;
}

}  // namespace
}  // namespace yeru::platform
