#include "net/detail/network_loop.hpp"

#include <algorithm>

namespace yeru::net::detail {

namespace {

// Easy handles kept for reuse: enough for a busy burst, few enough to hold little memory.
constexpr std::size_t idle_easy_limit = 128;

NetError cancelled_error() { return NetError{FailureKind::cancelled, "the request was cancelled"}; }

}  // namespace

NetworkLoop::NetworkLoop(Complete on_complete, CURLSH* share)
    : m_complete(std::move(on_complete)), m_share(share), m_multi(curl_multi_init()) {}

NetworkLoop::~NetworkLoop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  if (m_thread.joinable()) {
    curl_multi_wakeup(m_multi);
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();  // a fault of the caller; better a leak than a deadlock
      return;
    }
    m_thread.join();
  } else {
    for (auto& transfer : m_incoming) complete(*transfer, cancelled_error());
  }
  for (CURL* easy : m_idle_easies) curl_easy_cleanup(easy);
  curl_multi_cleanup(m_multi);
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
    complete(*transfer, cancelled_error());
    return;
  }
  if (wake) curl_multi_wakeup(m_multi);
}

void NetworkLoop::cancel(RequestId id) {
  {
    std::lock_guard lock(m_mutex);
    m_cancels.push_back(id);
  }
  curl_multi_wakeup(m_multi);
}

// ---- the loop's thread ----

void NetworkLoop::run() {
  for (;;) {
    if (!take_new_work()) break;
    int running = 0;
    curl_multi_perform(m_multi, &running);
    collect_finished();
    curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
  }
  for (auto& [id, transfer] : m_active) {
    curl_multi_remove_handle(m_multi, transfer->easy());
    complete(*transfer, cancelled_error());
  }
  m_active.clear();
  for (auto& transfer : m_incoming) complete(*transfer, cancelled_error());
  m_incoming.clear();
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

void NetworkLoop::complete(Transfer& transfer, NetResult result) {
  m_load.fetch_sub(1, std::memory_order_relaxed);
  m_complete(transfer, std::move(result));
}

}  // namespace yeru::net::detail
