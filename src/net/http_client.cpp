#include "net/http_client.hpp"

#include "core/ascii.hpp"
#include "net/detail/transfer.hpp"

#include <boost/asio/post.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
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

}  // namespace

struct HttpClient::Impl {
  explicit Impl(ClientOptions client_options) : options(std::move(client_options)) {
    initialise_curl_once();
    multi = curl_multi_init();
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    if (thread.joinable()) {
      curl_multi_wakeup(multi);
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // a fault of the caller; better a leak than a deadlock
        return;
      }
      thread.join();
    } else {
      for (auto& transfer : incoming) complete(*transfer, cancelled_error());
    }
    curl_multi_cleanup(multi);
  }

  static NetError cancelled_error() { return NetError{FailureKind::cancelled, "the request was cancelled"}; }

  RequestId start(Request request, Completion done) {
    const RequestId id = ++next_id;
    auto transfer = std::make_unique<Transfer>(id, std::move(request), std::move(done), options.test_network,
                                               options.user_agent);
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        complete(*transfer, cancelled_error());
        return id;
      }
      incoming.push_back(std::move(transfer));
      if (!thread.joinable()) thread = std::thread([this] { run(); });
    }
    curl_multi_wakeup(multi);
    return id;
  }

  void cancel(RequestId id) {
    {
      std::lock_guard lock(mutex);
      cancels.push_back(id);
    }
    curl_multi_wakeup(multi);
  }

  void complete(Transfer& transfer, NetResult result) {
    Completion done = transfer.take_completion();
    if (!done) return;
    if (!options.completions) {
      done(std::move(result));
      return;
    }
    boost::asio::post(options.completions,
                      [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  }

  // ---- the network thread ----

  void run() {
    for (;;) {
      if (!take_new_work()) break;
      int running = 0;
      curl_multi_perform(multi, &running);
      collect_finished();
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [id, transfer] : active) {
      curl_multi_remove_handle(multi, transfer->easy());
      complete(*transfer, cancelled_error());
    }
    active.clear();
    for (auto& transfer : incoming) complete(*transfer, cancelled_error());
    incoming.clear();
  }

  // Starts queued requests and drops cancelled ones; false once the client is stopping.
  bool take_new_work() {
    std::vector<std::unique_ptr<Transfer>> started;
    std::vector<RequestId> cancelled;
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      started.swap(incoming);
      cancelled.swap(cancels);
    }
    for (auto& transfer : started) {
      if (std::find(cancelled.begin(), cancelled.end(), transfer->id()) != cancelled.end()) {
        complete(*transfer, cancelled_error());
        continue;
      }
      begin_hop(std::move(transfer));
    }
    for (const RequestId id : cancelled) {
      const auto found = active.find(id);
      if (found == active.end()) continue;
      curl_multi_remove_handle(multi, found->second->easy());
      complete(*found->second, cancelled_error());
      active.erase(found);
    }
    return true;
  }

  void begin_hop(std::unique_ptr<Transfer> transfer) {
    if (auto prepared = transfer->prepare_hop(); !prepared) {
      complete(*transfer, NetResult(std::move(prepared).take_error()));
      return;
    }
    add_to_multi(std::move(transfer));
  }

  void add_to_multi(std::unique_ptr<Transfer> transfer) {
    if (curl_multi_add_handle(multi, transfer->easy()) != CURLM_OK) {
      complete(*transfer, NetResult(NetError{FailureKind::transfer, "cannot start the transfer"}));
      return;
    }
    const RequestId id = transfer->id();
    active.emplace(id, std::move(transfer));
  }

  void collect_finished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* finished = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &finished);
      const CURLcode code = message->data.result;
      curl_multi_remove_handle(multi, message->easy_handle);
      auto node = active.extract(finished->id());
      if (node.empty()) continue;
      auto transfer = std::move(node.mapped());
      if (auto outcome = transfer->finish_hop(code)) {
        complete(*transfer, std::move(*outcome));
      } else {
        add_to_multi(std::move(transfer));  // the next hop of a redirect
      }
    }
  }

  ClientOptions options;
  CURLM* multi = nullptr;
  std::atomic<RequestId> next_id{0};

  std::mutex mutex;  // guards the three below
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::vector<RequestId> cancels;
  bool stopping = false;
  std::thread thread;

  std::unordered_map<RequestId, std::unique_ptr<Transfer>> active;  // network thread only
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
