#pragma once
// The client's engine: everything that touches libcurl (the network loops, the caches their
// transfers share, libcurl's one-time set-up). Most starts of the desktop program make no
// request, so the program loads the engine from a module of its own beside the executable
// on its first request, and a start maps none of libcurl and the TLS libraries it brings in;
// the command driver does the same, tests and benchmarks link it in. Which of the two a
// program gets is chosen when it is linked (src/net/CMakeLists.txt); the client sees only
// `engine_factory`.
//
// The engine never posts to an executor itself: the client does, with the one copy of
// Boost.Asio's services in the program.

#include "core/result.hpp"
#include "net/http_client.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace yeru::net::detail {

// A finished request's completion with its result.
struct Finished {
  Completion done;
  NetResult result;
};
// Hands finished requests on, in the order they finished: on a network thread, those of one
// turn of its loop together; on the caller's thread when the engine is stopping.
using Deliver = std::function<void(std::vector<Finished>)>;

struct EngineOptions {
  std::shared_ptr<const TestNetwork> test_network;
  std::string user_agent;
  unsigned network_threads = 2;
};

class Engine {
 public:
  // Ends the network threads; requests still running complete as cancelled.
  virtual ~Engine() = default;
  // Any thread.
  virtual void start(RequestId id, Request request, Completion done) = 0;
  // Any thread. An id the engine does not run is ignored.
  virtual void cancel(RequestId id) = 0;
};

using EngineFactory = Engine* (*)(const EngineOptions& options, Deliver deliver);

// Answers the same every time: the engine's factory, or why the module could not be loaded.
Result<EngineFactory> engine_factory();

}  // namespace yeru::net::detail

// The engine's one entry point (the only symbol its module exports): a new engine, owned by
// the caller.
extern "C" yeru::net::detail::Engine* yeru_net_create_engine(const yeru::net::detail::EngineOptions& options,
                                                              yeru::net::detail::Deliver deliver);
