/*
 * Checks how paired devices are kept between shares: fresh tokens and their hashes, the exact text
 * of the registry file, and loading and saving it. `devices_file_text` and `parse_devices_file`
 * are tested as a pair on plain text, then `load_devices` and `save_devices` on real files in
 * temporary folders. The rule throughout is all or nothing: a file that is not wholly valid counts
 * as no devices, while a save replaces the whole file with what the registry in memory holds. The
 * save tests build a `ShareState` directly, so no server runs.
 */
#include "lan_share/devices/devices_file.hpp"

#include "core/crypto.hpp"
#include "core/stored_file.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/support/fake_clock.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "lan_share/devices/tokens.hpp"
#include "support/headless_app.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>

namespace yeru::lan_share {
namespace {

namespace fs = std::filesystem;

// Builds a record whose hash and name derive from its id, so a mix-up between devices or fields
// shows in the compared text. The creation time is fixed at 1000.
DeviceRecord device(std::string id, std::string permission, std::uint64_t last_seen) {
  return DeviceRecord{id, "hash-" + id, "Phone " + id, "192.168.1.7", std::move(permission), 1000, last_seen};
}

TEST(Tokens, AreFresh43CharacterUrlSafeTexts) {
  // The pattern is anchored at both ends, so it also rules out padding and any character that
  // would need escaping in a URL or cookie.
  const std::regex alphabet("^[A-Za-z0-9_-]{43}$");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = new_token();
    EXPECT_TRUE(std::regex_match(token, alphabet)) << token;
    // `second` is false when the set already holds the token, so a repeat among the fifty fails
    // here.
    EXPECT_TRUE(seen.insert(token).second);
  }
}

TEST(Tokens, HashIsSha256InUrlSafeBase64) {
  // SHA-256 of no bytes: e3b0c442...b855.
  EXPECT_EQ(hash_token(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  // The digest of `abc` begins with the bytes ba 78 16, whose four groups of six bits are 46, 39,
  // 32 and 22, the letters `ungW`. A 32-byte digest would end in one `=` in padded base64; it is
  // left out here.
  EXPECT_EQ(hash_token("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  EXPECT_EQ(hash_token("abc"), hash_token("abc"));
  EXPECT_NE(hash_token("abc"), hash_token("abd"));
}

TEST(DevicesFile, IsWrittenInItsExactLayout) {
  // An empty registry is just the two braces, with no line break between or after them.
  EXPECT_EQ(devices_file_text({}), "{}");
  DeviceMap devices;
  devices["dev-a"] = device("dev-a", "write", 5);
  devices["dev-b"] = device("dev-b", "read", 9);
  devices["dev-b"].name = "小米 \"Pad\"";
  EXPECT_EQ(devices_file_text(devices),
            "{\n"
            "  \"dev-a\": {\n"
            "    \"id\": \"dev-a\",\n"
            "    \"tokenHash\": \"hash-dev-a\",\n"
            "    \"name\": \"Phone dev-a\",\n"
            "    \"ip\": \"192.168.1.7\",\n"
            "    \"permission\": \"write\",\n"
            "    \"createdAt\": 1000,\n"
            "    \"lastSeen\": 5\n"
            "  },\n"
            "  \"dev-b\": {\n"
            "    \"id\": \"dev-b\",\n"
            "    \"tokenHash\": \"hash-dev-b\",\n"
            "    \"name\": \"小米 \\\"Pad\\\"\",\n"
            "    \"ip\": \"192.168.1.7\",\n"
            "    \"permission\": \"read\",\n"
            "    \"createdAt\": 1000,\n"
            "    \"lastSeen\": 9\n"
            "  }\n"
            "}");
}

TEST(DevicesFile, ReadsBackWhatItWrites) {
  DeviceMap devices;
  // `last_seen` is the loop index, so `id3` must come back with 3, which shows that the values
  // stay with their own records.
  for (int i = 0; i < 10; ++i) devices["id" + std::to_string(i)] = device("id" + std::to_string(i), "read", i);
  const auto loaded = parse_devices_file(devices_file_text(devices));
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 10u);  // more than the pairing limit still loads
  EXPECT_EQ(loaded->at("id3").last_seen, 3u);
  EXPECT_EQ(loaded->at("id3").name, "Phone id3");
}

// A complete valid record with the id `a`. The cases below wrap it under different keys, so what
// they test is the text around it.
const char* const record_a = R"({"id":"a","tokenHash":"h","name":"n","ip":"1","permission":"read","createdAt":1,"lastSeen":2})";

TEST(DevicesFile, LoaderAcceptsOnlyWholeValidRegistries) {
  struct Case {
    std::string text;
    int devices;  // -1: refused, the registry loads empty
  };
  // Most of the refused records differ from a valid one in a single point. The large `createdAt`
  // is 2 to the power 64, one more than an unsigned 64-bit number can hold; others are negative,
  // fractional, missing or repeated. An unknown key is tolerated, but a repeated known key inside
  // a record is not.
  const Case cases[] = {
      // accepted
      {"{}", 0},
      {" \n{}\n ", 0},
      {std::string(R"({"a":)") + record_a + "}", 1},
      // an unknown key is skipped
      {R"({"a":{"id":"a","tokenHash":"h","name":"n","ip":"1","permission":"read","createdAt":1,"lastSeen":2,"x":[1]}})", 1},
      // the array form of exactly seven values
      {R"({"a":["a","h","n","1","read",1,2]})", 1},
      // a record whose key differs from its id loads under its key
      {std::string(R"({"other":)") + record_a + "}", 1},
      // a repeated device key: the later record wins
      {std::string(R"({"a":)") + record_a + R"(,"a":)" + record_a + "}", 1},
      // refused
      {"", -1},
      {"not json", -1},
      {"[]", -1},
      {std::string(R"({"a":)") + record_a + "} x", -1},  // trailing text
      {R"({"a":{"id":"a","tokenHash":"h","name":"n","ip":"1","permission":"read","createdAt":1}})", -1},  // no lastSeen
      {R"({"a":{"id":"a","id":"a","tokenHash":"h","name":"n","ip":"1","permission":"read","createdAt":1,"lastSeen":2}})", -1},
      {R"({"a":{"id":"a","tokenHash":"h","name":"n","ip":"1","permission":"read","createdAt":-1,"lastSeen":2}})", -1},
      {R"({"a":{"id":"a","tokenHash":"h","name":"n","ip":"1","permission":"read","createdAt":1.5,"lastSeen":2}})", -1},
      {R"({"a":{"id":"a","tokenHash":"h","name":"n","ip":"1","permission":"read","createdAt":18446744073709551616,"lastSeen":2}})", -1},
      {R"({"a":{"id":7,"tokenHash":"h","name":"n","ip":"1","permission":"read","createdAt":1,"lastSeen":2}})", -1},
      {R"({"a":["a","h","n","1","read",1,2,3]})", -1},  // eight values
      {R"({"a":["a","h","n","1","read",1]})", -1},      // six values
      // one bad record discards the valid rest
      {std::string(R"({"good":)") + record_a + R"(,"bad":{"id":"b"}})", -1},
  };
  for (const auto& c : cases) {
    const auto loaded = parse_devices_file(c.text);
    if (c.devices < 0) {
      EXPECT_FALSE(loaded) << c.text;
    } else {
      // ASSERT stops the test here because the size on the next line may be read only from a
      // successful result.
      ASSERT_TRUE(loaded) << c.text << ": " << loaded.error();
      EXPECT_EQ(static_cast<int>(loaded->size()), c.devices) << c.text;
    }
  }
}

TEST(DevicesFile, MissingUnreadableOrInvalidFilesLoadAsNoDevices) {
  const yeru::testing::TempFolder temp;
  const fs::path& folder = temp.path();
  EXPECT_TRUE(load_devices(folder / "missing.json").empty());
  // A folder in place of the file cannot be read as one, and must give no devices instead of an
  // error.
  EXPECT_TRUE(load_devices(folder).empty());
  // The text breaks off after the key, as a half-written file would.
  std::ofstream(folder / "bad.json") << "{\"a\":";
  EXPECT_TRUE(load_devices(folder / "bad.json").empty());
  EXPECT_EQ(read_regular_file(folder / "bad.json").value(), "{\"a\":");  // left unchanged
}

TEST(DevicesFile, SaveWritesTheWholeRegistryPrivatelyAndDropsUnknownKeys) {
  const yeru::testing::TempFolder temp;
  const fs::path& folder = temp.path();
  yeru::testing::HeadlessApp desktop;
  ShareState state(desktop.app, std::make_shared<testing::FakeShareClock>());
  // The `app` folder does not exist yet, so the save has to create it.
  state.devices_path = folder / "app" / "lan-share-devices.json";
  std::ofstream(folder / "seed.json")
      << R"({"a":{"id":"a","tokenHash":"h","name":"n","ip":"1","permission":"read","createdAt":1,"lastSeen":2,"extra":true}})";
  // The seed is a separate file, so what is found at `devices_path` later can come only from the
  // save. Its `extra` key does not survive loading, since a record has no place for it.
  state.devices.value = load_devices(folder / "seed.json");
  ASSERT_EQ(state.devices.value.size(), 1u);

  save_devices(state);
  const auto saved = read_regular_file(state.devices_path);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, devices_file_text(state.devices.value));
  EXPECT_EQ(saved->find("extra"), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat(state.devices_path.c_str(), &status), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  state.devices.value.clear();  // the last revocation
  save_devices(state);
  // Saving an empty registry overwrites the old file. If it were skipped, the revoked devices
  // would be loaded again by the next share.
  EXPECT_EQ(read_regular_file(state.devices_path).value(), "{}");
}

TEST(DevicesFile, AFailedSaveIsIgnored) {
  const yeru::testing::TempFolder temp;
  const fs::path& folder = temp.path();
  yeru::testing::HeadlessApp desktop;
  ShareState state(desktop.app, std::make_shared<testing::FakeShareClock>());
  // A regular file stands where the save needs a folder, so creating the path fails whatever
  // rights the test runs with.
  std::ofstream(folder / "file") << "x";
  state.devices_path = folder / "file" / "lan-share-devices.json";  // its folder cannot be made
  state.devices.value["a"] = device("a", "read", 1);
  save_devices(state);
  // The save returns normally and the registry in memory keeps its device, so a running share can
  // go on without the file.
  EXPECT_EQ(state.devices.value.size(), 1u);
}

}  // namespace
}  // namespace yeru::lan_share
