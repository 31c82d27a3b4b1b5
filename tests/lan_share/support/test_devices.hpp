#pragma once
// Paired devices for API tests, without going through pairing: their records are written to
// the devices file before the share starts, with tokens the test knows. Requests are built
// the way a browser on the share's own page sends them.

#include "lan_share/support/share_fixture.hpp"

#include <string>
#include <vector>

namespace yeru::lan_share::testing {

struct TestDevice {
  std::string id;
  std::string token;  // the cookie value
  std::string permission;
};

// "writer-1" ... with permission "write", "reader-1" ... with "read".
TestDevice writer(int n);
TestDevice reader(int n);

// Writes the devices file the next start loads.
void store_devices(const ShareFixture& share, const std::vector<TestDevice>& devices);

// "Cookie: yeru_lan=…\r\n"
std::string cookie_of(const TestDevice& device);

// The headers of the page's write calls: cookie, "x-yeru-request: 1", the share's own Origin
// and a JSON body type.
std::string write_headers(const ShareFixture& share, const TestDevice& device);

// One call on a new connection; a failed exchange fails the test and answers status 0.
HttpReply get(ShareFixture& share, const std::string& target, const TestDevice& device);
HttpReply send_json(ShareFixture& share, std::string_view method, const std::string& target, const TestDevice& device,
                    const Json& body);

// "<status> <body>", for tables of expected answers.
std::string brief(const HttpReply& reply);

}  // namespace yeru::lan_share::testing
