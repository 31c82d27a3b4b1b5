#pragma once
// An HTTPS (or plain HTTP) server inside the test process, on a loopback address, whose
// answers the test scripts per path: status, headers, body framing (length, chunked, closed
// connection, or a length that lies), stalls before the head or in the middle of the body,
// and redirects. It records every request it read. It stops in its destructor.
//
//   HttpsServer server({.address = "127.0.0.2", .dns_names = {"download.test"}});
//   server.route("/tools/catalog.json", ScriptedReply{.body = catalog});
//   ... https://download.test:<server.port()>/tools/catalog.json with server.ca_pem() trusted

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yeru::testing {

struct ScriptedReply {
  enum class Framing { content_length, chunked, close_delimited };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string body = {};
  Framing framing = Framing::content_length;
  std::optional<std::uint64_t> declared_length = {};  // a Content-Length other than the body's size
  std::chrono::milliseconds stall_before_head{0};
  // After this many body bytes the server waits `stall` before the rest.
  std::optional<std::size_t> stall_after_bytes = {};
  std::chrono::milliseconds stall{0};
  std::size_t chunk_size = 16 * 1024;  // chunked framing only
};

ScriptedReply redirect_reply(int status, std::string location);

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of the first header of that name (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpsServer {
 public:
  struct Options {
    std::string address = "127.0.0.1";  // must be a loopback address
    std::vector<std::string> dns_names = {"localhost"};
    bool tls = true;
  };
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  explicit HttpsServer(Options options);
  HttpsServer() : HttpsServer(Options{}) {}
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Answers requests whose path (the target before "?") is `path`; unknown paths get 404.
  void route(const std::string& path, ScriptedReply reply);
  void route(const std::string& path, Handler handler);

  const std::string& address() const;
  std::uint16_t port() const;
  // The CA that signed the server's certificate, to trust in the client.
  const std::string& ca_pem() const;
  // "https://{host}:{port}{path}" (http without TLS).
  std::string url(std::string_view host, std::string_view path) const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count(std::string_view path) const;
  // Connections accepted so far.
  std::size_t connection_count() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace yeru::testing
