#include "framework/single_instance.hpp"

#include "core/file_descriptor.hpp"
#include "core/io_error.hpp"
#include "core/mapped_buffer.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"
#include "framework/detail/hand_over.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <string_view>
#include <thread>
#include <vector>

namespace yeru::framework {

namespace {

namespace fs = std::filesystem;
using detail::HandOver;
using detail::hand_over;
using detail::HandOverEnd;
using detail::peer_is_this_user;
using detail::socket_address;
using detail::taken_answer;
using Clock = std::chrono::steady_clock;

// Messages are a command line and a folder. The kernel lets a command line (with the
// environment) take at most 6 MiB, which JSON's escapes could make six times larger: a bound
// well above that only stops a peer that would send without end.
constexpr std::size_t max_message_bytes = 64 * 1024 * 1024;
// What the first instance holds of all the messages it is reading at once: a few real starts
// of the largest size. Past it, the message idle longest is dropped.
constexpr std::size_t max_held_bytes = 2 * max_message_bytes;
// Starts waiting to be read at once; past it, the one idle longest is let go. A real start
// sends its whole message as soon as it is connected, so while it sends it is never the one
// idle longest, however long its message takes.
constexpr std::size_t max_waiting_starts = 64;
// A real start's message comes in at once, whatever its size; a peer that takes longer is
// let go, so it cannot hold a place for long.
constexpr auto message_deadline = std::chrono::seconds(5);
// What one message may take of a turn of the first instance's loop before the others read.
constexpr std::size_t max_bytes_per_turn = 4 * 1024 * 1024;
// How long a second start keeps knocking while the first is still starting up.
constexpr auto connect_patience = std::chrono::seconds(5);
// How long a start that an ending first let go waits for it to be gone.
constexpr auto end_patience = std::chrono::seconds(10);

Error os_failure(const std::string& what) { return Error{format_text("{}: {}", what, last_os_error_text())}; }

Status check_private_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return os_failure(folder.string());
  if (!S_ISDIR(info.st_mode)) return Error{format_text("{} is not a folder", folder.string())};
  if (info.st_uid != ::getuid()) return Error{format_text("{} belongs to another user", folder.string())};
  if ((info.st_mode & 077) != 0) return Error{format_text("{} is open to other users", folder.string())};
  return ok_status();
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
  // Room for every start of a burst (a file manager opening many notes at once) while the
  // loop takes them.
  if (::listen(listener.get(), SOMAXCONN) != 0) return os_failure(socket_path.string());
  return listener;
}

// A start being read by the first instance.
struct WaitingStart {
  FileDescriptor connection;
  Clock::time_point due;          // its whole message must be in by then
  Clock::time_point last_active;  // when it connected or last sent something
  bool has_sent = false;          // bytes of it have come (read or waiting to be)
  MappedBuffer text;
};

// A start is sending while its message has begun and its last bytes are recent: it may have
// missed a turn or two of the loop (its process was not running), never a second.
constexpr auto sending_window = std::chrono::seconds(1);
bool is_sending(const WaitingStart& start, Clock::time_point now) {
  return start.has_sent && now - start.last_active < sending_window;
}

// The start idle longest among those `eligible` allows; none when it allows none.
template <class Eligible>
WaitingStart* idle_longest(std::list<WaitingStart>& waiting, Eligible eligible) {
  WaitingStart* found = nullptr;
  for (auto& start : waiting) {
    if (start.connection && eligible(start) && (found == nullptr || start.last_active < found->last_active)) {
      found = &start;
    }
  }
  return found;
}

}  // namespace

// The first instance reads every waiting start at once in one loop, so a peer that sends
// slowly or not at all holds up nobody: each message has a deadline of its own, and the
// number of waiting starts and the bytes they hold are bounded, the start idle longest going
// first when a bound is reached (for room, never one that is sending).
struct SingleInstance::State {
  FileDescriptor lock;
  FileDescriptor listener;
  FileDescriptor wake;  // an eventfd that ends the loop
  fs::path socket_path;
  std::atomic<bool> stopping{false};
  std::thread thread;
  std::list<WaitingStart> waiting;  // in the order they connected
  std::size_t held_bytes = 0;

