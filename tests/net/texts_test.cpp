// Response texts, status phrases and the test network file.

#include "net/body_text.hpp"
#include "net/status_text.hpp"
#include "net/test_network.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace yeru::net {
namespace {

TEST(StatusText, CodeAndStandardPhrase) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(308), "308 Permanent Redirect");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

struct DecodeCase {
  const char* name;
  friend void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }
  std::string body;
  const char* content_type;  // null: no header
  std::string text;
};

class BodyTextTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(BodyTextTest, Decodes) {
  const auto& c = GetParam();
  Headers headers;
  if (c.content_type != nullptr) headers.push_back({"Content-Type", c.content_type});
  EXPECT_EQ(decode_body_text(c.body, headers), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, BodyTextTest,
    ::testing::Values(
        // no charset: UTF-8, bad bytes replaced
        DecodeCase{"plain", "abc\n", nullptr, "abc\n"},
        DecodeCase{"bad_utf8", "a\xff" "b", "text/plain", "a\xEF\xBF\xBD" "b"},
        // a byte-order mark decides and is dropped, whatever the header says
        DecodeCase{"utf8_bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-16le", "hi"},
        DecodeCase{"utf16le_bom", std::string("\xFF\xFEh\0i\0", 6), nullptr, "hi"},
        DecodeCase{"utf16be_bom", std::string("\xFE\xFF\0h\0i", 6), nullptr, "hi"},
        // the charset of the content type, any case, quoted or not
        DecodeCase{"utf16le_label", std::string("h\0i\0", 4), "text/plain;Charset=\"UTF-16LE\"", "hi"},
        DecodeCase{"latin1", "caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
        DecodeCase{"windows1252_euro", "\x80", "text/plain; charset=windows-1252", "\xE2\x82\xAC"},
        // an odd UTF-16 byte and a lone surrogate become U+FFFD
        DecodeCase{"utf16_odd", std::string("h\0i", 3), "text/plain; charset=utf-16le", "h\xEF\xBF\xBD"},
        DecodeCase{"utf16_lone_surrogate", std::string("\x00\xD8", 2), "text/plain; charset=utf-16le",
                   "\xEF\xBF\xBD"},
        // a charset this program does not read is taken as UTF-8
        DecodeCase{"unknown_label", "abc", "text/plain; charset=x-unknown", "abc"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TestNetworkFile, ReadsPinsWithAndWithoutPortAndPublicAddresses) {
  const auto network = parse_test_network(R"({"ca": "PEM", "hosts": {"Download.Test": "127.0.0.2:8443",
    "img.test": "127.0.0.3"}, "public": ["127.0.0.3"]})");
  ASSERT_TRUE(network.ok()) << network.error();
  EXPECT_EQ(network->ca_pem, "PEM");
  const PinnedHost* pinned = network->find_host("DOWNLOAD.test");
  ASSERT_NE(pinned, nullptr);
  EXPECT_EQ(pinned->address.to_string(), "127.0.0.2");
  EXPECT_EQ(pinned->port, 8443);
  EXPECT_EQ(network->find_host("img.test")->port, std::nullopt);
  EXPECT_EQ(network->find_host("other.test"), nullptr);
  EXPECT_TRUE(network->counts_as_public(boost::asio::ip::make_address("127.0.0.3")));
  EXPECT_FALSE(network->counts_as_public(boost::asio::ip::make_address("127.0.0.2")));
}

TEST(TestNetworkFile, RefusesAnythingButLoopback) {
  for (const char* text : {R"({"hosts": {"a.test": "10.0.0.1"}})", R"({"public": ["8.8.8.8"]})",
                           R"({"hosts": {"a.test": "127.0.0.2:0"}})", R"({"hosts": {"a.test": "127.0.0.2:x"}})",
                           R"({"hosts": ["127.0.0.2"]})", R"([1])", "not json"}) {
    EXPECT_FALSE(parse_test_network(text).ok()) << text;
  }
}

}  // namespace
}  // namespace yeru::net
