// Edit locks between two write devices and a read-only one, on the share's fake clock.

#include "lan_share/support/share_fixture.hpp"
#include "lan_share/support/test_devices.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace yeru::lan_share {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::brief;
using testing::make_request;
using testing::send_json;
using testing::ShareFixture;
using testing::TestDevice;

constexpr const char* granted = R"(200 {"expiresIn":120,"ok":true})";
constexpr const char* released = R"(200 {"ok":true})";
constexpr const char* other_holder = R"(409 {"error":"另一台设备正在编辑"})";
constexpr const char* lock_expired = R"(409 {"error":"编辑锁已过期"})";
constexpr const char* no_lock = R"(409 {"error":"请先取得编辑锁"})";

// One step of a scenario: after the clock moved on by `after`, `device` calls `route` on
// `path` and gets `expected`.
struct Step {
  std::chrono::seconds after;
  char device;  // 'A' and 'B' write, 'R' reads only
  std::string route;  // "take", "renew", "release", "write"
  std::string path;
  std::string expected;
};

class EditLocks : public ::testing::Test {
 protected:
  void start(unsigned address_n) {
    m_share = std::make_unique<ShareFixture>(address_n);
    testing::store_devices(*m_share, {testing::writer(1), testing::writer(2), testing::reader(1)});
    fs::create_directories(m_share->workspace / "notes");
    std::ofstream(m_share->workspace / "notes" / "a.md") << "a";
    std::ofstream(m_share->workspace / "notes" / "b.md") << "b";
    m_share->start();
  }

  static TestDevice device(char name) {
    return name == 'A' ? testing::writer(1) : name == 'B' ? testing::writer(2) : testing::reader(1);
  }

  std::string call(char device_name, const std::string& route, const std::string& path) {
    const TestDevice caller = device(device_name);
    if (route == "write") {
      return brief(send_json(*m_share, "PUT", "/api/text", caller, Json{{"path", path}, {"text", "new"}}));
    }
    const std::string target = route == "take" ? "/api/locks" : "/api/locks/" + route;
    return brief(send_json(*m_share, "POST", target, caller, Json{{"path", path}}));
  }

  void run(const std::vector<Step>& steps) {
    int number = 0;
    for (const auto& step : steps) {
      ++number;
      m_share->clock->advance(step.after);
      std::string answer = call(step.device, step.route, step.path);
      // An expected status alone ("200") leaves the body out of the comparison.
      if (step.expected.find(' ') == std::string::npos) answer = answer.substr(0, answer.find(' '));
      EXPECT_EQ(answer, step.expected) << "step " << number << ": " << step.device << " " << step.route << " "
                                       << step.path;
    }
  }

  std::unique_ptr<ShareFixture> m_share;
};

TEST_F(EditLocks, OneHolderAtATimeFor120Seconds) {
  start(220);
  run({
      {0s, 'A', "take", "notes/a.md", granted},
      {0s, 'B', "take", "notes/a.md", other_holder},
      {0s, 'B', "renew", "notes/a.md", other_holder},
      {0s, 'B', "write", "notes/a.md", other_holder},
      {0s, 'B', "take", "notes/b.md", granted},  // other files are free
      // a second take by the holder renews: 120 s from then
      {60s, 'A', "take", "notes/a.md", granted},
      {119s, 'B', "take", "notes/a.md", other_holder},
      {1s, 'B', "take", "notes/a.md", granted},  // expired a moment ago: purged, B holds it now
      {0s, 'A', "write", "notes/a.md", other_holder},
      {0s, 'A', "renew", "notes/a.md", other_holder},
      // release: only by the holder, always answered ok
      {0s, 'A', "release", "notes/a.md", released},
      {0s, 'A', "take", "notes/a.md", other_holder},
      {0s, 'B', "release", "notes/a.md", released},
      {0s, 'A', "take", "notes/a.md", granted},
      {0s, 'B', "release", "notes/nobody.md", released},
  });
}

TEST_F(EditLocks, RenewalRevivesAnExpiredLockUntilSomethingPurgesIt) {
  start(221);
  run({
      {0s, 'A', "renew", "notes/a.md", lock_expired},
      {0s, 'A', "take", "notes/a.md", granted},
      // 130 s later, with no take or write on the share since: the entry is still there
      {130s, 'A', "renew", "notes/a.md", granted},
      {130s, 'B', "renew", "notes/a.md", other_holder},  // expired, but not purged yet
      {0s, 'B', "take", "notes/b.md", granted},           // any take purges
      {0s, 'A', "renew", "notes/a.md", lock_expired},
      // a write purges too, its own expired lock included
      {0s, 'A', "take", "notes/a.md", granted},
      {120s, 'A', "write", "notes/a.md", no_lock},
      {0s, 'A', "write", "notes/b.md", no_lock},  // B's lock on it ran out at the same moment
  });
}

TEST_F(EditLocks, SpellingsOfOnePathAreOneLock) {
  start(222);
  run({
      {0s, 'A', "take", "notes\\a.md", granted},
      {0s, 'B', "take", "notes/a.md", other_holder},
      {0s, 'B', "take", " ./notes//a.md ", other_holder},
      {0s, 'A', "write", "notes/./a.md", R"(200)"},
      {0s, 'A', "release", "notes/a.md", released},
      {0s, 'B', "take", "notes/a.md", granted},
      // no lock is ever held on a refused path: renew finds none, release is a no-op
      {0s, 'A', "renew", "../a.md", lock_expired},
      {0s, 'A', "release", "../a.md", released},
      {0s, 'A', "take", "../a.md", R"(400 {"error":"非法路径"})"},
      {0s, 'A', "take", "notes/missing.md", R"(404 {"error":"文件不存在"})"},
      {0s, 'A', "take", "notes", granted},  // a folder can be locked
      {0s, 'A', "take", "", granted},       // so can the root
  });
}

