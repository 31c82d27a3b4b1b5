#include "framework/single_instance.hpp"

#include "core/file_descriptor.hpp"
#include "core/io_error.hpp"
#include "core/json.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace yeru::framework {

namespace {

namespace fs = std::filesystem;

// Messages are a command line and a folder; anything bigger is not a launch.
constexpr std::size_t max_message_bytes = 1024 * 1024;
constexpr int io_timeout_ms = 3000;
// How long a second start keeps knocking while the first is still starting up.
constexpr auto connect_patience = std::chrono::seconds(5);


Error os_failure(const std::string& what) { return Error{format_text("{}: {}", what, last_os_error_text())}; }

Status check_private_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return os_failure(folder.string());
  if (!S_ISDIR(info.st_mode)) return Error{format_text("{} is not a folder", folder.string())};
  if (info.st_uid != ::getuid()) return Error{format_text("{} belongs to another user", folder.string())};
  if ((info.st_mode & 077) != 0) return Error{format_text("{} is open to other users", folder.string())};
  return ok_status();
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return Error{format_text("{}: the socket path is too long", text)};
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

bool wait_for(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, io_timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT)) return false;
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the peer closes its side; none on a timeout, an error or too much data.
std::optional<std::string> receive_all(int fd) {
  std::string data;
  char chunk[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN)) return std::nullopt;
    const ssize_t received = ::recv(fd, chunk, sizeof chunk, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0) return std::nullopt;
    if (received == 0) return data;
    if (data.size() + static_cast<std::size_t>(received) > max_message_bytes) return std::nullopt;
    data.append(chunk, static_cast<std::size_t>(received));
  }
}

std::optional<LaunchMessage> parse_message(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto args = parsed->find("args");
  const auto cwd = parsed->find("cwd");
  if (args == parsed->end() || !args->is_array() || cwd == parsed->end() || !cwd->is_string()) return std::nullopt;
  LaunchMessage message;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    message.args.push_back(arg.get<std::string>());
  }
  message.cwd = cwd->get<std::string>();
  const auto token = parsed->find("activationToken");
  if (token != parsed->end() && token->is_string()) message.activation_token = token->get<std::string>();
  return message;
}

std::string encode_message(const LaunchMessage& message) {
  Json args = Json::array();
  // JSON carries text. An argument that is not UTF-8 could only arrive altered (U+FFFD), and
  // an altered path names another file, so it is left out; the program path is only a name.
  for (std::size_t i = 0; i < message.args.size(); ++i) {
    if (i == 0 || is_valid_utf8(message.args[i])) {
      args.push_back(to_valid_utf8(message.args[i]));
    } else {
      std::fprintf(stderr, "[yeru] second start: argument %zu is not UTF-8 text and is skipped\n", i);
    }
  }
  Json encoded{{"args", std::move(args)}, {"cwd", to_valid_utf8(message.cwd)}};
  if (!message.activation_token.empty()) encoded["activationToken"] = to_valid_utf8(message.activation_token);
  return dump_json(encoded);
}

Status hand_over(const fs::path& socket_path, const LaunchMessage& message) {
  const sockaddr_un address = TRY(socket_address(socket_path));
  const auto give_up = std::chrono::steady_clock::now() + connect_patience;
  for (;;) {
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return os_failure("socket");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      if (!peer_is_this_user(fd.get())) return Error{"the running instance belongs to another user"};
      if (!send_all(fd.get(), encode_message(message))) return os_failure("sending to the running instance");
      ::shutdown(fd.get(), SHUT_WR);
      // The first instance closes once it has the message; waiting for that keeps this
      // process alive until the hand-over is complete.
      (void)receive_all(fd.get());
      return ok_status();
    }
    const int error = errno;
    // The first instance holds the lock but may not be listening yet.
    if ((error != ENOENT && error != ECONNREFUSED) || std::chrono::steady_clock::now() >= give_up) {
      return Error{format_text("another instance is running but does not answer: {}", os_error_text(error))};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

struct SingleInstance::State {
  FileDescriptor lock;
  FileDescriptor listener;
  fs::path socket_path;
  std::atomic<bool> stopping{false};
  std::thread thread;

  void serve(const SecondStartHandler& handler) {
    while (!stopping.load()) {
      FileDescriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) {
        if (stopping.load()) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        std::fprintf(stderr, "[yeru] single instance: %s\n", last_os_error_text().c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      if (!peer_is_this_user(connection.get())) continue;  // another user's process: not ours to obey
      const auto text = receive_all(connection.get());
      const auto message = text ? parse_message(*text) : std::nullopt;
      if (!message) {
        std::fputs("[yeru] single instance: ignored an unreadable launch message\n", stderr);
        continue;
      }
      connection.reset();  // tells the second start that it may end
      try {
        handler(*message);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[yeru] second-start handler failed: %s\n", e.what());
      }
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : m_state(std::move(state)) {}

SingleInstance::~SingleInstance() {
  if (!m_state) return;  // released
  m_state->stopping.store(true);
  if (m_state->listener) ::shutdown(m_state->listener.get(), SHUT_RDWR);
  if (m_state->thread.joinable()) m_state->thread.join();
  ::unlink(m_state->socket_path.c_str());
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const SingleInstanceOptions& options,
                                                            const LaunchMessage& this_start) {
  TRY(check_private_folder(options.folder));
  const fs::path lock_path = options.folder / (options.identifier + ".lock");
  const fs::path socket_path = options.folder / (options.identifier + ".sock");

  FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return os_failure(lock_path.string());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return os_failure(lock_path.string());
    TRY(hand_over(socket_path, this_start));
    return std::unique_ptr<SingleInstance>();
  }

  // We hold the lock: a socket file left here belongs to an instance that has ended.
  ::unlink(socket_path.c_str());
  const sockaddr_un address = TRY(socket_address(socket_path));
  FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return os_failure("socket");
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return os_failure(socket_path.string());
  }
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listener.get(), 8) != 0) return os_failure(socket_path.string());

  auto state = std::make_unique<State>();
  state->lock = std::move(lock);
  state->listener = std::move(listener);
  state->socket_path = socket_path;
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

ClaimedInstance SingleInstance::release() {
  auto state = std::move(m_state);
  return ClaimedInstance{.lock_fd = state->lock.release(),
                         .listener_fd = state->listener.release(),
                         .socket_path = std::move(state->socket_path)};
}

std::unique_ptr<SingleInstance> SingleInstance::adopt(ClaimedInstance claimed) {
  auto state = std::make_unique<State>();
  state->lock.reset(claimed.lock_fd);
  state->listener.reset(claimed.listener_fd);
  state->socket_path = std::move(claimed.socket_path);
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

void SingleInstance::listen(SecondStartHandler handler) {
  m_state->thread = std::thread([state = m_state.get(), handler = std::move(handler)] { state->serve(handler); });
}

}  // namespace yeru::framework
