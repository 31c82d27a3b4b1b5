#include "net/detail/engine.hpp"
#include "net/detail/network_loop.hpp"
#include "net/detail/transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace yeru::net::detail {

namespace {

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Name lookups and TLS sessions are shared by every loop's transfers, behind one lock each.
struct SharedCaches {
  SharedCaches() {
    initialise_curl_once();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SharedCaches::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SharedCaches::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~SharedCaches() { curl_share_cleanup(share); }
  SharedCaches(const SharedCaches&) = delete;
  SharedCaches& operator=(const SharedCaches&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedCaches*>(self)->mutexes[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedCaches*>(self)->mutexes[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    const auto value = static_cast<std::size_t>(data);
    return value < CURL_LOCK_DATA_LAST ? value : 0;
  }

  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
};

std::size_t loop_count(unsigned wanted) { return std::clamp(wanted, 1U, 16U); }

class CurlEngine final : public Engine {
 public:
  CurlEngine(const EngineOptions& options, Deliver deliver) : m_options(options) {
    m_loops.reserve(loop_count(m_options.network_threads));
    for (std::size_t i = 0; i < loop_count(m_options.network_threads); ++i) {
      m_loops.push_back(std::make_unique<NetworkLoop>(deliver, m_caches.share));
    }
  }

  // The loops end first: their easy handles leave the share before it goes.
  ~CurlEngine() override { m_loops.clear(); }

  void start(RequestId id, Request request, Completion done) override {
    least_loaded().start(
        std::make_unique<Transfer>(id, std::move(request), std::move(done), m_options.test_network, m_options.user_agent));
  }

  void cancel(RequestId id) override {
    for (auto& loop : m_loops) loop->cancel(id);
  }

 private:
  // The first loop with the fewest requests: one request at a time always goes to the first
  // loop (its connections and memory stay warm); many at once are spread over all of them.
  NetworkLoop& least_loaded() {
    NetworkLoop* best = m_loops.front().get();
    for (auto& loop : m_loops) {
      if (loop->load() < best->load()) best = loop.get();
    }
    return *best;
  }

  EngineOptions m_options;
  SharedCaches m_caches;
  std::vector<std::unique_ptr<NetworkLoop>> m_loops;
};

}  // namespace

}  // namespace yeru::net::detail

yeru::net::detail::Engine* yeru_net_create_engine(const yeru::net::detail::EngineOptions& options,
                                                  yeru::net::detail::Deliver deliver) {
  return new yeru::net::detail::CurlEngine(options, std::move(deliver));
}
