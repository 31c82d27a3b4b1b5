/*
 * Runs the secret commands against a real Secret Service through libsecret, with calls made on the
 * main thread of a GUI app. The tests start the service, hand a LibsecretStore to the app and then
 * work inside harness.run; secret-tool serves as a second program that reads and writes the same
 * store. They cover the round trip of a value, the order in which overlapping calls are answered,
 * and the error when no session bus can be reached.
 */
#include "shell/desktop_integration/secret_commands.hpp"

#include "platform/libsecret_store.hpp"
#include "support/child_process.hpp"
#include "support/desktop_calls.hpp"
#include "support/secret_service.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace yeru::shell {
namespace {

using yeru::testing::call_on_main;
using yeru::testing::GuiHarness;
using yeru::testing::run_program;
using yeru::testing::SecretService;

TEST(SecretCommandsOnTheKeyring, RoundTripThroughTheWindowThreadWithoutBlockingIt) {
  SecretService service;
  ASSERT_TRUE(service.ready());
  GuiHarness harness;
  ASSERT_TRUE(harness.app->manage<platform::SecretStore>(platform::LibsecretStore::create()));
  harness.run([&] {
    const Json pair{{"service", "gorun"}, {"account", "user@example.test"}};
    auto with_value = pair;
    // The length is given because the text holds a NUL: without it the string would end after 21
    // of its 25 bytes. Characters of two, three and four bytes are in it too, so the value also
    // has to survive the conversion of each.
    with_value["value"] = std::string("p\xC3\xA4ss \xE7\xAC\x94 \xF0\x9F\x98\x80 with a\0NUL", 25);
    // Asked before anything is stored: a missing secret is answered with null, not with an error.
    EXPECT_EQ(call_on_main(harness, &secret_get_command, "secret_get", pair), "ok null");
    EXPECT_EQ(call_on_main(harness, &secret_set_command, "secret_set", with_value), "ok null");
    EXPECT_EQ(call_on_main(harness, &secret_get_command, "secret_get", pair), "ok " + with_value["value"].dump());
    // Stored where the desktop's own tools find it, under two attributes.
    const Json plain{{"service", "gorun"}, {"account", "plain"}, {"value", "plain \xE2\x9C\x93"}};
    EXPECT_EQ(call_on_main(harness, &secret_set_command, "secret_set", plain), "ok null");
    // The lookup names the two attributes but no schema, and must return the exact bytes with no
    // line break added.
    EXPECT_EQ(run_program({"secret-tool", "lookup", "service", "gorun", "account", "plain"}), "plain \xE2\x9C\x93");
    EXPECT_EQ(call_on_main(harness, &secret_delete_command, "secret_delete", pair), "ok null");
    // The second delete finds nothing and still answers null, so callers need not check first.
    EXPECT_EQ(call_on_main(harness, &secret_delete_command, "secret_delete", pair), "ok null");
    EXPECT_EQ(call_on_main(harness, &secret_get_command, "secret_get", pair), "ok null");

    // A value another program stored that is not text is refused, not mangled.
    run_program({"secret-tool", "store", "--label=binary", "xdg:schema", "com.yeru.editor.Secret", "service", "bin",
                 "account", "a"},
                "\xFF\xFE\x00\x01");
    // The byte 0xFF cannot occur in UTF-8, so the value is undecodable from its start. It is found
    // at all because the tool stored it with the schema name and both attributes the command looks
    // for.
    EXPECT_EQ(call_on_main(harness, &secret_get_command, "secret_get", {{"service", "bin"}, {"account", "a"}}),
              "err keyring: Data is not UTF-8 encoded");

    // The main thread kept running while the store worked: a task posted now runs at once.
    yeru::testing::Mailbox<bool> ran;
    harness.app->post_to_main([&] { ran.put(true); });
    EXPECT_TRUE(ran.wait(std::chrono::seconds(2)).has_value());
  });
}

// Calls the page makes one after the other without awaiting any: each settles in the order it
// was made, and the store ends as the last call left it.
TEST(SecretCommandsOnTheKeyring, CallsMadeWithoutAwaitingSettleInTheOrderTheyWereMade) {
  SecretService service;
  ASSERT_TRUE(service.ready());
  GuiHarness harness;
  ASSERT_TRUE(harness.app->manage<platform::SecretStore>(platform::LibsecretStore::create()));
  const Json pair{{"service", "gorun"}, {"account", "token"}};
  const auto with_value = [&](const char* value) {
    auto args = pair;
    args["value"] = value;
    return args;
  };
  // The answers depend on the order: the first get sees "v2" only if both sets came before it in
  // turn, and the second sees null only after the delete. The last change is that delete, so the
  // next round starts with an empty store.
  const struct {
    framework::CommandResult (*handler)(framework::CommandCall&);
    const char* name;
    Json args;
    const char* answer;
  } calls[] = {
      {&secret_set_command, "secret_set", with_value("v1"), "ok null"},
      {&secret_set_command, "secret_set", with_value("v2"), "ok null"},
      {&secret_get_command, "secret_get", pair, "ok \"v2\""},
      {&secret_delete_command, "secret_delete", pair, "ok null"},
      {&secret_get_command, "secret_get", pair, "ok null"},
  };
  harness.run([&] {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // Shared with the resolvers, which a missing answer would leave behind.
      struct Settled {
        // Guards the answers, which the resolvers append and the test's thread reads.
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::string>> answers;
        yeru::testing::Mailbox<bool> all;
      };
      const auto settled = std::make_shared<Settled>();
      const framework::App app = *harness.app;
      // All five are made in one go on the main thread, as a page's unawaited calls arrive.
      app.post_to_main([&calls, settled, app] {
        for (std::size_t i = 0; i < std::size(calls); ++i) {
          // Each resolver notes the index of its call along with the answer; whichever brings the
          // list to five entries releases the waiting test.
          const Resolver resolver = framework::make_resolver(calls[i].name, [settled, i, count = std::size(calls)](Answer answer) {
            std::lock_guard lock(settled->mutex);
            settled->answers.emplace_back(i, yeru::testing::describe(answer));
            if (settled->answers.size() == count) settled->all.put(true);
          });
          framework::CommandCall call{CommandArgs{calls[i].name, calls[i].args}, app, nullptr, resolver};
          // The loop goes on to the next call without waiting for this one's answer, which is what
          // lets the calls overlap.
          framework::settle(resolver, calls[i].handler(call));
        }
      });
      ASSERT_TRUE(settled->all.wait(std::chrono::seconds(20)));
      std::lock_guard lock(settled->mutex);
      for (std::size_t i = 0; i < settled->answers.size(); ++i) {
        // The position in the list is the order of settling, the stored index the order of
        // calling. If the first get were answered before everything else, entry 0 would hold index
        // 2 and the comparison would fail.
        const auto& [index, answer] = settled->answers[i];
        EXPECT_EQ(index, i) << "settled as call " << i;
        EXPECT_EQ(answer, calls[index].answer) << calls[index].name;
      }
      // Nothing is left in the store.
      yeru::testing::ChildProcess lookup({"secret-tool", "lookup", "service", "gorun", "account", "token"});
      EXPECT_EQ(lookup.finish().second, "");
    }
  });
}

