#include "net/detail/network_loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace yeru::net::detail {

namespace {

// Easy handles kept for reuse: enough for a busy burst, few enough to hold little memory.
constexpr std::size_t idle_easy_limit = 128;

NetError cancelled_error() { return NetError{FailureKind::cancelled, "the request was cancelled"}; }

}  // namespace

NetworkLoop::NetworkLoop(Deliver deliver, CURLSH* share)
    : m_deliver(std::move(deliver)),
      m_share(share),
      m_multi(curl_multi_init()),
      m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_ring(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, 256L);
  curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &NetworkLoop::on_socket);
  curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &NetworkLoop::on_timer);
  curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
  epoll_event ring{};
  ring.events = EPOLLIN;
  ring.data.fd = m_ring;
  ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_ring, &ring);
}

NetworkLoop::~NetworkLoop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  if (m_thread.joinable()) {
    wake();
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();  // a fault of the caller; better a leak than a deadlock
      return;
    }
    m_thread.join();
  } else {
    for (auto& transfer : m_incoming) complete_now(*transfer, cancelled_error());
  }
  for (CURL* easy : m_idle_easies) curl_easy_cleanup(easy);
  curl_multi_cleanup(m_multi);
  ::close(m_ring);
  ::close(m_epoll);
}

void NetworkLoop::wake() {
  const std::uint64_t one = 1;
  (void)!::write(m_ring, &one, sizeof one);
}

void NetworkLoop::start(std::unique_ptr<Transfer> transfer) {
  m_load.fetch_add(1, std::memory_order_relaxed);
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    if (!m_stopping) {
      // A queue that is not empty has had its wake-up sent already, and the loop takes the
      // whole queue at once: under load most requests need no wake-up of their own.
      wake = m_incoming.empty();
      m_incoming.push_back(std::move(transfer));
      if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    }
  }
  // Completed outside the lock: a completion may start the next request.
  if (transfer) {
    complete_now(*transfer, cancelled_error());
    return;
  }
  if (wake) this->wake();
}

void NetworkLoop::cancel(RequestId id) {
  {
    std::lock_guard lock(m_mutex);
    m_cancels.push_back(id);
  }
  wake();
}

// ---- the loop's thread ----

void NetworkLoop::run() {
  while (take_new_work()) {
    deliver_finished();
    wait_and_act();
    collect_finished();
  }
  for (auto& [id, transfer] : m_active) {
    curl_multi_remove_handle(m_multi, transfer->easy());
    complete(*transfer, cancelled_error());
  }
  m_active.clear();
  for (auto& transfer : m_incoming) complete(*transfer, cancelled_error());
  m_incoming.clear();
  deliver_finished();
}

// libcurl names a socket to wait on (or to forget, before it closes it).
int NetworkLoop::on_socket(CURL*, curl_socket_t socket, int what, void* self, void* socket_data) {
  auto& loop = *static_cast<NetworkLoop*>(self);
  const std::uint32_t events = (what & CURL_POLL_IN ? EPOLLIN : 0U) | (what & CURL_POLL_OUT ? EPOLLOUT : 0U);
  if (SocketRegistry::Watch* watch = loop.m_sockets.watch(socket)) {
    // A connection of ours: parked in the set between requests rather than taken out.
    watch->curl_watches = what != CURL_POLL_REMOVE;
    if (!watch->curl_watches || (watch->in_set && watch->events == events)) return 0;
    epoll_event event{};
    event.events = events;
    event.data.fd = socket;
    if (::epoll_ctl(loop.m_epoll, watch->in_set ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event) != 0 &&
        (errno == ENOENT || errno == EEXIST)) {
      ::epoll_ctl(loop.m_epoll, errno == ENOENT ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, socket, &event);
    }
    watch->in_set = true;
    watch->events = events;
    return 0;
  }
  // libcurl's own sockets (a name lookup's, say) go in and out of the set as it says.
  if (what == CURL_POLL_REMOVE) {
    ::epoll_ctl(loop.m_epoll, EPOLL_CTL_DEL, socket, nullptr);
    curl_multi_assign(loop.m_multi, socket, nullptr);
    return 0;
  }
  epoll_event event{};
  event.events = events;
  event.data.fd = socket;
  // libcurl keeps a pointer per socket for us: set once the socket is in the epoll set.
  const bool known = socket_data != nullptr;
  if (::epoll_ctl(loop.m_epoll, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event) != 0 && errno == ENOENT) {
    ::epoll_ctl(loop.m_epoll, EPOLL_CTL_ADD, socket, &event);  // a number reused behind libcurl's back
  }
  if (!known) curl_multi_assign(loop.m_multi, socket, &loop);
  return 0;
}

