#include "framework/detail/hand_over.hpp"

#include "core/file_descriptor.hpp"
#include "core/io_error.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace yeru::framework::detail {

namespace {

using Clock = std::chrono::steady_clock;

// How long a second start waits for the first's answer once connected: the first answers
// within its message deadline, unless it is stuck.
constexpr auto answer_deadline = std::chrono::seconds(10);
constexpr std::size_t max_refusal_bytes = 4096;

// Waits for `events` on `fd` until `due`; false once it has passed.
bool wait_for(int fd, short events, Clock::time_point due) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    if (left < 0) return false;
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left + 1, 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && Clock::now() < due) continue;
    return ready > 0;
  }
}

// Sends all of `data` by `due`; answers 0, or the errno of the failure (ETIMEDOUT once `due`
// has passed).
int send_all(int fd, std::string_view data, Clock::time_point due) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, due)) return ETIMEDOUT;
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return 0;
}

// Appends what the stream holds until the peer closes its side, at most `limit` bytes in
// all; false when `due` passes first or more comes.
bool receive_until_end(int fd, std::string& data, std::size_t limit, Clock::time_point due) {
  char chunk[1024];
  for (;;) {
    if (!wait_for(fd, POLLIN, due)) return false;
    const ssize_t received = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (received <= 0) return true;
    if (data.size() + static_cast<std::size_t>(received) > limit) return false;
    data.append(chunk, static_cast<std::size_t>(received));
  }
}

// What is already there once this side has stopped waiting.
void receive_what_came(int fd, std::string& data, std::size_t limit) {
  char chunk[1024];
  for (;;) {
    const ssize_t received = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0 || data.size() + static_cast<std::size_t>(received) > limit) return;
    data.append(chunk, static_cast<std::size_t>(received));
  }
}

// A connection to the first instance, made without waiting on a full queue of connections;
// the errno of a failed attempt.
Result<FileDescriptor, int> connect_to(const sockaddr_un& address) {
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return errno;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return errno;
  return fd;
}

}  // namespace

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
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

// The second start's side. Its exit code must say exactly whether the first took it: the
// first acts only on a start whose "taken" answer it could deliver, and a start that stops
// waiting first shuts its socket, after which the first can deliver nothing more (the
// kernel decides which came first under one lock); what was delivered before still counts.
HandOver hand_over(const sockaddr_un& address, std::string_view encoded) {
  auto fd = connect_to(address);
  if (!fd) {
    const int error = fd.error();
    // The first holds the lock but may not be listening yet (or any more), or not have taken
    // the connections queued ahead of this one.
    const bool knock_again = error == ENOENT || error == ECONNREFUSED || error == EAGAIN;
    return {knock_again ? HandOverEnd::not_listening : HandOverEnd::failed,
            format_text("another instance is running but does not answer: {}", os_error_text(error))};
  }
  if (!peer_is_this_user(fd->get())) return {HandOverEnd::failed, "the running instance belongs to another user"};
  const auto due = Clock::now() + answer_deadline;
  const int send_error = send_all(fd->get(), encoded, due);
  ::shutdown(fd->get(), SHUT_WR);
  std::string answer;
  const bool complete = receive_until_end(fd->get(), answer, max_refusal_bytes, due);
  if (!complete) {
    ::shutdown(fd->get(), SHUT_RDWR);
    receive_what_came(fd->get(), answer, max_refusal_bytes);
  }
  if (answer == taken_answer) return {HandOverEnd::taken};
  if (!answer.empty()) return {HandOverEnd::failed, format_text("the running instance refused it: {}", to_valid_utf8(answer))};
  if (send_error == ETIMEDOUT || !complete) return {HandOverEnd::failed, "the running instance did not take it in time"};
  // Closed without a word, before or after the whole message went: only an instance that is
  // ending does that.
  return {HandOverEnd::let_go, send_error != 0
                                   ? format_text("sending to the running instance: {}", os_error_text(send_error))
                                   : "the running instance closed the connection without taking it"};
}

}  // namespace yeru::framework::detail
