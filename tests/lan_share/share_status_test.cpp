// The share panel's status, the pairing URL and its QR code.

#include "core/stored_file.hpp"
#include "lan_share/devices/devices_file.hpp"
#include "lan_share/devices/qr_svg.hpp"
#include "lan_share/share_status.hpp"
#include "lan_share/support/share_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

namespace yeru::lan_share {
namespace {

using namespace std::chrono_literals;
using testing::ShareFixture;

// Serves each command that answers with a status. The parse skips the three characters of `ok `.
Json status_of(ShareFixture& share, std::string_view command = "lan_share_status") {
  const std::string answer = share.call(command);
  EXPECT_TRUE(answer.starts_with("ok ")) << answer;
  return Json::parse(answer.substr(3));
}

// Collects what a shell command writes to standard output. The exit status is not looked at, so a
// missing tool shows up as output that does not match; a pipe that cannot be opened gives an empty
// string.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  ::pclose(pipe);
  return output;
}

TEST(ShareStatus, StoppedFormAndTokenRenewalNeedARunningShare) {
  ShareFixture share(160);
  // The stopped form keeps every key of the running one, with null where there is no value.
  // Comparing the whole text fixes the key order too.
  EXPECT_EQ(share.call("lan_share_status"),
            R"(ok {"running":false,"url":null,"qrSvg":null,"port":null,"hostLocked":false,"readOnly":true,"devices":[]})");
  EXPECT_EQ(share.call("lan_share_regenerate_token"), "err 局域网共享未开启");
}

TEST(ShareStatus, ARunningShareShowsItsUrlPortAndCurrentToken) {
  ShareFixture share(161);
  const Json started = share.start();
  const Json status = status_of(share);
  EXPECT_EQ(status, started);  // the same token within its ten minutes
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  // This order is not alphabetical, so the check also needs Json to keep keys in the order they
  // were written.
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "url", "qrSvg", "port", "hostLocked", "readOnly", "devices"}));
  // The token follows `#`, a part of the URL that browsers do not send to the server. 43
  // characters of unpadded URL-safe base64 are what 32 bytes take.
  EXPECT_TRUE(std::regex_match(status["url"].get<std::string>(),
                               std::regex(R"(http://127\.0\.0\.161:7777/pair#t=[A-Za-z0-9_-]{43})")));
  EXPECT_EQ(status["port"], 7777);
  EXPECT_EQ(status["hostLocked"], false);
  // With no devices paired there is no writer, so the share counts as read-only.
  EXPECT_EQ(status["readOnly"], true);
  EXPECT_EQ(status["devices"], Json::array());

  // Regenerating always makes a new token, even a current one.
  const Json first = status_of(share, "lan_share_regenerate_token");
  const Json second = status_of(share, "lan_share_regenerate_token");
  EXPECT_NE(first["url"], status["url"]);
  EXPECT_NE(second["url"], first["url"]);
  EXPECT_NE(second["qrSvg"], first["qrSvg"]);
  // A plain status keeps the token that was regenerated last.
  EXPECT_EQ(status_of(share)["url"], second["url"]);

  share.share_state()->host_locked = true;
  EXPECT_EQ(status_of(share)["hostLocked"], true);
  // Starting again while the share runs answers its status, whatever the root.
  EXPECT_EQ(share.call("lan_share_start", {{"root", "/no/such/folder"}}), "ok " + dump_json(status_of(share)));
}

TEST(ShareStatus, DevicesComeMostRecentFirstAndOnlyExactWriteMakesItWritable) {
  ShareFixture share(162);
  DeviceMap stored;
  stored["a"] = DeviceRecord{"a", "h1", "A", "10.0.0.1", "read", 1, 5};
  // `Write` and `write ` are near misses: a capital letter and a trailing space are each enough to
  // deny writing. The lastSeen values 5, 9 and 7 differ from key order, so the expected b, c, a
  // can only come from sorting.
  stored["b"] = DeviceRecord{"b", "h2", "B", "10.0.0.2", "Write", 1, 9};
  stored["c"] = DeviceRecord{"c", "h3", "C", "10.0.0.3", "write ", 1, 7};
  ASSERT_TRUE(write_file_atomically(share.devices_path(), devices_file_text(stored), 0600));
  const Json status = share.start();
  // The text is compared whole, so a token hash such as h1 appearing in the status would fail
  // here.
  EXPECT_EQ(dump_json(status["devices"]),
            R"([{"id":"b","name":"B","ip":"10.0.0.2","permission":"Write","lastSeen":9},)"
            R"({"id":"c","name":"C","ip":"10.0.0.3","permission":"write ","lastSeen":7},)"
            R"({"id":"a","name":"A","ip":"10.0.0.1","permission":"read","lastSeen":5}])");
  EXPECT_EQ(status["readOnly"], true);
  {
    // The running share uses this map too, hence the mutex. The braces release it before the
    // status call, which needs the same devices.
    std::lock_guard lock(share.share_state()->devices.mutex);
    share.share_state()->devices.value["a"].permission = "write";
  }
  // One device with exactly `write` is enough, although the other two still do not count.
  EXPECT_EQ(status_of(share)["readOnly"], false);
}

