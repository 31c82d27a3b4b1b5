#pragma once
// One test's sign-in world: a real Secret Service (gnome-keyring) on the test's private
// session bus, a temporary home, the stand-in account service on 127.0.0.2 and an
// application with the secret store and the sign-in state, whose clock the test sets.

#include "gorun_auth/auth_commands.hpp"
#include "gorun_auth/sign_in_state.hpp"
#include "gorun_auth/support/account_service.hpp"
#include "net/test_network.hpp"
#include "platform/libsecret_store.hpp"
#include "support/child_process.hpp"
#include "support/command_harness.hpp"
#include "support/secret_service.hpp"
#include "support/temp_home.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace yeru::gorun_auth::testing {

enum class Keyring { secret_service, no_session_bus };

inline constexpr std::uint64_t test_now = 1'800'000'000;

class SignInFixture {
 public:
  explicit SignInFixture(Keyring keyring = Keyring::secret_service) {
    if (keyring == Keyring::secret_service) {
      m_keyring.emplace();
    } else {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/yeru-no-bus", 1);
    }
    m_home.emplace();
    m_harness = std::make_unique<yeru::testing::CommandHarness>();
    const auto& app = m_harness->fixture.app;
    (void)app.manage<platform::SecretStore>(platform::LibsecretStore::create());
    (void)app.manage(std::make_shared<SignInState>(environment(service.base())));
  }
  // The application goes first: its calls may still reach the service and the keyring.
  ~SignInFixture() { m_harness.reset(); }
  SignInFixture(const SignInFixture&) = delete;
  SignInFixture& operator=(const SignInFixture&) = delete;

  // The client reaches the account service at `base` through the test network.
  SignInEnvironment environment(const std::string& base) {
    auto network = std::make_shared<net::TestNetwork>();
    network->ca_pem = service.server().ca_pem();
    network->hosts[account_host] =
        net::PinnedHost{boost::asio::ip::make_address_v4(service.server().address()), std::nullopt};
    auto client = net::HttpClient::create(
        {.completions = m_harness->fixture.app.runtime().io_context().get_executor(), .test_network = network});
    return SignInEnvironment{.client = client, .account_base = base, .now_unix_secs = [this] { return now.load(); }};
  }
  void point_at(const std::string& base) { state().set_environment(environment(base)); }
  SignInState& state() { return m_harness->fixture.app.state<SignInState>(); }

  std::string status() { return call(&gorun_auth_status_command, "gorun_auth_status"); }
  std::string refresh() { return call(&gorun_auth_refresh_command, "gorun_auth_refresh"); }
  std::string logout() { return call(&gorun_logout_command, "gorun_logout"); }
  std::string exchange(const std::string& code, const std::string& verifier) {
    return call(&gorun_oauth_exchange_command, "gorun_oauth_exchange", Json{{"code", code}, {"verifier", verifier}});
  }
  std::string call(yeru::testing::CommandHarness::Handler handler, const std::string& command,
                   Json args = Json::object()) {
    return m_harness->call(handler, command, std::move(args));
  }
  // A call that may take longer than the harness's deadline (the 20-second request limit).
  std::string call_waiting(yeru::testing::CommandHarness::Handler handler, const std::string& command,
                           std::chrono::seconds deadline) {
    auto box = std::make_shared<yeru::testing::Mailbox<Answer>>();
    handler(framework::CommandCall{CommandArgs{command, Json::object()}, m_harness->fixture.app, nullptr,
                                   framework::make_resolver(command, [box](Answer a) { box->put(std::move(a)); })});
    const auto answer = box->wait(deadline);
    return answer ? yeru::testing::describe(*answer) : "no answer";
  }

  // Signs in through a code exchange with these tokens; answers the exchange's answer.
  std::string sign_in(IssuedTokens tokens = {}) {
    const std::string verifier = "verifier-" + std::to_string(++m_codes) + "-0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string code = "code-" + std::to_string(m_codes);
    service.issue_code(code, challenge_of(verifier), std::move(tokens));
    return exchange(code, verifier);
  }

  std::filesystem::path auth_file() const { return m_home->app_data() / "license" / "gorun-auth.json"; }
  std::string file_bytes() const { return yeru::testing::file_content(auth_file().string()); }
  const yeru::testing::TempHome& home() const { return *m_home; }

  std::atomic<std::uint64_t> now{test_now};
  AccountService service;

 private:
  std::optional<yeru::testing::SecretService> m_keyring;  // its own home, then ours over it
  std::optional<yeru::testing::TempHome> m_home;
  std::unique_ptr<yeru::testing::CommandHarness> m_harness;
  int m_codes = 0;
};

// The signed-in answer for the service's default profile.
inline std::string signed_in_answer(std::int64_t expires_at) {
  return R"(ok {"signed_in":true,"user":{"sub":"user-1","name":"Ada","email":"ada@example.test","yeru":null,"ai_token":null,"ai_quota":null,"goods":null},"expires_at":)" +
         std::to_string(expires_at) + R"(,"reason":null})";
}
inline const std::string signed_out_answer = R"(ok {"signed_in":false,"user":null,"expires_at":null,"reason":null})";
inline std::string signed_out_answer_with(const std::string& reason) {
  return R"(ok {"signed_in":false,"user":null,"expires_at":null,"reason":")" + reason + R"("})";
}

}  // namespace yeru::gorun_auth::testing
