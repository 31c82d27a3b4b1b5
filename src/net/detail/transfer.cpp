#include "net/detail/transfer.hpp"

#include "config/url/web_url.hpp"
#include "core/ascii.hpp"
#include "core/text_format.hpp"
#include "net/request_url.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

namespace yeru::net::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A redirect response's body is thrown away; past this much the hop is cut short.
constexpr std::uint64_t redirect_body_limit = 64 * 1024;
// All the header lines of one hop together (libcurl refuses a single line over 100 KiB
// itself). Browsers take about as much.
constexpr std::uint64_t head_limit = 256 * 1024;
// A hop whose connection turns out to hold stray bytes starts over this many times at most
// (the last times on a connection of its own).
constexpr unsigned stale_restart_limit = 3;

NetError net_error(FailureKind kind, std::string text) { return NetError{kind, std::move(text)}; }

NetError head_too_large() { return NetError{FailureKind::head_too_large, "response header too large"}; }

bool is_loopback(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

// Whether a byte waits on the socket, unread: on a connection between two exchanges, the
// rest of an answer that was longer than it said, or a reply to nothing.
bool has_unread_bytes(curl_socket_t socket) {
  char byte = 0;
  return socket != CURL_SOCKET_BAD && ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// The same for bytes the TLS layer has already decrypted and holds.
bool tls_has_unread_bytes(CURL* easy) {
  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr) return false;
  if (session->backend != CURLSSLBACKEND_OPENSSL || session->internals == nullptr) return false;
  return ::SSL_pending(static_cast<SSL*>(session->internals)) > 0;
}

// Whether the connection the handle is on negotiated HTTP/2 (its exchanges run side by side).
// libcurl speaks HTTP/2 only over TLS, chosen by ALPN; a TLS layer that cannot be asked may
// have chosen it.
bool speaks_http2(CURL* easy) {
  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr ||
      session->backend == CURLSSLBACKEND_NONE) {
    return false;
  }
  if (session->backend != CURLSSLBACKEND_OPENSSL) return true;
  if (session->internals == nullptr) return false;
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  ::SSL_get0_alpn_selected(static_cast<SSL*>(session->internals), &protocol, &length);
  return length == 2 && protocol[0] == 'h' && protocol[1] == '2';
}

