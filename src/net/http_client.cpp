#include "net/http_client.hpp"

#include "net/detail/engine.hpp"

#include <boost/asio/post.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace yeru::net {

using detail::Engine;
using detail::Finished;

struct HttpClient::Impl {
  explicit Impl(ClientOptions client_options) : options(std::move(client_options)) {}

  // The engine ends first: requests still running complete through `deliver`.
  ~Impl() { engine.reset(); }

  RequestId start(Request request, Completion done) {
    const RequestId id = ++next_id;
    if (Engine* running = started_engine()) {
      running->start(id, std::move(request), std::move(done));
    } else {
      std::vector<Finished> failed;
      failed.push_back(Finished{std::move(done), NetResult(*engine_error)});
      deliver(std::move(failed));
    }
    return id;
  }

  // A request that has started has made the engine (or failed to), so there is nothing to
  // cancel before.
  void cancel(RequestId id) {
    if (Engine* running = made_engine.load(std::memory_order_acquire)) running->cancel(id);
  }

  // Made with the first request: a client that never sends one loads no engine.
  Engine* started_engine() {
    std::call_once(engine_once, [this] {
      auto factory = detail::engine_factory();
      if (!factory) {
        engine_error = NetError{FailureKind::transfer, factory.error()};
        return;
      }
      engine.reset((*factory)(
          detail::EngineOptions{options.test_network, options.user_agent, options.network_threads},
          [this](std::vector<Finished> finished) { deliver(std::move(finished)); }));
      made_engine.store(engine.get(), std::memory_order_release);
    });
    return engine.get();
  }

  // The completions of one turn of a network loop go to the executor as one task: under load
  // a turn finishes many requests, and each hand-over to another thread costs a wake-up.
  void deliver(std::vector<Finished> finished) {
    const auto run_all = [](std::vector<Finished>& all) {
      for (auto& one : all) one.done(std::move(one.result));
    };
    if (!options.completions) return run_all(finished);
    boost::asio::post(options.completions, [finished = std::move(finished), run_all]() mutable { run_all(finished); });
  }

  ClientOptions options;
  std::atomic<RequestId> next_id{0};
  std::once_flag engine_once;
  std::unique_ptr<Engine> engine;
  std::atomic<Engine*> made_engine{nullptr};
  std::optional<NetError> engine_error;  // why there is no engine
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