TEST(ShareStatus, AUsedOrExpiredTokenIsReplacedByTheNextStatus) {
  ShareFixture share(163);
  const std::string first = share.start()["url"];
  // 599 s is the last whole second of the ten minutes, and one more makes 600 s, when the token is
  // replaced. The status read in between does not extend its life.
  share.clock->advance(599s);
  EXPECT_EQ(status_of(share)["url"], first);
  share.clock->advance(1s);
  const std::string second = status_of(share)["url"];
  EXPECT_NE(second, first);
  {
    std::lock_guard lock(share.share_state()->pairing.mutex);
    share.share_state()->pairing.value.token_hash.clear();  // as a successful pair request leaves it
  }
  // The clock has not moved since the last status, so the cleared hash alone brings the new token.
  EXPECT_NE(status_of(share)["url"], second);
}

TEST(QrCode, TheSvgDecodesBackToThePairingUrl) {
  ShareFixture share(164);
  const Json status = share.start();
  const std::string url = status["url"];
  const std::string svg = status["qrSvg"];

  const auto svg_file = share.base / "qr.svg";
  const auto png_file = share.base / "qr.png";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // converter opens it.
  std::ofstream(svg_file) << svg;
  run("rsvg-convert --zoom 4 --output '" + png_file.string() + "' '" + svg_file.string() + "'");
  // With --raw the decoder prints the bare text and a line break, hence the added newline.
  EXPECT_EQ(run("zbarimg --quiet --raw '" + png_file.string() + "'"), url + "\n");
}

TEST(QrCode, TheDocumentHasTheDrawingsGeometry) {
  const std::string url = "http://192.168.1.20:7778/pair#t=Az5VkaiddhQMFCkwW4XhQSoBq501umVgZreVx-tlNZ8";
  const auto svg = qr_svg(url);
  ASSERT_TRUE(svg);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(
      *svg, parts,
      std::regex(R"re(<\?xml version="1\.0" standalone="yes"\?><svg xmlns="http://www\.w3\.org/2000/svg" version="1\.1" )re"
                 R"re(width="(\d+)" height="(\d+)" viewBox="0 0 (\d+) (\d+)" shape-rendering="crispEdges">)re"
                 R"re(<rect x="0" y="0" width="(\d+)" height="(\d+)" fill="#fff"/><path fill="#000" d="((?:M\d+ \d+h\d+v\d+H\d+V\d+)+)"/></svg>)re")))
      << svg->substr(0, 300);
  const int size = std::stoi(parts[1]);
  // Groups 2 to 6 are the height, the viewBox sides and the background's sides; all must equal the
  // width, so the picture is a square fully covered by white.
  for (int i = 2; i <= 6; ++i) EXPECT_EQ(std::stoi(parts[i]), size);

  // The first dark module is the finder pattern's corner, right after the 4-module quiet zone.
  std::smatch first;
  const std::string path = parts[7];
  ASSERT_TRUE(std::regex_search(path, first, std::regex(R"(^M(\d+) (\d+)h(\d+)v(\d+)H(\d+)V(\d+))")));
  // Each dark module is its own closed square, so the first `h` length is the side of one module.
  const int unit = std::stoi(first[3]);
  EXPECT_EQ(std::stoi(first[1]), 4 * unit);
  EXPECT_EQ(std::stoi(first[2]), 4 * unit);
  // The quiet zone takes 4 modules on each side: 180 / 4 - 8 = 37.
  const int modules = size / unit - 8;
  EXPECT_EQ(size % unit, 0);
  // A QR symbol has 17 + 4 * version modules a side, here 17 + 20 = 37.
  EXPECT_EQ((modules - 17) % 4, 0);
  // The unit is 180 divided by the full width in modules, rounded up and at least 1: (180 + 45 -
  // 1) / 45 = 4.
  EXPECT_EQ(unit, std::max(1, (180 + modules + 8 - 1) / (modules + 8)));
  // The URL has 75 bytes; at level M version 4 holds 62 and version 5 holds 84.
  EXPECT_EQ(modules, 37);  // this URL needs version 5 at level M
  EXPECT_EQ(size, 180);
}

TEST(QrCode, TextBeyondTheLargestSymbolHasNoPicture) {
  // At level M the largest symbol holds 2331 bytes, so 3000 gives no value and 2000 still fits.
  EXPECT_FALSE(qr_svg(std::string(3000, 'x')));
  EXPECT_TRUE(qr_svg(std::string(2000, 'x')));
}

}  // namespace
}  // namespace yeru::lan_share
