#include "shell/desktop_integration/secret_commands.hpp"

#include "platform/libsecret_store.hpp"
#include "support/child_process.hpp"
#include "support/desktop_calls.hpp"
#include "support/secret_service.hpp"

#include <gtest/gtest.h>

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
    with_value["value"] = std::string("p\xC3\xA4ss \xE7\xAC\x94 \xF0\x9F\x98\x80 with a\0NUL", 25);
    EXPECT_EQ(call_on_main(harness, &secret_get_command, "secret_get", pair), "ok null");
    EXPECT_EQ(call_on_main(harness, &secret_set_command, "secret_set", with_value), "ok null");
    EXPECT_EQ(call_on_main(harness, &secret_get_command, "secret_get", pair), "ok " + with_value["value"].dump());
    // Stored where the desktop's own tools find it, under two attributes.
    const Json plain{{"service", "gorun"}, {"account", "plain"}, {"value", "plain \xE2\x9C\x93"}};
    EXPECT_EQ(call_on_main(harness, &secret_set_command, "secret_set", plain), "ok null");
    EXPECT_EQ(run_program({"secret-tool", "lookup", "service", "gorun", "account", "plain"}), "plain \xE2\x9C\x93");
    EXPECT_EQ(call_on_main(harness, &secret_delete_command, "secret_delete", pair), "ok null");
    EXPECT_EQ(call_on_main(harness, &secret_delete_command, "secret_delete", pair), "ok null");
    EXPECT_EQ(call_on_main(harness, &secret_get_command, "secret_get", pair), "ok null");

    // A value another program stored that is not text is refused, not mangled.
    run_program({"secret-tool", "store", "--label=binary", "xdg:schema", "com.yeru.editor.Secret", "service", "bin",
                 "account", "a"},
                "\xFF\xFE\x00\x01");
    EXPECT_EQ(call_on_main(harness, &secret_get_command, "secret_get", {{"service", "bin"}, {"account", "a"}}),
              "err keyring: Data is not UTF-8 encoded");

    // The main thread kept running while the store worked: a task posted now runs at once.
    yeru::testing::Mailbox<bool> ran;
    harness.app->post_to_main([&] { ran.put(true); });
    EXPECT_TRUE(ran.wait(std::chrono::seconds(2)).has_value());
  });
}

TEST(SecretCommandsOnTheKeyring, NoSecretServiceIsAKeyringErrorWithinADeadline) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/yeru-no-bus", 1);
  GuiHarness harness;
  ASSERT_TRUE(harness.app->manage<platform::SecretStore>(platform::LibsecretStore::create()));
  harness.run([&] {
    const Json pair{{"service", "s"}, {"account", "a"}};
    for (const auto& [handler, name, args] :
         {std::tuple{&secret_get_command, "secret_get", pair},
          std::tuple{&secret_set_command, "secret_set", Json{{"service", "s"}, {"account", "a"}, {"value", "v"}}},
          std::tuple{&secret_delete_command, "secret_delete", pair}}) {
      const auto answer = call_on_main(harness, handler, name, args, std::chrono::seconds(5));
      EXPECT_TRUE(answer.starts_with("err keyring: Couldn't access platform secure storage: ")) << answer;
    }
  });
}

}  // namespace
}  // namespace yeru::shell