// libcurl's one timer: -1 stops it, 0 asks for a call at once.
int NetworkLoop::on_timer(CURLM*, long timeout_ms, void* self) {
  auto& loop = *static_cast<NetworkLoop*>(self);
  if (timeout_ms < 0) {
    loop.m_timer_due.reset();
  } else {
    loop.m_timer_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  return 0;
}

// Milliseconds until libcurl's timer is due, rounded up (epoll counts whole ones); -1 for none.
int NetworkLoop::timer_wait_ms() const {
  if (!m_timer_due) return -1;
  const auto left = *m_timer_due - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

void NetworkLoop::wait_and_act() {
  std::array<epoll_event, 64> events{};
  const int ready = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timer_wait_ms());
  int running = 0;
  for (int i = 0; i < ready; ++i) {
    const int fd = events[i].data.fd;
    if (fd == m_ring) {
      std::uint64_t rings = 0;
      (void)!::read(m_ring, &rings, sizeof rings);
      continue;
    }
    if (SocketRegistry::Watch* watch = m_sockets.watch(fd); watch != nullptr && !watch->curl_watches) {
      // A parked connection stirred (closed by the server, or bytes nobody asked for): it
      // leaves the set, and libcurl looks at it before it is used again.
      ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
      watch->in_set = false;
      continue;
    }
    const std::uint32_t flags = events[i].events;
    const int action = ((flags & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) != 0 ? CURL_CSELECT_IN : 0) |
                       ((flags & EPOLLOUT) != 0 ? CURL_CSELECT_OUT : 0) | ((flags & EPOLLERR) != 0 ? CURL_CSELECT_ERR : 0);
    curl_multi_socket_action(m_multi, fd, action, &running);
  }
  if (m_timer_due && std::chrono::steady_clock::now() >= *m_timer_due) {
    m_timer_due.reset();
    curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
  }
}

// Starts queued requests and drops cancelled ones; false once the loop is stopping.
bool NetworkLoop::take_new_work() {
  std::vector<std::unique_ptr<Transfer>> started;
  std::vector<RequestId> cancelled;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return false;
    started.swap(m_incoming);
    cancelled.swap(m_cancels);
  }
  for (auto& transfer : started) {
    if (std::find(cancelled.begin(), cancelled.end(), transfer->id()) != cancelled.end()) {
      complete(*transfer, cancelled_error());
      continue;
    }
    begin_hop(std::move(transfer));
  }
  for (const RequestId id : cancelled) {
    const auto found = m_active.find(id);
    if (found == m_active.end()) continue;
    auto transfer = std::move(found->second);
    m_active.erase(found);
    curl_multi_remove_handle(m_multi, transfer->easy());
    finish(std::move(transfer), cancelled_error());
  }
  return true;
}

CURL* NetworkLoop::pooled_easy() {
  if (m_idle_easies.empty()) return curl_easy_init();
  CURL* easy = m_idle_easies.back();
  m_idle_easies.pop_back();
  return easy;
}

void NetworkLoop::begin_hop(std::unique_ptr<Transfer> transfer) {
  transfer->lend_easy(pooled_easy(), m_share, &m_sockets);
  if (auto prepared = transfer->prepare_hop(); !prepared) {
    finish(std::move(transfer), NetResult(std::move(prepared).take_error()));
    return;
  }
  add_to_multi(std::move(transfer));
}

void NetworkLoop::add_to_multi(std::unique_ptr<Transfer> transfer) {
  if (curl_multi_add_handle(m_multi, transfer->easy()) != CURLM_OK) {
    finish(std::move(transfer), NetResult(NetError{FailureKind::transfer, "cannot start the transfer"}));
    return;
  }
  const RequestId id = transfer->id();
  m_active.emplace(id, std::move(transfer));
}

void NetworkLoop::collect_finished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* finished = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &finished);
    const CURLcode code = message->data.result;
    if (finished != nullptr) finished->exchange_ended(code);
    curl_multi_remove_handle(m_multi, message->easy_handle);
    auto node = m_active.extract(finished->id());
    if (node.empty()) continue;
    auto transfer = std::move(node.mapped());
    if (auto outcome = transfer->finish_hop(code)) {
      finish(std::move(transfer), std::move(*outcome));
    } else {
      add_to_multi(std::move(transfer));  // the next hop of a redirect
    }
  }
}

// The easy handle goes back to the pool before the completion is handed on, so that a
// request started by the completion can take it.
void NetworkLoop::finish(std::unique_ptr<Transfer> transfer, NetResult result) {
  if (CURL* easy = transfer->return_easy()) {
    if (m_idle_easies.size() < idle_easy_limit) {
      m_idle_easies.push_back(easy);
    } else {
      curl_easy_cleanup(easy);
    }
  }
  complete(*transfer, std::move(result));
}

// On the loop's thread: handed on with the others of this turn.
void NetworkLoop::complete(Transfer& transfer, NetResult result) {
  m_load.fetch_sub(1, std::memory_order_relaxed);
  if (Completion done = transfer.take_completion()) m_finished.push_back(Finished{std::move(done), std::move(result)});
}

// Off the loop's thread (it is stopping, or never started): handed on at once.
void NetworkLoop::complete_now(Transfer& transfer, NetResult result) {
  m_load.fetch_sub(1, std::memory_order_relaxed);
  Completion done = transfer.take_completion();
  if (!done) return;
  std::vector<Finished> one;
  one.push_back(Finished{std::move(done), std::move(result)});
  m_deliver(std::move(one));
}

void NetworkLoop::deliver_finished() {
  if (m_finished.empty()) return;
  m_deliver(std::exchange(m_finished, {}));
}

}  // namespace yeru::net::detail