// The host as libcurl and the test network name it: without IPv6 brackets.
std::string bare_host(const config::WebUrl& url) {
  const std::string& host = url.host();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool scheme_allowed(std::string_view scheme, Protocols protocols) {
  return scheme == "https" || (scheme == "http" && protocols == Protocols::http_and_https);
}

const char* protocol_list(Protocols protocols) { return protocols == Protocols::https_only ? "https" : "http,https"; }

bool has_control_characters(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code error;
  (void)boost::asio::ip::make_address(host, error);
  return !error;
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace

Transfer::Transfer(RequestId id, Request request, Completion done, std::shared_ptr<const TestNetwork> test_network,
                   std::string user_agent)
    : m_id(id),
      m_request(std::move(request)),
      m_done(std::move(done)),
      m_test_network(std::move(test_network)),
      m_user_agent(std::move(user_agent)),
      m_deadline(Clock::now() + m_request.total_timeout),
      m_url(m_request.url),
      m_method(m_request.method),
      m_headers(m_request.headers),
      m_body(std::move(m_request.body)),
      m_address_policy(m_request.address_policy) {}

Transfer::~Transfer() {
  if (m_easy != nullptr) curl_easy_cleanup(m_easy);
  curl_slist_free_all(m_header_list);
  curl_slist_free_all(m_connect_to);
}

void Transfer::lend_easy(CURL* easy, CURLSH* share, SocketRegistry* sockets) {
  if (m_easy != nullptr) curl_easy_cleanup(m_easy);
  m_easy = easy;
  m_share = share;
  m_sockets = sockets;
  m_easy_used = false;
}

CURL* Transfer::return_easy() {
  CURL* easy = std::exchange(m_easy, nullptr);
  if (easy != nullptr && m_easy_used) curl_easy_reset(easy);
  return easy;
}

// libcurl is never given a URL text our parser did not write: the host it connects to is
// the host every check judged.
Result<void, NetError> Transfer::prepare_hop() {
  if (!scheme_allowed(m_url.scheme(), m_request.protocols)) {
    return net_error(FailureKind::invalid_request, format_text("URL scheme not allowed: {}", m_url.scheme()));
  }
  const std::string host = bare_host(m_url);
  const std::string sent_url = m_url.serialize_without_fragment();
  if (m_method.empty() || has_control_characters(m_method) || m_method.find(' ') != std::string::npos) {
    return net_error(FailureKind::invalid_request, "invalid request method");
  }
  for (const auto& header : m_headers) {
    if (header.name.empty() || has_control_characters(header.name) || has_control_characters(header.value) ||
        header.name.find(':') != std::string::npos) {
      return net_error(FailureKind::invalid_request, format_text("invalid request header: {}", header.name));
    }
  }
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
  if (remaining.count() <= 0) return net_error(FailureKind::timeout, "the request timed out");

  // A test network answers for the names it pins and knows no other name.
  curl_slist_free_all(std::exchange(m_connect_to, nullptr));
  if (m_test_network && !is_ip_literal(host)) {
    const PinnedHost* pin = m_test_network->find_host(host);
    if (pin == nullptr) return net_error(FailureKind::unresolved_host, format_text("Could not resolve host: {}", host));
    const std::string port = pin->port ? std::to_string(*pin->port) : std::string();
    m_connect_to = curl_slist_append(nullptr, format_text("{}::{}:{}", host, pin->address.to_string(), port).c_str());
  }

  curl_slist_free_all(std::exchange(m_header_list, nullptr));
  bool has_content_type = false;
  for (const auto& header : m_headers) {
    has_content_type = has_content_type || equals_ignoring_case(header.name, "content-type");
    // "Name;" is libcurl's way of sending a header with an empty value.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    m_header_list = curl_slist_append(m_header_list, line.c_str());
  }
  // libcurl would add a form content type to every body and wait for 100-continue on large
  // ones; the caller says what the body is.
  if (!m_body.empty() && !has_content_type) m_header_list = curl_slist_append(m_header_list, "Content-Type:");
  m_header_list = curl_slist_append(m_header_list, "Expect:");

  if (m_easy == nullptr) {
    m_easy = curl_easy_init();
  } else if (m_easy_used) {
    curl_easy_reset(m_easy);
  }
  if (m_easy == nullptr) return net_error(FailureKind::transfer, "cannot create a transfer");
  m_easy_used = true;
  m_error_buffer[0] = '\0';
  m_status = 0;
  m_response_headers.clear();
  m_head_done = false;
  m_head_bytes = 0;
  m_redirecting = false;
  m_stale_connection = false;
  m_body_bytes = 0;
  m_collected.clear();
  m_failure.reset();

  CURL* easy = m_easy;
  curl_easy_setopt(easy, CURLOPT_URL, sent_url.c_str());
  // Our parser has resolved every dot segment already; libcurl sends the path as it is.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocol_list(m_request.protocols));
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocol_list(m_request.protocols));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  if (m_share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_error_buffer);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, m_user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_header_list);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(m_request.receive_buffer_bytes));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(remaining, m_request.connect_timeout).count()));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  if (m_sockets != nullptr) {
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &SocketRegistry::close_socket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, m_sockets);
  }
  if (m_stale_restarts > 1) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  if (m_connect_to != nullptr) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, m_connect_to);
  if (m_test_network && !m_test_network->ca_pem.empty()) {
    curl_blob ca{const_cast<char*>(m_test_network->ca_pem.data()), m_test_network->ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
  }

  if (m_method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (m_method != "GET" || !m_body.empty()) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m_method.c_str());
  }
  if (!m_body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_body.data());
  }
  return {};
}

// ---- callbacks (network thread) -----------------------------------------------------------

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->take_header_line(std::string_view(data, size * count));
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->take_body(std::string_view(data, size * count));
}

curl_socket_t Transfer::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(self);
  boost::asio::ip::address peer;
  if (address->family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    peer = boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
  } else if (address->family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    boost::asio::ip::address_v6::bytes_type bytes;
    std::copy_n(in6->sin6_addr.s6_addr, bytes.size(), bytes.begin());
    peer = boost::asio::ip::address_v6(bytes);
  } else {
    transfer->m_failure = net_error(FailureKind::refused_address, "unsupported address family");
    return CURL_SOCKET_BAD;
  }
  // Refused before a single packet goes to the peer.
  if (!transfer->peer_allowed(peer)) return CURL_SOCKET_BAD;
  const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket != CURL_SOCKET_BAD && transfer->m_sockets != nullptr) transfer->m_sockets->add(socket);
  return socket;
}

// Runs for new and reused connections alike, with the address actually connected to, before
// the request goes out.
int Transfer::on_connected(void* self, char* peer_ip, char* local_ip, int peer_port, int local_port) {
  auto* transfer = static_cast<Transfer*>(self);
  boost::system::error_code error;
  const auto peer = boost::asio::ip::make_address(peer_ip, error);
  if (error) {
    transfer->m_failure = net_error(FailureKind::refused_address, format_text("unreadable peer address {}", peer_ip));
    return CURL_PREREQFUNC_ABORT;
  }
  if (!transfer->peer_allowed(peer)) return CURL_PREREQFUNC_ABORT;
  return transfer->connection_is_clean(peer_ip, peer_port, local_ip, local_port) ? CURL_PREREQFUNC_OK
                                                                                  : CURL_PREREQFUNC_ABORT;
}

