/*
 * Checks the secret commands against a store kept in memory, so that argument errors, length
 * limits and answers can be compared exactly without a keyring. The fixture hands the store to the
 * app and keeps a pointer to it; the tests send JSON arguments through the handlers and then look
 * into the store directly to see what reached it. Refused calls must leave the store's call count
 * at zero, while accepted ones must keep each service and account pair apart.
 */
#include "shell/desktop_integration/secret_commands.hpp"

#include "support/command_harness.hpp"
#include "support/memory_secret_store.hpp"

#include <gtest/gtest.h>

namespace yeru::shell {
namespace {

using yeru::testing::CommandHarness;
using yeru::testing::MemorySecretStore;

// The store is declared after the harness but is still ready when the constructor body uses it,
// because the members are initialized before the body runs. Moving the manage call into the
// initializer of an earlier member would break that.
struct SecretFixture {
  SecretFixture() { EXPECT_TRUE(harness.fixture.app.manage<platform::SecretStore>(store)); }
  std::string get(const Json& args) { return harness.call(&secret_get_command, "secret_get", args); }
  std::string set(const Json& args) { return harness.call(&secret_set_command, "secret_set", args); }
  std::string remove(const Json& args) { return harness.call(&secret_delete_command, "secret_delete", args); }

  CommandHarness harness;
  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
};

std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(SecretCommands, ArgumentsAndLimitsAreCheckedBeforeTheStoreIsTouched) {
  SecretFixture f;
  // One byte over the limit of 513.
  const std::string long_account = std::string(514, 'a');
  // Each case goes just past a rule. For the joined target, 2 bytes of account, the dot and 32765
  // of service make 32768, one over the limit. For the value, 1281 letters take two bytes each in
  // UTF-16, so 2562 against 2560.
  const struct {
    const char* command;
    Json args;
    std::string expected;
  } cases[] = {
      // arguments in order: service, account, value; only the first error
      {"set", {{"account", "a"}, {"value", "v"}}, "err invalid argument `service` for command `secret_set`: missing required key"},
      {"set", Json::object(), "err invalid argument `service` for command `secret_set`: missing required key"},
      {"set", {{"service", "s"}, {"account", "a"}}, "err invalid argument `value` for command `secret_set`: missing required key"},
      {"get", {{"service", "s"}, {"account", 5}}, "err invalid argument `account` for command `secret_get`: invalid type: integer `5`, expected a string"},
      // all arguments are read before the limits: a missing value wins over a long account
      {"set", {{"service", "s"}, {"account", long_account}}, "err invalid argument `value` for command `secret_set`: missing required key"},
      // the platform's limits: account 513 bytes, account + "." + service 32767, value 2560 bytes of UTF-16
      {"get", {{"service", "s"}, {"account", long_account}}, "err keyring: Attribute 'user' is longer than platform limit of 513 chars"},
      {"delete", {{"service", std::string(32767 - 2, 's')}, {"account", "ab"}}, "err keyring: Attribute 'target' is longer than platform limit of 32767 chars"},
      {"set", {{"service", "s"}, {"account", "a"}, {"value", std::string(1281, 'v')}}, "err keyring: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
      // 641 characters outside the BMP are 1282 UTF-16 units
      {"set", {{"service", "s"}, {"account", "a"}, {"value", repeated("\xF0\x9F\x98\x80", 641)}}, "err keyring: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
      // a NUL would cut the attribute and let two pairs share one secret
      {"set", {{"service", std::string("s\0x", 3)}, {"account", "a"}, {"value", "v"}}, "err keyring: Attribute 'service' is invalid: it contains a NUL character"},
      {"get", {{"service", "s"}, {"account", std::string("a\0", 2)}}, "err keyring: Attribute 'account' is invalid: it contains a NUL character"},
  };
  for (const auto& c : cases) {
    // As a std::string the name is compared by its text; comparing the const char* with a literal
    // would compare addresses.
    const std::string command = c.command;
    const auto answer = command == "get" ? f.get(c.args) : command == "set" ? f.set(c.args) : f.remove(c.args);
    // The arguments are cut to 80 bytes in the failure message, since one case carries a service
    // of over 32000.
    EXPECT_EQ(answer, c.expected) << c.command << " " << c.args.dump().substr(0, 80);
  }
  // Checked once after the loop, so a single case that reached the store before being refused
  // fails the test.
  EXPECT_EQ(f.store->calls(), 0);
}

TEST(SecretCommands, TheLimitsThemselvesPass) {
  SecretFixture f;
  const std::string account(513, 'a');
  // 513 bytes of account, one dot and 32253 of service give exactly 32767, so two limits are met
  // by the same pair.
  const std::string service(32767 - 514, 's');
  // The last character takes three bytes in UTF-8 but one unit in UTF-16. The value is thus 1282
  // bytes long here and 2560 in UTF-16, exactly the limit.
  const std::string value = std::string(1279, 'v') + "\xE7\xAC\x94";  // 1280 UTF-16 units
  EXPECT_EQ(f.set({{"service", service}, {"account", account}, {"value", value}}), "ok null");
  EXPECT_EQ(f.get({{"service", service}, {"account", account}}), "ok " + Json(value).dump());
}

// Joined, "a" with "b.c" and "a.b" with "c" both give "a.b.c", so the second set would overwrite
// the first. With separate attributes both values must be readable, and deleting one pair must
// leave the other.
TEST(SecretCommands, PairsAreTwoAttributesSoNoTwoPairsCollide) {
  SecretFixture f;
  // As one joined name ("account.service") these two would be the same.
  EXPECT_EQ(f.set({{"service", "b.c"}, {"account", "a"}, {"value", "first"}}), "ok null");
  EXPECT_EQ(f.set({{"service", "c"}, {"account", "a.b"}, {"value", "second"}}), "ok null");
  EXPECT_EQ(f.get({{"service", "b.c"}, {"account", "a"}}), "ok \"first\"");
  EXPECT_EQ(f.get({{"service", "c"}, {"account", "a.b"}}), "ok \"second\"");
  const auto items = f.store->items();
  // An assertion that ends the test, because the next line dereferences the first item.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items.begin()->first.at("xdg:schema"), "com.yeru.editor.Secret");
  EXPECT_EQ(f.remove({{"service", "b.c"}, {"account", "a"}}), "ok null");
  EXPECT_EQ(f.remove({{"service", "b.c"}, {"account", "a"}}), "ok null");  // gone already: still null
  EXPECT_EQ(f.get({{"service", "b.c"}, {"account", "a"}}), "ok null");
  EXPECT_EQ(f.get({{"service", "c"}, {"account", "a.b"}}), "ok \"second\"");
}

// The kind of failure picks the fixed text, and the store's own message follows it unchanged.
TEST(SecretCommands, StoreFailuresBecomeKeyringTexts) {
  EXPECT_EQ(keyring_error_text({platform::SecretFailure::unavailable, "The name is not activatable"}),
            "keyring: Couldn't access platform secure storage: The name is not activatable");
  EXPECT_EQ(keyring_error_text({platform::SecretFailure::failed, "No such secret collection"}),
            "keyring: Platform secure storage failure: No such secret collection");
}

}  // namespace
}  // namespace yeru::shell
