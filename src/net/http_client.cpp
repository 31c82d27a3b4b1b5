#include "net/http_client.hpp"

#include "core/ascii.hpp"
#include "net/detail/network_loop.hpp"
#include "net/detail/transfer.hpp"

#include <boost/asio/post.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace yeru::net {

using detail::Transfer;

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (header.name.size() == name.size() &&
        std::equal(name.begin(), name.end(), header.name.begin(),
                   [](char a, char b) { return ascii_lower(a) == ascii_lower(b); })) {
      return std::string_view(header.value);
    }
  }
  return std::nullopt;
}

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

}  // namespace

struct HttpClient::Impl {
  explicit Impl(ClientOptions client_options) : options(std::move(client_options)) {
    loops.reserve(loop_count(options.network_threads));
    for (std::size_t i = 0; i < loop_count(options.network_threads); ++i) {
      loops.push_back(std::make_unique<detail::NetworkLoop>(
          [this](std::vector<detail::NetworkLoop::Finished> finished) { deliver(std::move(finished)); }, caches.share));
    }
  }

  // The loops end first: their easy handles leave the share before it goes.
  ~Impl() { loops.clear(); }

  RequestId start(Request request, Completion done) {
    const RequestId id = ++next_id;
    auto transfer = std::make_unique<Transfer>(id, std::move(request), std::move(done), options.test_network,
                                               options.user_agent);
    least_loaded().start(std::move(transfer));
    return id;
  }

  void cancel(RequestId id) {
    for (auto& loop : loops) loop->cancel(id);
  }

  // The first loop with the fewest requests: one request at a time always goes to the first
  // loop (its connections and memory stay warm); many at once are spread over all of them.
  detail::NetworkLoop& least_loaded() {
    detail::NetworkLoop* best = loops.front().get();
    for (auto& loop : loops) {
      if (loop->load() < best->load()) best = loop.get();
    }
    return *best;
  }

  // The completions of one turn of a network loop go to the executor as one task: under load
  // a turn finishes many requests, and each hand-over to another thread costs a wake-up.
  void deliver(std::vector<detail::NetworkLoop::Finished> finished) {
    const auto run_all = [](std::vector<detail::NetworkLoop::Finished>& all) {
      for (auto& one : all) one.done(std::move(one.result));
    };
    if (!options.completions) return run_all(finished);
    boost::asio::post(options.completions,
                      [finished = std::move(finished), run_all]() mutable { run_all(finished); });
  }

  ClientOptions options;
  SharedCaches caches;
  std::atomic<RequestId> next_id{0};
  std::vector<std::unique_ptr<detail::NetworkLoop>> loops;
};

std::shared_ptr<HttpClient> HttpClient::create(ClientOptions options) {
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options)));
}

HttpClient::HttpClient(ClientOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

RequestId HttpClient::start(Request request, Completion done) {
  return m_impl->start(std::move(request), std::move(done));
}

void HttpClient::cancel(RequestId id) { m_impl->cancel(id); }

const ClientOptions& HttpClient::options() const { return m_impl->options; }

}  // namespace yeru::net
