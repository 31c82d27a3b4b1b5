#pragma once
// A small HTTP/1.1 client for tests: raw request text in, parsed answer out, over a socket
// bound to a chosen loopback source address (so per-address rate limits stay apart). Every
// read and write has a deadline.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::lan_share::testing {

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;

  // The first value of a header, if present.
  std::optional<std::string> header(std::string_view lower_name) const;
};

// One connection; requests and answers in sequence.
class TestConnection {
 public:
  TestConnection(const std::string& server, std::uint16_t port, const std::string& source = "127.0.0.1");
  ~TestConnection();
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  bool connected() const;
  // Sends bytes as they are; false when the peer is gone.
  bool send(std::string_view bytes);
  // The next answer; none when the connection closed or the deadline passed first. An answer
  // to HEAD carries no body.
  std::optional<HttpReply> read_reply(bool head = false);
  // True when the server closed the connection (reads end) within the deadline.
  bool wait_closed();
  // Whether any answer byte has arrived and waits to be read; reads nothing.
  bool has_unread_bytes() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// "GET /pair HTTP/1.1\r\nHost: {host}\r\n{extra}\r\n" plus body with its length.
std::string make_request(std::string_view method, std::string_view target, std::string_view host,
                         std::string_view extra_headers = {}, std::string_view body = {});

// One request on a new connection.
std::optional<HttpReply> exchange(const std::string& server, std::uint16_t port, const std::string& request,
                                  const std::string& source = "127.0.0.1", bool head = false);

}  // namespace yeru::lan_share::testing