TEST_F(EditLocks, LinksToOneFileAreOneLock) {
  start(225);
  fs::create_symlink("notes/b.md", m_share->workspace / "alias.md");
  run({
      {0s, 'A', "take", "notes/b.md", granted},
      {0s, 'B', "take", "alias.md", other_holder},
      {0s, 'B', "write", "alias.md", other_holder},
      {0s, 'A', "write", "alias.md", R"(200)"},
      {0s, 'A', "renew", "alias.md", granted},
      {0s, 'A', "release", "alias.md", released},
      {0s, 'B', "take", "alias.md", granted},
      {0s, 'A', "take", "notes/b.md", other_holder},
      {0s, 'A', "write", "notes/b.md", other_holder},
  });
}

TEST_F(EditLocks, ReadOnlyDevicesHostLockAndForeignPagesAreRefused) {
  start(223);
  const std::string read_only = R"(403 {"error":"该设备是只读权限"})";
  run({
      {0s, 'R', "take", "notes/a.md", read_only},
      {0s, 'R', "renew", "notes/a.md", read_only},
      {0s, 'R', "release", "notes/a.md", read_only},
      {0s, 'R', "write", "notes/a.md", read_only},
      {0s, 'A', "take", "notes/a.md", granted},
  });
  m_share->share_state()->host_locked = true;
  const std::string locked = R"(423 {"error":"主机已锁定"})";
  run({
      {0s, 'A', "take", "notes/a.md", locked},
      {0s, 'A', "renew", "notes/a.md", locked},
      {0s, 'A', "write", "notes/a.md", locked},
      {0s, 'R', "release", "notes/a.md", read_only},  // no host-lock check on release
      {0s, 'A', "release", "notes/a.md", released},
  });
  m_share->share_state()->host_locked = false;

  // The same-origin marker and Origin of the share's own page.
  const TestDevice a = testing::writer(1);
  const std::string cookie = testing::cookie_of(a);
  const std::string body = R"({"path":"notes/a.md"})";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string own_origin = "Origin: http://" + m_share->host() + "\r\n";
  const std::vector<std::pair<std::string, std::string>> headers = {
      {cookie + json, "403"},
      {cookie + json + "x-yeru-request: true\r\n", "403"},
      {cookie + json + "x-yeru-request: 1\r\nOrigin: http://localhost:" + std::to_string(m_share->port()) + "\r\n",
       "403"},
      {cookie + json + "x-yeru-request: 1\r\nOrigin: http://" + m_share->host() + "\xc3\xa9\r\n", "403"},
      {cookie + json + "x-yeru-request: 1\r\n", "200"},  // no Origin at all
      {cookie + json + "x-yeru-request: 1\r\n" + own_origin, "200"},
  };
  for (const auto& [extra, status] : headers) {
    const auto reply = m_share->send(make_request("POST", "/api/locks", m_share->host(), extra, body));
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::to_string(reply->status), status) << extra;
    if (status == "403") {
      EXPECT_EQ(reply->body, R"({"error":"跨站请求被拒绝"})");
    }
  }
  // Lock bodies: the array form, and the framework's rejections.
  const auto post = [&](const std::string& text) {
    return m_share->send(make_request("POST", "/api/locks", m_share->host(), testing::write_headers(*m_share, a), text))
        ->status;
  };
  EXPECT_EQ(post(R"(["notes/a.md"])"), 200u);
  EXPECT_EQ(post(R"({"path":"a","path":"notes/a.md"})"), 400u);
  EXPECT_EQ(post(R"({"other":1})"), 422u);
  EXPECT_EQ(post(R"({"path":5})"), 422u);
}

TEST(EditLockRaces, ManyParallelTakesGiveOneHolder) {
  ShareFixture share(224);
  std::vector<TestDevice> devices;
  for (int i = 1; i <= 12; ++i) devices.push_back(testing::writer(i));
  testing::store_devices(share, devices);
  std::ofstream(share.workspace / "shared.md") << "x";
  share.start();
  for (int round = 0; round < 5; ++round) {
    const std::string path = round % 2 == 0 ? "shared.md" : ".\\shared.md";
    std::vector<unsigned> statuses(devices.size());
    std::vector<std::thread> browsers;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      browsers.emplace_back([&, i] {
        statuses[i] = send_json(share, "POST", "/api/locks", devices[i], Json{{"path", path}}).status;
      });
    }
    for (auto& browser : browsers) browser.join();
    ASSERT_EQ(std::count(statuses.begin(), statuses.end(), 200u), 1) << "round " << round;
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409u), static_cast<long>(devices.size()) - 1);
    const auto winner = devices[static_cast<std::size_t>(std::find(statuses.begin(), statuses.end(), 200u) - statuses.begin())];
    {
      const auto state = share.share_state();
      std::lock_guard lock(state->edit_locks.mutex);
      ASSERT_EQ(state->edit_locks.value.size(), 1u);
      EXPECT_EQ(state->edit_locks.value.begin()->second.device_id, winner.id);
    }
    share.clock->advance(121s);  // free for the next round
  }
}

}  // namespace
}  // namespace yeru::lan_share