bool Transfer::peer_allowed(const boost::asio::ip::address& address) {
  const bool test_public = m_test_network && m_test_network->counts_as_public(address);
  const bool metadata = is_metadata_address(address) || (m_test_network && m_test_network->counts_as_metadata(address));
  std::optional<std::string> refusal;
  if (m_address_policy == AddressPolicy::not_metadata && metadata) {
    refusal = format_text("the address {} is a cloud metadata address", address.to_string());
  } else if (m_address_policy == AddressPolicy::public_only && (metadata || !(is_public_address(address) || test_public))) {
    refusal = format_text("the address {} is not public", address.to_string());
  } else if (m_test_network && !is_loopback(address)) {
    refusal = format_text("the test network reaches loopback addresses only, not {}", address.to_string());
  }
  if (!refusal) return true;
  m_failure = net_error(FailureKind::refused_address, std::move(*refusal));
  return false;
}

// A connection libcurl keeps for the next request must hold nothing unread: bytes there were
// sent after an answer ended (more than its length announced) and would be read as the
// next answer. Such a connection is shut and the hop starts over on another. A connection
// that has carried no request yet is left alone (a TLS server may still be sending its
// session tickets).
bool Transfer::connection_is_clean(const char* peer_ip, int peer_port, const char* local_ip, int local_port) {
  if (m_sockets == nullptr) return true;
  const curl_socket_t socket = m_sockets->reuse(local_ip, local_port, peer_ip, peer_port, m_id, speaks_http2(m_easy));
  if (socket == CURL_SOCKET_BAD) return true;
  if (!has_unread_bytes(socket) && !tls_has_unread_bytes(m_easy)) return true;
  ::shutdown(socket, SHUT_RDWR);
  m_stale_connection = true;
  return false;
}

void Transfer::exchange_ended(CURLcode code) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (code != CURLE_OK || m_sockets == nullptr || curl_easy_getinfo(m_easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD) {
    return;
  }
  long version = 0;
  curl_easy_getinfo(m_easy, CURLINFO_HTTP_VERSION, &version);
  const bool http1 = version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1;
  m_sockets->exchange_ended(socket, http1, m_id);
}

std::size_t Transfer::take_header_line(std::string_view line) {
  m_head_bytes += line.size();
  if (m_head_bytes > head_limit) {
    m_failure = head_too_large();
    return 0;
  }
  if (line.starts_with("HTTP/")) {
    // A new head (after an informational response, or the first one).
    m_status = 0;
    m_response_headers.clear();
    m_head_done = false;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      const auto code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), m_status);
    }
    return line.size();
  }
  const auto content = trim_spaces(line);
  if (content.empty()) return end_of_head() ? line.size() : 0;
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the previous header's value.
    if (!m_response_headers.empty()) m_response_headers.back().value += " " + std::string(content);
    return line.size();
  }
  const auto colon = content.find(':');
  if (colon == std::string_view::npos) return line.size();
  m_response_headers.push_back(
      Header{std::string(trim_spaces(content.substr(0, colon))), std::string(trim_spaces(content.substr(colon + 1)))});
  return line.size();
}

// False stops the transfer: the body announced is over the limit.
bool Transfer::end_of_head() {
  if (m_status >= 100 && m_status < 200) return true;  // the real head follows
  m_head_done = true;
  m_redirecting = m_request.max_redirects > 0 && is_redirect_status(m_status) &&
                  find_header(m_response_headers, "location").has_value();
  if (m_redirecting) return true;
  if (m_request.head_check) {
    if (auto accepted = m_request.head_check(m_status, m_response_headers); !accepted) {
      m_failure = net_error(FailureKind::head_refused, accepted.error());
      return false;
    }
  }
  if (m_method == "HEAD") return true;  // no body follows a HEAD's length
  if (const auto length = find_header(m_response_headers, "content-length")) {
    std::uint64_t announced = 0;
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), announced);
    if (error == std::errc::result_out_of_range ||
        (error == std::errc() && end == length->data() + length->size() && announced > m_request.max_body_bytes)) {
      m_failure = net_error(FailureKind::body_too_large,
                            format_text("the response body is larger than {} bytes", m_request.max_body_bytes));
      return false;
    }
  }
  return true;
}