TEST(SecretCommandsOnTheKeyring, NoSecretServiceIsAKeyringErrorWithinADeadline) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/yeru-no-bus", 1);
  // Created only after the bus address was changed to a socket path that does not exist, so the
  // store made below has no bus to connect to.
  GuiHarness harness;
  ASSERT_TRUE(harness.app->manage<platform::SecretStore>(platform::LibsecretStore::create()));
  harness.run([&] {
    const Json pair{{"service", "s"}, {"account", "a"}};
    // The list is braced, so its tuples must all have one type; that holds because the three
    // handlers share a signature and the arguments are all Json.
    for (const auto& [handler, name, args] :
         {std::tuple{&secret_get_command, "secret_get", pair},
          std::tuple{&secret_set_command, "secret_set", Json{{"service", "s"}, {"account", "a"}, {"value", "v"}}},
          std::tuple{&secret_delete_command, "secret_delete", pair}}) {
      // Each call gets five seconds of its own. Only the fixed start of the text is compared, as
      // the rest is the message of the failed connection.
      const auto answer = call_on_main(harness, handler, name, args, std::chrono::seconds(5));
      EXPECT_TRUE(answer.starts_with("err keyring: Couldn't access platform secure storage: ")) << answer;
    }
  });
}

}  // namespace
}  // namespace yeru::shell
