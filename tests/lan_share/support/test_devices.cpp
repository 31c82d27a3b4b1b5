/*
 * Makes paired devices and sends requests in their name. Ids and tokens follow from a number, so a
 * test can rebuild the same device at will. store_devices puts the hashed tokens into the share's
 * device file, which has to happen before the start, and the request helpers present the plain
 * token as a cookie.
 */
#include "lan_share/support/test_devices.hpp"

#include "core/stored_file.hpp"
#include "lan_share/devices/devices_file.hpp"
#include "lan_share/devices/tokens.hpp"

#include <gtest/gtest.h>

namespace yeru::lan_share::testing {

TestDevice writer(int n) {
  return TestDevice{"writer-" + std::to_string(n), "writer-token-" + std::to_string(n), "write"};
}

TestDevice reader(int n) {
  return TestDevice{"reader-" + std::to_string(n), "reader-token-" + std::to_string(n), "read"};
}

void store_devices(const ShareFixture& share, const std::vector<TestDevice>& devices) {
  DeviceMap records;
  for (const auto& device : devices) {
    // Records are keyed by id, so a repeated id keeps only the last device.
    records[device.id] = DeviceRecord{device.id, hash_token(device.token), device.id, "127.0.0.9", device.permission,
                                      FakeShareClock::start_ms, FakeShareClock::start_ms};
  }
  ASSERT_TRUE(write_file_atomically(share.devices_path(), devices_file_text(records), 0600));
}

std::string cookie_of(const TestDevice& device) { return "Cookie: yeru_lan=" + device.token + "\r\n"; }

// The Origin carries the share's current port, so call this only while the share runs.
std::string write_headers(const ShareFixture& share, const TestDevice& device) {
  return cookie_of(device) + "x-yeru-request: 1\r\nOrigin: http://" + share.host() +
         "\r\nContent-Type: application/json\r\n";
}

HttpReply get(ShareFixture& share, const std::string& target, const TestDevice& device) {
  auto reply = share.send(make_request("GET", target, share.host(), cookie_of(device)));
  EXPECT_TRUE(reply) << target;
  // Without a reply the caller gets a default one, so its own checks can still run.
  return reply.value_or(HttpReply{});
}

HttpReply send_json(ShareFixture& share, std::string_view method, const std::string& target, const TestDevice& device,
                    const Json& body) {
  auto reply = share.send(make_request(method, target, share.host(), write_headers(share, device), dump_json(body)));
  EXPECT_TRUE(reply) << target;
  return reply.value_or(HttpReply{});
}

// Joins status and body for one comparison: 200 with body `{}` gives `200 {}`.
std::string brief(const HttpReply& reply) { return std::to_string(reply.status) + " " + reply.body; }

}  // namespace yeru::lan_share::testing
