#pragma once
// One network thread of the client: a libcurl multi handle, the transfers it runs, and the
// easy handles it keeps for the next ones. Requests are queued from any thread; everything
// else happens on the loop's own thread, started with the first request.

#include "net/detail/transfer.hpp"
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace yeru::net::detail {

class NetworkLoop {
 public:
  // `complete` hands a finished transfer's result on; it runs on this loop's thread (or on
  // the caller's when the loop is stopping). `share` may be null.
  using Complete = std::function<void(Transfer&, NetResult)>;
  NetworkLoop(Complete on_complete, CURLSH* share);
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
  bool take_new_work();
  void begin_hop(std::unique_ptr<Transfer> transfer);
  void add_to_multi(std::unique_ptr<Transfer> transfer);
  void collect_finished();
  void finish(std::unique_ptr<Transfer> transfer, NetResult result);
  void complete(Transfer& transfer, NetResult result);
  CURL* pooled_easy();

  Complete m_complete;
  CURLSH* m_share;
  // Before the multi handle: the connections it holds are closed through the registry.
  SocketRegistry m_sockets;
  CURLM* m_multi = nullptr;
  std::atomic<std::size_t> m_load{0};

  std::mutex m_mutex;  // guards the four below
  std::vector<std::unique_ptr<Transfer>> m_incoming;
  std::vector<RequestId> m_cancels;
  bool m_stopping = false;
  std::thread m_thread;

  // The loop's thread only.
  std::unordered_map<RequestId, std::unique_ptr<Transfer>> m_active;
  std::vector<CURL*> m_idle_easies;  // reset before each use; their connections stay in the multi
};

}  // namespace yeru::net::detail
