/*
 * Runs a share inside a headless app and lets a test drive it through commands, HTTP requests and
 * recorded events. The constructor gives the state its whole environment before a start can
 * happen, and subscribes to the share's events. Listeners append to one list under a mutex, and
 * the counting and waiting methods read it under the same mutex. Commands go straight to their
 * handlers, and the answer comes back through a mailbox.
 */
#include "lan_share/support/share_fixture.hpp"

#include "config/embedded_bundle.hpp"
#include "framework/command_call.hpp"
#include "lan_share/share_commands.hpp"
#include "lan_share/share_lifecycle.hpp"
#include "support/answers.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <map>

namespace yeru::lan_share::testing {

namespace fs = std::filesystem;

std::string share_address(unsigned n) { return "127.0.0." + std::to_string(n); }

ShareFixture::ShareFixture(unsigned address_n, ServerLimits limits) : address(share_address(address_n)) {
  fs::create_directories(workspace);
  EXPECT_TRUE(desktop.app.manage(state));
  ShareEnvironment environment;
  environment.find_lan_address = fixed_lan_address(boost::asio::ip::make_address_v4(address));
  environment.clock = clock;
  environment.limits = limits;
  // The program's own bundle, as start-up hands it to the share.
  environment.find_page = bundle_page_lookup(config::embedded_bundle());
  state->set_environment(std::move(environment));
  for (const char* name : {"yeru:lan-share-pair", "yeru:lan-share-pairing", "yeru:lan-share-devices",
                           "yeru:lan-share-stopped", "yeru:lan-share-changed"}) {
    // The listener keeps `this`, which is one reason the destructor waits for the stopped event.
    desktop.app.listen(name, [this, event = std::string(name)](const std::string& payload) {
      std::lock_guard lock(m_events_mutex);
      m_events.push_back(RecordedEvent{event, Json::parse(payload)});
    });
  }
}

// The other constructor builds the full environment first, and this one then swaps the page lookup
// alone. That works because no share has started yet; the limits stay at their defaults.
ShareFixture::ShareFixture(unsigned address_n, PageLookup pages) : ShareFixture(address_n) {
  auto environment = state->environment();
  environment.find_page = std::move(pages);
  state->set_environment(std::move(environment));
}

ShareFixture::~ShareFixture() {
  if (state->running_share()) {
    // Counted before stopping, so stops from earlier in the test are not mistaken for this one:
    // after one earlier stop the wait is for a second event.
    const std::size_t stopped = count_events("yeru:lan-share-stopped");
    stop_share(*state);
    EXPECT_TRUE(wait_for_event("yeru:lan-share-stopped", stopped + 1));
  }
}

std::string ShareFixture::call(std::string_view command, const Json& args) {
  using Handler = framework::CommandResult (*)(framework::CommandCall&);
  // A command missing from this table makes `at` throw, so a new one must be added here before
  // tests can call it.
  static const std::map<std::string_view, Handler> handlers = {
      {"lan_share_start", &lan_share_start_command},
      {"lan_share_stop", &lan_share_stop_command},
      {"lan_share_status", &lan_share_status_command},
      {"lan_share_regenerate_token", &lan_share_regenerate_token_command},
      {"lan_share_pair_decision", &lan_share_pair_decision_command},
      {"lan_share_set_device_permission", &lan_share_set_device_permission_command},
      {"lan_share_revoke_device", &lan_share_revoke_device_command},
      {"lan_share_revoke_all", &lan_share_revoke_all_command},
      {"lan_share_set_host_locked", &lan_share_set_host_locked_command},
  };
  // The answer arrives through the resolver's callback, not as a return value, so the mailbox
  // carries it to this thread. A wait that ends empty becomes `no answer`, which matches neither
  // `ok` nor `err`.
  yeru::testing::Mailbox<std::string> answer;
  const std::string name(command);
  framework::CommandCall call{
      CommandArgs{name, args}, desktop.app, nullptr,
      framework::make_resolver(name, [&answer](Answer a) { answer.put(yeru::testing::describe(a)); })};
  framework::settle(call.resolver, handlers.at(command)(call));
  return answer.wait().value_or("no answer");
}

Json ShareFixture::start() {
  const std::string answer = call("lan_share_start", {{"root", workspace.string()}});
  EXPECT_TRUE(answer.starts_with("ok ")) << answer;
  // The expectation records the failure but does not leave the function, so this return keeps
  // error text away from the parser.
  if (!answer.starts_with("ok ")) return Json();
  return Json::parse(answer.substr(3));
}

void ShareFixture::stop() { EXPECT_EQ(call("lan_share_stop"), "ok null"); }

std::uint16_t ShareFixture::port() const {
  // Holding the pointer keeps the share alive between the check and the read. Without a share the
  // port is 0, and host() then ends in `:0`.
  const auto running = share_state();
  return running ? running->port : 0;
}

std::string ShareFixture::host() const { return address + ":" + std::to_string(port()); }

fs::path ShareFixture::devices_path() const { return home.app_data() / "lan-share-devices.json"; }

std::optional<HttpReply> ShareFixture::send(const std::string& request, const std::string& source) {
  return exchange(address, port(), request, source);
}

std::vector<RecordedEvent> ShareFixture::events() const {
  std::lock_guard lock(m_events_mutex);
  // Returns a copy, so the caller can walk it while listeners go on appending.
  return m_events;
}

std::size_t ShareFixture::count_events(std::string_view name) const {
  std::lock_guard lock(m_events_mutex);
  return static_cast<std::size_t>(
      std::count_if(m_events.begin(), m_events.end(), [&](const RecordedEvent& e) { return e.name == name; }));
}

bool ShareFixture::wait_for_event(std::string_view name, std::size_t count) {
  // Extra events also satisfy this wait; a test that needs an exact number must check count_events
  // afterwards.
  return yeru::testing::wait_until([&] { return count_events(name) >= count; });
}

}  // namespace yeru::lan_share::testing
