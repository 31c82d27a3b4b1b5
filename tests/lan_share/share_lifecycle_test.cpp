// Starting and stopping a share.

#include "lan_share/devices/device_auth.hpp"
#include "lan_share/devices/devices_file.hpp"
#include "lan_share/lan_address.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "lan_share/devices/tokens.hpp"
#include "core/stored_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace yeru::lan_share {
namespace {

using testing::ShareFixture;

// Every refusal runs on one fixture, so the closing check for a running share covers all the
// attempts above it.
TEST(ShareLifecycle, StartRefusesWhatCannotBeShared) {
  ShareFixture share(180);
  std::ofstream(share.base / "file.md") << "x";
  // A regular file gets the same answer as a missing path. The answer ends with the root as given,
  // so the empty root leaves nothing after the colon.
  const std::pair<std::string, std::string> roots[] = {
      {"", "err 工作区不存在："},
      {(share.base / "missing").string(), "err 工作区不存在：" + (share.base / "missing").string()},
      {(share.base / "file.md").string(), "err 工作区不存在：" + (share.base / "file.md").string()},
  };
  for (const auto& [root, answer] : roots) EXPECT_EQ(share.call("lan_share_start", {{"root", root}}), answer);
  // Leaving the key out is a different failure from passing an empty root: the error names the
  // argument and the command.
  EXPECT_EQ(share.call("lan_share_start"), "err invalid argument `root` for command `lan_share_start`: missing required key");

  // An address off the private LAN is refused before anything is bound.
  auto environment = share.state->environment();
  // `environment` is a copy, so a changed lookup has no effect until set_environment hands it
  // back.
  environment.find_lan_address = fixed_lan_address(boost::asio::ip::make_address_v4("8.8.8.8"));
  share.state->set_environment(environment);
  EXPECT_EQ(share.call("lan_share_start", {{"root", share.workspace.string()}}),
            "err 当前网络不是私有局域网，已拒绝开启共享");
  // Here the lookup itself fails, and its text must reach the caller unchanged behind `err `.
  environment.find_lan_address = []() -> Result<boost::asio::ip::address_v4> { return Error{"无法获取局域网地址：x"}; };
  share.state->set_environment(environment);
  EXPECT_EQ(share.call("lan_share_start", {{"root", share.workspace.string()}}), "err 无法获取局域网地址：x");
  EXPECT_EQ(share.share_state(), nullptr);
}

TEST(ShareLifecycle, TheShareKeepsTheRootAsGivenAndItsCanonicalForm) {
  ShareFixture share(181);
  std::filesystem::create_symlink(share.workspace, share.base / "link");
  // The link and the trailing slash both make this path differ from the canonical one, so a share
  // that kept only the resolved form would fail the first comparison.
  const std::string root = (share.base / "link").string() + "/";
  ASSERT_TRUE(share.call("lan_share_start", {{"root", root}}).starts_with("ok "));
  EXPECT_EQ(share.share_state()->root, std::filesystem::path(root));
  EXPECT_EQ(share.share_state()->canonical_root, std::filesystem::canonical(share.workspace));
}

TEST(ShareLifecycle, StopIsIdempotentAndANewStartBeginsAfresh) {
  ShareFixture share(182);
  share.stop();  // never started
  const std::string token = new_token();
  DeviceMap stored;
  // The record holds the token's hash, while the request below presents the token itself. The
  // final 100 is the lastSeen that the later checks look for.
  stored["dev"] = DeviceRecord{"dev", hash_token(token), "Phone", "127.0.0.2", "write", 1, 100};
  ASSERT_TRUE(write_file_atomically(share.devices_path(), devices_file_text(stored), 0600));

  const Json first = share.start();
  // Set on the running share, so the false seen after the second start shows that the lock ends
  // with its share.
  share.share_state()->host_locked = true;
  // An authenticated request moves lastSeen in memory only.
  share.clock->advance(std::chrono::seconds(5));
  // 11 is how Beast writes HTTP/1.1.
  ShareRequest request{boost::beast::http::verb::get, "/", 11};
  request.set(boost::beast::http::field::cookie, "yeru_lan=" + token);
  ASSERT_TRUE(authenticate_device(*share.share_state(), request));
  // Times of the fake clock begin with 175, so a fresh lastSeen cannot match this text by its
  // first digits.
  EXPECT_EQ(share.call("lan_share_status").find("\"lastSeen\":100"), std::string::npos);

  share.stop();
  share.stop();
  // The next start must find the port free, so the test waits for the event and not just for the
  // command's answer.
  ASSERT_TRUE(share.wait_for_event("yeru:lan-share-stopped"));
  // 20 is the exact length of the expected prefix, so the two must change together.
  EXPECT_EQ(share.call("lan_share_status").substr(0, 20), R"(ok {"running":false,)");

  const Json second = share.start();
  EXPECT_EQ(second["port"], first["port"]);  // the old listener is gone, so the port is free again
  // Address and port are the same as before, so it is the new token that makes the URL differ.
  EXPECT_NE(second["url"], first["url"]);
  EXPECT_EQ(second["hostLocked"], false);
  // The file still held 100, and the second share took its devices from there, not from the first
  // share's memory.
  EXPECT_EQ(second["devices"][0]["lastSeen"], 100);
}

// Ten starts at once: every caller is told the one port that is listening, and no share is
// started only to be stopped again (there is exactly one stopped event, at the stop).
TEST(ShareLifecycle, ConcurrentStartsAllAnswerThePortThatListens) {
  ShareFixture share(183);
  // The vector has its full size before the first thread starts, so no element moves and each
  // thread writes to its own. The answers are read only after the joins.
  std::vector<std::string> answers(10);
  std::vector<std::thread> callers;
  for (auto& answer : answers) {
    callers.emplace_back([&] { answer = share.call("lan_share_start", {{"root", share.workspace.string()}}); });
  }
  for (auto& caller : callers) caller.join();
  std::set<int> ports;
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.starts_with("ok ")) << answer;
    ports.insert(Json::parse(answer.substr(3))["port"].get<int>());
  }
  EXPECT_EQ(ports.size(), 1u);
  EXPECT_EQ(*ports.begin(), share.port());
  // A real request shows that the reported port is served, not merely reported.
  const auto reply = share.send(testing::make_request("GET", "/pair", share.host()));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  // An event that should not come cannot be waited for, so a fixed pause gives a stray one time to
  // arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(share.count_events("yeru:lan-share-stopped"), 0u);
  share.stop();
  ASSERT_TRUE(share.wait_for_event("yeru:lan-share-stopped"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(share.count_events("yeru:lan-share-stopped"), 1u);
}

TEST(ShareLifecycle, DefaultRoutesAreReadFromTheRoutingTable) {
  // A default route has an all-zero destination: docker0 has 000011AC and is left out, as is
  // wlan0's own subnet row. wlan0 has two default rows but is named once, at its first place. File
  // order and metric order agree here (600, 700, 900).
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
      "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
      "eth1\t00000000\t010010AC\t0003\t0\t0\t700\t00000000\t0\t0\t0\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t900\t00000000\t0\t0\t0\n";
  EXPECT_EQ(default_route_interfaces(table), (std::vector<std::string>{"wlan0", "eth1"}));
  // A header without rows, or no text at all, gives an empty list.
  EXPECT_TRUE(default_route_interfaces("Iface\tDestination\n").empty());
  EXPECT_TRUE(default_route_interfaces("").empty());
}

}  // namespace
}  // namespace yeru::lan_share