std::size_t Transfer::take_body(std::string_view chunk) {
  m_body_bytes += chunk.size();
  if (m_redirecting) return m_body_bytes > redirect_body_limit ? 0 : chunk.size();
  if (m_body_bytes > m_request.max_body_bytes) {
    m_failure = net_error(FailureKind::body_too_large,
                          format_text("the response body is larger than {} bytes", m_request.max_body_bytes));
    return 0;
  }
  if (m_request.body_sink) {
    if (auto accepted = m_request.body_sink(chunk); !accepted) {
      m_failure = net_error(FailureKind::sink_failed, accepted.error());
      return 0;
    }
  } else {
    m_collected.append(chunk);
  }
  return chunk.size();
}

// ---- completion of a hop ------------------------------------------------------------------

std::string Transfer::peer_ip() const {
  char* ip = nullptr;
  if (curl_easy_getinfo(m_easy, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || ip == nullptr) return {};
  return ip;
}

NetError Transfer::wire_error(CURLcode code) const {
  // libcurl refuses a header line over its own limit this way.
  if (code == CURLE_OUT_OF_MEMORY && !m_head_done) return head_too_large();
  std::string text = m_error_buffer[0] != '\0' ? std::string(m_error_buffer) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return net_error(FailureKind::timeout, std::move(text));
    case CURLE_COULDNT_RESOLVE_HOST:
      return net_error(FailureKind::unresolved_host, std::move(text));
    case CURLE_COULDNT_CONNECT:
      return net_error(FailureKind::connect, std::move(text));
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return net_error(FailureKind::invalid_request, std::move(text));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return net_error(FailureKind::tls, std::move(text));
    case CURLE_FILESIZE_EXCEEDED:
      return net_error(FailureKind::body_too_large, std::move(text));
    default:
      return net_error(FailureKind::transfer, std::move(text));
  }
}

std::optional<NetResult> Transfer::finish_hop(CURLcode code) {
  if (m_stale_connection && !m_failure) {
    // Nothing was sent on the connection that was shut: the same hop starts over.
    if (++m_stale_restarts > stale_restart_limit) {
      return NetResult(net_error(FailureKind::transfer, "no clean connection to the server"));
    }
    if (auto again = prepare_hop(); !again) return NetResult(std::move(again).take_error());
    return std::nullopt;
  }
  if (m_failure) return NetResult(std::move(*m_failure));
  // A redirect's body may have been cut short on purpose; the hop still counts.
  if (m_redirecting && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
    if (auto next = set_up_redirect(); !next) return NetResult(std::move(next).take_error());
    return std::nullopt;
  }
  if (code != CURLE_OK) return NetResult(wire_error(code));
  long status = 0;
  curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
  Response response;
  response.status = static_cast<int>(status);
  response.headers = std::move(m_response_headers);
  response.body = std::move(m_collected);
  response.url = m_url.serialize();
  response.peer_address = peer_ip();
  return NetResult(std::move(response));
}

Result<void, NetError> Transfer::set_up_redirect() {
  if (m_redirects >= m_request.max_redirects) {
    return net_error(FailureKind::too_many_redirects, format_text("more than {} redirects", m_request.max_redirects));
  }
  // The Location is resolved against the current URL by our parser, as the URL Standard
  // resolves a reference; the check judges, and libcurl is given, our serialisation of it.
  const std::string location(*find_header(m_response_headers, "location"));
  if (const auto scheme = config::url_scheme(location); scheme && !scheme_allowed(*scheme, m_request.protocols)) {
    return net_error(FailureKind::redirect_refused, format_text("redirect to a {} URL is not allowed", *scheme));
  }
  auto target = read_url(location, &m_url);
  if (!target) return net_error(FailureKind::redirect_refused, target.error());
  if (!scheme_allowed(target->scheme(), m_request.protocols)) {
    return net_error(FailureKind::redirect_refused,
                     format_text("redirect to a {} URL is not allowed", target->scheme()));
  }
  RedirectHop hop{.status = m_status,
                  .from_url = m_url,
                  .to_url = std::move(target).value(),
                  .method = m_method,
                  .headers = m_headers,
                  .address_policy = m_address_policy};
  if ((m_status == 303 && m_method != "HEAD") || ((m_status == 301 || m_status == 302) && m_method == "POST")) {
    hop.method = "GET";
    hop.body_dropped = !m_body.empty();
    std::erase_if(hop.headers, [](const Header& header) {
      return equals_ignoring_case(header.name, "content-type") || equals_ignoring_case(header.name, "content-length");
    });
  }
  if (m_request.redirect_check) {
    if (auto allowed = m_request.redirect_check(hop); !allowed) {
      return net_error(FailureKind::redirect_refused, allowed.error());
    }
  }
  ++m_redirects;
  m_url = std::move(hop.to_url);
  m_method = std::move(hop.method);
  m_headers = std::move(hop.headers);
  m_address_policy = hop.address_policy;
  if (hop.body_dropped) m_body.clear();
  return prepare_hop();
}

}  // namespace yeru::net::detail