  void serve(const SecondStartHandler& handler) {
    std::vector<pollfd> entries;
    std::vector<WaitingStart*> polled;
    while (!stopping.load()) {
      entries.assign({pollfd{wake.get(), POLLIN, 0}, pollfd{listener.get(), POLLIN, 0}});
      polled.clear();
      for (auto& start : waiting) {
        entries.push_back(pollfd{start.connection.get(), POLLIN, 0});
        polled.push_back(&start);
      }
      const int ready = ::poll(entries.data(), entries.size(), poll_timeout_ms());
      if (stopping.load()) return;
      if (ready < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "[yeru] single instance: %s\n", last_os_error_text().c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (entries[i + 2].revents != 0 && polled[i]->connection) read_from(*polled[i], handler);
      }
      let_overdue_go();
      std::erase_if(waiting, [](const WaitingStart& start) { return !start.connection; });
      if (entries[1].revents != 0) accept_new();
    }
  }

  int poll_timeout_ms() const {
    if (waiting.empty()) return -1;
    auto first_due = waiting.front().due;
    for (const auto& start : waiting) first_due = std::min(first_due, start.due);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first_due - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
  }

  // Takes the queued connections, at most as many as may wait in one go: the ones taken
  // before are read before more can push them out. Past the bound, the start idle longest
  // that is not sending goes; the connection just taken is one such, so there is always one.
  void accept_new() {
    for (std::size_t taken = 0; taken < max_waiting_starts; ++taken) {
      FileDescriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || stopping.load()) return;
        // Out of descriptors, say: the loop tries again after a pause.
        std::fprintf(stderr, "[yeru] single instance: %s\n", last_os_error_text().c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
      }
      if (!peer_is_this_user(connection.get())) continue;  // another user's process: not ours to obey
      const auto now = Clock::now();
      waiting.push_back(WaitingStart{std::move(connection), now + message_deadline, now, false, {}});
      if (waiting.size() > max_waiting_starts) {
        if (auto* idle = idle_longest_not_sending(now)) refuse(*idle, "too many starts are waiting", Logged::no);
        std::erase_if(waiting, [](const WaitingStart& start) { return !start.connection; });
      }
    }
  }

  // The start to let go for room. One whose bytes wait unread is sending (a real start
  // writes as soon as it is connected, maybe before its first turn): it counts as active now.
  WaitingStart* idle_longest_not_sending(Clock::time_point now) {
    for (std::size_t looked = 0; looked < waiting.size(); ++looked) {
      WaitingStart* idle = idle_longest(waiting, [&](const WaitingStart& start) { return !is_sending(start, now); });
      int unread = 0;
      if (idle == nullptr || ::ioctl(idle->connection.get(), FIONREAD, &unread) != 0 || unread == 0) return idle;
      idle->last_active = now;
      idle->has_sent = true;
    }
    // Every one is sending: the one idle longest all the same.
    return idle_longest(waiting, [](const WaitingStart&) { return true; });
  }

  // Reads what has come of one start's message; a whole message is answered and acted on.
  void read_from(WaitingStart& start, const SecondStartHandler& handler) {
    std::size_t this_turn = 0;
    while (this_turn < max_bytes_per_turn) {
      if (!start.text.reserve(64 * 1024)) return refuse(start, "reading the launch message: out of memory");
      const std::size_t room = std::min(start.text.free_bytes(), max_message_bytes + 1 - start.text.size());
      const ssize_t received = ::recv(start.connection.get(), start.text.free_space(), room, MSG_DONTWAIT);
      if (received < 0 && errno == EINTR) continue;
      if (received < 0 && errno == EAGAIN) return;
      if (received < 0) return forget(start);  // the peer went away
      if (received == 0) return finish(start, handler);
      start.text.commit(static_cast<std::size_t>(received));
      start.last_active = Clock::now();
      start.has_sent = true;
      held_bytes += static_cast<std::size_t>(received);
      this_turn += static_cast<std::size_t>(received);
      if (start.text.size() > max_message_bytes) {
        return refuse(start, format_text("reading the launch message: more than {} bytes", max_message_bytes));
      }
      keep_held_bytes_bounded(start);
    }
  }

  // The message is whole: read, it goes to the handler, which takes the start or lets it go.
  void finish(WaitingStart& start, const SecondStartHandler& handler) {
    auto message = read_launch_message(start.text.view());
    release_text(start);
    if (!message) return refuse(start, message.error());
    try {
      handler(SecondStart(std::move(start.connection), std::move(*message)));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[yeru] second-start handler failed: %s\n", e.what());
    }
    start.connection.reset();
  }

  void let_overdue_go() {
    const auto now = Clock::now();
    for (auto& start : waiting) {
      if (start.connection && start.due <= now) refuse(start, "reading the launch message: it did not come in time");
    }
  }

  // Drops the messages idle longest that hold bytes until all of them fit the bound again;
  // `reading` itself stays (one message alone is within it).
  void keep_held_bytes_bounded(const WaitingStart& reading) {
    while (held_bytes > max_held_bytes) {
      WaitingStart* idle = idle_longest(waiting, [&](const WaitingStart& start) {
        return &start != &reading && start.text.size() > 0;
      });
      if (idle == nullptr) return;
      refuse(*idle, "reading the launch message: too many bytes of starts are waiting");
    }
  }

  enum class Logged { no, yes };
  // Tells the peer why, as far as it will take it without waiting, and lets it go.
  void refuse(WaitingStart& start, const std::string& reason, Logged logged = Logged::yes) {
    if (logged == Logged::yes) std::fprintf(stderr, "[yeru] single instance: ignored a launch message (%s)\n", reason.c_str());
    (void)::send(start.connection.get(), reason.data(), reason.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    forget(start);
  }
  void forget(WaitingStart& start) {
    release_text(start);
    start.connection.reset();
  }
  void release_text(WaitingStart& start) {
    held_bytes -= start.text.size();
    start.text.release();
  }
};

