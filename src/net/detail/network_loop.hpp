#pragma once
// One network thread of the client: a libcurl multi handle, the transfers it runs, and the
// easy handles it keeps for the next ones. Requests are queued from any thread; everything
// else happens on the loop's own thread, started with the first request.
//
// The loop waits in epoll on the sockets libcurl names (its socket interface) and on an
// eventfd that new requests and cancels ring, and hands libcurl only the sockets that are
// ready: with many connections open, a turn costs what happened, not a look at every one.
// It sleeps without a time limit unless libcurl asks for one.

#include "net/detail/engine.hpp"
#include "net/detail/transfer.hpp"
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace yeru::net::detail {

class NetworkLoop {
 public:
  // Finished requests are handed on in the order they finished: on the loop's thread, those
  // of one turn of the loop together (one hand-over instead of one per request); on the
  // caller's thread when the loop is stopping. `share` may be null.
  NetworkLoop(Deliver deliver, CURLSH* share);
  // Ends the thread; transfers still running complete as cancelled.
  ~NetworkLoop();
  NetworkLoop(const NetworkLoop&) = delete;
  NetworkLoop& operator=(const NetworkLoop&) = delete;

  // Any thread.
  void start(std::unique_ptr<Transfer> transfer);
  // A request this loop does not run is ignored.
  void cancel(RequestId id);
  // Requests started and not completed yet.
  std::size_t load() const { return m_load.load(std::memory_order_relaxed); }

 private:
  void run();
  void wake();
  // Waits for ready sockets, a ring or libcurl's timer and hands them to libcurl.
  void wait_and_act();
  int timer_wait_ms() const;
  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  bool take_new_work();
  void begin_hop(std::unique_ptr<Transfer> transfer);
  void add_to_multi(std::unique_ptr<Transfer> transfer);
  void collect_finished();
  void finish(std::unique_ptr<Transfer> transfer, NetResult result);
  void complete(Transfer& transfer, NetResult result);
  void complete_now(Transfer& transfer, NetResult result);
  // Hands on what finished in this turn of the loop.
  void deliver_finished();
  CURL* pooled_easy();

  Deliver m_deliver;
  CURLSH* m_share;
  // Before the multi handle: the connections it holds are closed through the registry.
  SocketRegistry m_sockets;
  CURLM* m_multi = nullptr;
  int m_epoll = -1;
  int m_ring = -1;  // an eventfd: new requests, cancels, the end
  std::atomic<std::size_t> m_load{0};

  std::mutex m_mutex;  // guards the four below
  std::vector<std::unique_ptr<Transfer>> m_incoming;
  std::vector<RequestId> m_cancels;
  bool m_stopping = false;
  std::thread m_thread;

  // The loop's thread only.
  std::unordered_map<RequestId, std::unique_ptr<Transfer>> m_active;
  std::vector<CURL*> m_idle_easies;  // reset before each use; their connections stay in the multi
  std::vector<Finished> m_finished;  // in this turn, not handed on yet
  // When libcurl wants to be called for its time limits, if at all.
  std::optional<std::chrono::steady_clock::time_point> m_timer_due;
};

}  // namespace yeru::net::detail
