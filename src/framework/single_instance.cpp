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

// Messages are a command line and a folder. The kernel lets a command line (with the
// environment) take at most 6 MiB, which JSON's escapes could make six times larger: a bound
// well above that only stops a peer that would send without end.
constexpr std::size_t max_message_bytes = 64 * 1024 * 1024;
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

// Reads the stream until the peer closes its side, keeping at most `limit` bytes; the
// reason on a timeout, an error or more data than that.
Result<std::string> receive_all(int fd, std::size_t limit) {
  std::string data;
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    if (!wait_for(fd, POLLIN)) return Error{"no data came in time"};
    const ssize_t received = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0) return os_failure("receiving");
    if (received == 0) return data;
    if (data.size() + static_cast<std::size_t>(received) > limit) {
      return Error{format_text("more than {} bytes", limit)};
    }
    data.append(chunk.data(), static_cast<std::size_t>(received));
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

// The first instance answers nothing when it took the message, and a line saying why when
// it could not read it.
constexpr std::size_t max_refusal_bytes = 4096;

Status hand_over(const fs::path& socket_path, const LaunchMessage& message) {
  const sockaddr_un address = TRY(socket_address(socket_path));
  const auto give_up = std::chrono::steady_clock::now() + connect_patience;
  for (;;) {
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return os_failure("socket");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      if (!peer_is_this_user(fd.get())) return Error{"the running instance belongs to another user"};
      const bool sent = send_all(fd.get(), encode_message(message));
      const int send_error = errno;
      ::shutdown(fd.get(), SHUT_WR);
      // The first instance closes once it has the message; waiting for that keeps this
      // process alive until the hand-over is complete. A refusal says why (also when it
      // stopped reading before the end).
      const auto answer = receive_all(fd.get(), max_refusal_bytes);
      if (answer && !answer->empty()) return Error{format_text("the running instance refused it: {}", to_valid_utf8(*answer))};
      if (!sent) return Error{format_text("sending to the running instance: {}", os_error_text(send_error))};
      if (!answer) return Error{format_text("the running instance did not confirm it: {}", answer.error())};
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

// The lock file, held by this start; none when another process holds it.
Result<std::optional<FileDescriptor>> take_lock(const fs::path& lock_path) {
  FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return os_failure(lock_path.string());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<FileDescriptor>(std::move(lock));
  if (errno != EWOULDBLOCK) return os_failure(lock_path.string());
  return std::optional<FileDescriptor>();
}

// The listening socket of the instance that holds the lock.
Result<FileDescriptor> listen_at(const fs::path& socket_path) {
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
  return listener;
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
      const auto text = receive_all(connection.get(), max_message_bytes);
      const auto message = text ? parse_message(*text) : std::nullopt;
      if (!message) {
        const std::string reason = text ? "the launch message is not readable" : "reading the launch message: " + text.error();
        std::fprintf(stderr, "[yeru] single instance: ignored a launch message (%s)\n", reason.c_str());
        (void)send_all(connection.get(), reason);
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

Result<std::unique_ptr<SingleInstance>, ClaimError> SingleInstance::claim(const SingleInstanceOptions& options,
                                                                        const LaunchMessage& this_start) {
  const auto unclaimable = [](Error error) { return ClaimError{ClaimFailure::unclaimable, std::move(error.text)}; };
  if (auto checked = check_private_folder(options.folder); !checked) return unclaimable(std::move(checked).take_error());
  const fs::path lock_path = options.folder / (options.identifier + ".lock");
  const fs::path socket_path = options.folder / (options.identifier + ".sock");

  auto lock = take_lock(lock_path);
  if (!lock) return unclaimable(std::move(lock).take_error());
  if (!*lock) {
    if (auto handed = hand_over(socket_path, this_start); !handed) {
      return ClaimError{ClaimFailure::hand_over_failed, handed.error()};
    }
    return std::unique_ptr<SingleInstance>();
  }
  auto listener = listen_at(socket_path);
  if (!listener) return unclaimable(std::move(listener).take_error());

  auto state = std::make_unique<State>();
  state->lock = std::move(**lock);
  state->listener = std::move(*listener);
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