bool SecondStart::take() {
  const bool told = m_connection && ::send(m_connection.get(), taken_answer.data(), taken_answer.size(),
                                           MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(taken_answer.size());
  m_connection.reset();
  if (!told) {
    std::fprintf(stderr, "[yeru] single instance: a start stopped waiting before it was taken; nothing is done for it\n");
  }
  return told;
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : m_state(std::move(state)) {}

SingleInstance::~SingleInstance() {
  if (!m_state) return;  // released
  m_state->stopping.store(true);
  if (m_state->wake) (void)::eventfd_write(m_state->wake.get(), 1);
  if (m_state->thread.joinable()) m_state->thread.join();
  ::unlink(m_state->socket_path.c_str());
}

Result<std::unique_ptr<SingleInstance>, ClaimError> SingleInstance::claim(const SingleInstanceOptions& options,
                                                                        const LaunchMessage& this_start) {
  const auto unclaimable = [](Error error) { return ClaimError{ClaimFailure::unclaimable, std::move(error.text)}; };
  if (auto checked = check_private_folder(options.folder); !checked) return unclaimable(std::move(checked).take_error());
  const fs::path lock_path = options.folder / (options.identifier + ".lock");
  const fs::path socket_path = options.folder / (options.identifier + ".sock");

  auto address = socket_address(socket_path);
  if (!address) return unclaimable(std::move(address).take_error());
  // A first that does not listen (yet) is knocked on until the patience runs out. One that
  // let this start go is ending: the start tries again, to claim the instance once it is
  // gone or to be handed to the start that claimed it first, until the end's patience runs
  // out.
  auto knock_until = Clock::now() + connect_patience;
  std::optional<Clock::time_point> ended_by;
  std::optional<FileDescriptor> lock;
  std::optional<std::string> encoded;
  for (;;) {
    auto taken = take_lock(lock_path);
    if (!taken) return unclaimable(std::move(taken).take_error());
    if (*taken) {
      lock = std::move(**taken);
      break;
    }
    if (!encoded) encoded = encode_launch_message(this_start);
    const HandOver handed = hand_over(*address, *encoded);
    const auto now = Clock::now();
    if (handed.end == HandOverEnd::taken) return std::unique_ptr<SingleInstance>();
    if (handed.end == HandOverEnd::let_go) {
      if (!ended_by) ended_by = now + end_patience;
      knock_until = now + connect_patience;
    }
    if (handed.end == HandOverEnd::failed || (handed.end == HandOverEnd::not_listening && now >= knock_until)) {
      return ClaimError{ClaimFailure::hand_over_failed, handed.reason};
    }
    if (ended_by && now >= *ended_by) {
      return ClaimError{ClaimFailure::hand_over_failed, "the running instance let this start go but has not ended"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto listener = listen_at(socket_path);
  if (!listener) return unclaimable(std::move(listener).take_error());

  auto state = std::make_unique<State>();
  state->lock = std::move(*lock);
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
  m_state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!m_state->wake) {
    std::fprintf(stderr, "[yeru] single instance: %s\n", last_os_error_text().c_str());
    return;
  }
  // The loop must never wait on one socket while others are ready.
  ::fcntl(m_state->listener.get(), F_SETFL, ::fcntl(m_state->listener.get(), F_GETFL) | O_NONBLOCK);
  m_state->thread = std::thread([state = m_state.get(), handler = std::move(handler)] { state->serve(handler); });
}

}  // namespace yeru::framework
