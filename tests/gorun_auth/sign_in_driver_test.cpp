// A whole sign-in cycle through the program's dispatcher (the command driver), with the
// build's account host pinned to the stand-in service and a real keyring: sign-in, status,
// refresh, sign-out. Each step is a run of its own, so the sign-in lives only in its file
// and the keyring between them, as across restarts of the program.

#include "config/build_settings.hpp"
#include "core/clock.hpp"
#include "gorun_auth/support/account_service.hpp"
#include "support/command_driver.hpp"
#include "support/secret_service.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace yeru::gorun_auth::testing {
namespace {

class DriverRun {
 public:
  explicit DriverRun(const AccountService& service) {
    const Json network{{"ca", service.server().ca_pem()},
                       {"hosts", {{std::string(config::build_settings().account_host),
                                   service.server().address() + ":" + std::to_string(service.server().port())}}}};
    std::ofstream(m_network_file) << network.dump();
  }
  // One call in a run of its own; its answer line.
  Json call(const std::string& command, Json args = Json::object()) {
    const auto answers = yeru::testing::run_command_driver(
        std::string(YERU_COMMAND_DRIVER) + " --test-network " + m_network_file,
        {Json{{"id", 1}, {"cmd", command}, {"args", std::move(args)}}});
    const auto found = answers.find("1");
    if (found == answers.end()) {
      ADD_FAILURE() << command << " gave no answer";
      return nullptr;
    }
    return found->second;
  }

 private:
  yeru::testing::TempFolder m_folder;
  std::string m_network_file = m_folder / "network.json";
};

TEST(SignInCycle, SignInStatusRefreshSignOutThroughTheDispatcher) {
  yeru::testing::SecretService keyring;
  ASSERT_TRUE(keyring.ready());
  yeru::testing::TempHome home;
  AccountService service("127.0.0.4", std::string(config::build_settings().account_host));
  DriverRun driver(service);
  const std::string verifier = "cycle-verifier-0123456789abcdefghijklmnopqrstuvwxyzABCDEF";
  service.issue_code("cycle-code", challenge_of(verifier), {.refresh_token = "cycle-refresh"});
  service.accept_refresh_token("cycle-refresh", /*rotate=*/true);

  const auto before = static_cast<std::int64_t>(now_unix_secs());
  const Json signed_in = driver.call("gorun_oauth_exchange", {{"code", "cycle-code"}, {"verifier", verifier}});
  const auto after = static_cast<std::int64_t>(now_unix_secs());
  ASSERT_TRUE(signed_in.contains("ok")) << signed_in.dump();
  EXPECT_EQ(signed_in["ok"]["signed_in"], true);
  EXPECT_EQ(signed_in["ok"]["user"]["sub"], "user-1");
  const auto expires_at = signed_in["ok"]["expires_at"].get<std::int64_t>();
  EXPECT_GE(expires_at, before + 7200);
  EXPECT_LE(expires_at, after + 7200);
  const auto file = home.app_data() / "license" / "gorun-auth.json";
  EXPECT_EQ(yeru::testing::file_content(file.string()).rfind("YERU-SEALED-1\n", 0), 0u);

  EXPECT_EQ(driver.call("gorun_auth_status")["ok"], signed_in["ok"]);
  EXPECT_EQ(service.token_requests(), 1u);

  const Json refreshed = driver.call("gorun_auth_refresh");
  ASSERT_TRUE(refreshed.contains("ok")) << refreshed.dump();
  EXPECT_EQ(refreshed["ok"]["signed_in"], true);
  EXPECT_EQ(service.current_refresh_token(), "refresh-rotated-1");
  EXPECT_EQ(driver.call("gorun_auth_status")["ok"], refreshed["ok"]);

  EXPECT_EQ(driver.call("gorun_logout"), (Json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(driver.call("gorun_auth_status")["ok"],
            Json::parse(R"({"signed_in":false,"user":null,"expires_at":null,"reason":null})"));
  EXPECT_EQ(driver.call("gorun_auth_refresh")["err"], "尚未登录");
  EXPECT_EQ(service.token_requests(), 2u);
}

}  // namespace
}  // namespace yeru::gorun_auth::testing
