// The host's commands on paired devices: permission, revocation and the host lock.

#include "core/stored_file.hpp"
#include "lan_share/devices/devices_file.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "lan_share/support/test_devices.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace yeru::lan_share {
namespace {

namespace fs = std::filesystem;
using testing::brief;
using testing::ShareFixture;
using testing::TestDevice;

// The share is never started here. Revoking and locking then succeed with nothing to do, and they
// neither create the devices file nor send an event.
TEST(DeviceCommands, WithoutAShareOnlyThePermissionCommandComplains) {
  ShareFixture share(240);
  EXPECT_EQ(share.call("lan_share_set_device_permission", {{"deviceId", "x"}, {"permission", "write"}}),
            "err 局域网共享未开启");
  EXPECT_EQ(share.call("lan_share_revoke_device", {{"deviceId", "x"}}), "ok null");
  EXPECT_EQ(share.call("lan_share_revoke_all"), "ok null");
  EXPECT_EQ(share.call("lan_share_set_host_locked", {{"locked", true}}), "ok null");
  EXPECT_FALSE(fs::exists(share.devices_path()));
  EXPECT_EQ(share.count_events("yeru:lan-share-devices"), 0u);
  // Arguments are read before anything else.
  EXPECT_EQ(share.call("lan_share_revoke_device"),
            "err invalid argument `deviceId` for command `lan_share_revoke_device`: missing required key");
  // `rfind` with position 0 can match only at the start, so a result of 0 means the answer begins
  // with this text; the rest of the message is left open.
  EXPECT_EQ(share.call("lan_share_set_host_locked", {{"locked", "yes"}}).rfind("err invalid argument `locked`", 0), 0u);
  EXPECT_EQ(share.call("lan_share_set_device_permission", {{"deviceId", "x"}}).rfind("err invalid argument `permission`", 0),
            0u);
}

TEST(DeviceCommands, PermissionIsWriteOnlyForExactlyWrite) {
  ShareFixture share(241);
  const TestDevice phone = testing::reader(1);
  // Stored before `start`, so that the share already knows the phone when it begins to serve.
  testing::store_devices(share, {phone});
  share.start();
  // The file already holds the change when the host's windows hear of it.
  std::vector<std::string> saved_when_told;
  // The listener reads the file at the moment it is told. If the event were sent before the save,
  // it would record the previous permission and the list compared at the end would differ.
  share.desktop.app.listen("yeru:lan-share-devices", [&](const std::string&) {
    saved_when_told.push_back(load_devices(share.devices_path()).at(phone.id).permission);
  });
  // Pairs of the text asked for and the permission stored. The `write` steps in between raise the
  // device again, so `WRITE` and `admin` are seen to lower it and not just to leave it alone; the
  // empty text is asked of a device that is already a reader.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"write", "write"}, {"WRITE", "read"}, {"write", "write"}, {"admin", "read"}, {"", "read"}};
  for (const auto& [asked, stored] : steps) {
    ASSERT_EQ(share.call("lan_share_set_device_permission", {{"deviceId", phone.id}, {"permission", asked}}), "ok null");
    EXPECT_EQ(load_devices(share.devices_path()).at(phone.id).permission, stored) << asked;
    // The session route answers from the running share, so this checks the registry in memory
    // beside the file checked above.
    EXPECT_EQ(testing::get(share, "/api/session", phone).body.find("\"permission\":\"" + stored + "\"") !=
                  std::string::npos,
              true)
        << asked;
  }
  // The listener may still be handling the last event when the command returns. Five entries are
  // expected because the last step is announced too, although it changes nothing.
  ASSERT_TRUE(yeru::testing::wait_until([&] { return saved_when_told.size() == steps.size(); }));
  EXPECT_EQ(saved_when_told, (std::vector<std::string>{"write", "read", "write", "read", "read"}));
  // `substr(3)` drops the leading `ok ` so that the rest parses as JSON. With the only device a
  // reader, the share is read-only.
  EXPECT_EQ(Json::parse(share.call("lan_share_status").substr(3))["readOnly"], true);

  // An unknown id changes, saves and tells nothing.
  fs::remove(share.devices_path());
  const std::size_t told = share.count_events("yeru:lan-share-devices");
  EXPECT_EQ(share.call("lan_share_set_device_permission", {{"deviceId", "nobody"}, {"permission", "write"}}),
            "err 设备不存在");
  EXPECT_FALSE(fs::exists(share.devices_path()));
  EXPECT_EQ(share.count_events("yeru:lan-share-devices"), told);
}

TEST(DeviceCommands, RevokingOneDeviceOrAll) {
  ShareFixture share(242);
  const TestDevice phone = testing::writer(1);
  const TestDevice tablet = testing::writer(2);
  testing::store_devices(share, {phone, tablet});
  std::ofstream(share.workspace / "a.md") << "a";
  share.start();
  // The phone takes the edit lock on `a.md`, which the later steps use to see what each kind of
  // revocation does to it.
  ASSERT_EQ(testing::send_json(share, "POST", "/api/locks", phone, Json{{"path", "a.md"}}).status, 200u);

  // An unknown id: the file is written anew all the same, and the windows are told.
  fs::remove(share.devices_path());
  EXPECT_EQ(share.call("lan_share_revoke_device", {{"deviceId", "nobody"}}), "ok null");
  // The file was removed just before, so finding both devices in it proves it was written from the
  // registry in memory.
  EXPECT_EQ(load_devices(share.devices_path()).size(), 2u);
  EXPECT_EQ(share.count_events("yeru:lan-share-devices"), 1u);

  // The revoked device's next request fails; its lock stays until it runs out.
  EXPECT_EQ(share.call("lan_share_revoke_device", {{"deviceId", phone.id}}), "ok null");
  EXPECT_EQ(load_devices(share.devices_path()).count(phone.id), 0u);
  EXPECT_EQ(brief(testing::get(share, "/api/session", phone)), R"(401 {"error":"设备已失效，请重新扫码"})");
  // The tablet gets 409 and not 401: it is still paired, and the lock of the revoked phone still
  // blocks it.
  EXPECT_EQ(brief(testing::send_json(share, "POST", "/api/locks", tablet, Json{{"path", "a.md"}})),
            R"(409 {"error":"另一台设备正在编辑"})");

  // Revoking all empties the registry, its file and the lock table.
  EXPECT_EQ(share.call("lan_share_revoke_all"), "ok null");
  EXPECT_EQ(read_regular_file(share.devices_path()).value(), "{}");
  EXPECT_EQ(brief(testing::get(share, "/api/tree", tablet)), R"(401 {"error":"设备已失效，请重新扫码"})");
  {
    const auto state = share.share_state();
    // The table is shared with the running server, so it is read under its mutex. The block
    // releases the mutex before the test goes on.
    std::lock_guard lock(state->edit_locks.mutex);
    EXPECT_TRUE(state->edit_locks.value.empty());
  }
  // One event each for the unknown id, the phone and the revocation of all.
  EXPECT_EQ(share.count_events("yeru:lan-share-devices"), 3u);
}

TEST(DeviceCommands, TheHostLockLastsAsLongAsTheShare) {
  ShareFixture share(243);
  const TestDevice phone = testing::writer(1);
  testing::store_devices(share, {phone});
  share.start();
  EXPECT_EQ(share.call("lan_share_set_host_locked", {{"locked", true}}), "ok null");
  // The phone is a writer with a valid cookie, so the 423 can come only from the host lock.
  EXPECT_EQ(brief(testing::get(share, "/api/tree", phone)), R"(423 {"error":"主机已锁定"})");
  EXPECT_EQ(Json::parse(share.call("lan_share_status").substr(3))["hostLocked"], true);
  EXPECT_EQ(share.call("lan_share_set_host_locked", {{"locked", false}}), "ok null");
  EXPECT_EQ(testing::get(share, "/api/tree", phone).status, 200u);
  EXPECT_EQ(share.call("lan_share_set_host_locked", {{"locked", true}}), "ok null");
  // Three lock changes have been made by now, and none counts as a change of devices.
  EXPECT_EQ(share.count_events("yeru:lan-share-devices"), 0u);

  // The count is taken before the stop, so the wait below needs one more event than before and
  // cannot be satisfied by an older one.
  const std::size_t stopped = share.count_events("yeru:lan-share-stopped");
  share.stop();
  ASSERT_TRUE(share.wait_for_event("yeru:lan-share-stopped", stopped + 1));
  share.start();
  // The share was stopped while locked. The new one starts unlocked, yet still knows the phone
  // from the devices file.
  EXPECT_EQ(Json::parse(share.call("lan_share_status").substr(3))["hostLocked"], false);
  EXPECT_EQ(testing::get(share, "/api/tree", phone).status, 200u);
}

}  // namespace
}  // namespace yeru::lan_share
