#pragma once
// A share on the in-memory desktop: its own temporary home with a workspace in it, a
// fake clock, events recorded, and a real server on 127.0.0.N. The share is stopped (and its
// end awaited) when the fixture goes.
//
// Tests run in parallel and the port range is fixed, so every test that starts a share uses
// an address of its own. Taken so far:
//   100-109, 245, 251 and 252 hostile_clients_test (quick text reads included) and hostile_readers_test
//   110-118 http/share_server_test   119-129 http/file_answers_test   130-159 devices/pairing_test
//   160-179 share_status_test   180-189 share_lifecycle_test   190-199 command_driver_lan_test
//   200-209 workspace_access/read_api_test   210-219 front_end_test
//   220-229 workspace_access/edit_lock_test   230-239 and 254 workspace_access/text_write_test
//   240-249 devices/device_commands_test   250 the browser test (tests/e2e)
//   253 the load test (bench/)   247 the escape memory bench (bench/)

#include "core/answer.hpp"
#include "core/json.hpp"
#include "lan_share/front_end_pages.hpp"
#include "lan_share/lan_share_state.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/support/fake_clock.hpp"
#include "lan_share/support/test_http.hpp"
#include "support/headless_app.hpp"
#include "support/temp_home.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace yeru::lan_share::testing {

// 127.0.0.N
std::string share_address(unsigned n);

struct RecordedEvent {
  std::string name;
  Json payload;
};

class ShareFixture {
 public:
  // The share serves the program's bundle to paired browsers, as in the program.
  explicit ShareFixture(unsigned address_n, ServerLimits limits = {});
  // The same, serving `pages` instead.
  ShareFixture(unsigned address_n, PageLookup pages);
  ~ShareFixture();
  ShareFixture(const ShareFixture&) = delete;
  ShareFixture& operator=(const ShareFixture&) = delete;

  // Calls a LAN share command handler and waits for its answer ("ok <json>" / "err <text>").
  std::string call(std::string_view command, const Json& args = Json::object());
  // Starts the share on the workspace and answers its status (fails the test otherwise).
  Json start();
  void stop();

  std::shared_ptr<ShareState> share_state() const { return state->running_share(); }
  std::uint16_t port() const;
  std::string host() const;  // "127.0.0.N:port"
  std::filesystem::path devices_path() const;

  // A request to the share from a source address (raw text made with make_request).
  std::optional<HttpReply> send(const std::string& request, const std::string& source = "127.0.0.1");

  std::vector<RecordedEvent> events() const;
  std::size_t count_events(std::string_view name) const;
  bool wait_for_event(std::string_view name, std::size_t count = 1);

  // HOME and the XDG folders in a temporary folder: the paired-device file follows the XDG
  // data folder, as in the program.
  yeru::testing::TempHome home;
  std::string address;
  std::filesystem::path base = home.home();
  std::filesystem::path workspace = base / "notes";
  std::filesystem::path data_home = home.data_home();
  std::shared_ptr<FakeShareClock> clock = std::make_shared<FakeShareClock>();
  yeru::testing::HeadlessApp desktop;
  std::shared_ptr<LanShareState> state = std::make_shared<LanShareState>();

 private:
  mutable std::mutex m_events_mutex;
  std::vector<RecordedEvent> m_events;
};

}  // namespace yeru::lan_share::testing
