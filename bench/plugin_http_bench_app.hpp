#pragma once
// The program's commands on the in-memory desktop for the plugin HTTP benchmarks: every
// managed state registered as start-up does, and the plugins' HTTP client on a test network
// on which the host name bench.test is ADDRESS:PORT and ADDRESS counts as public (no other name
// is known, so nothing is looked up).

#include "framework/command_call.hpp"
#include "framework/headless/headless_backend.hpp"
#include "net/http_client.hpp"
#include "plugin_http/plugin_net.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup/managed_states.hpp"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace yeru::bench {

struct PluginHttpBenchApp {
  PluginHttpBenchApp(const std::string& address, std::uint16_t port)
      : backend(framework::HeadlessBackend::create()),
        app(framework::App::create(backend,
                                   framework::AppOptions{.runtime = {.worker_threads = 4, .blocking_threads = 2}})) {
    if (!shell::register_managed_states(app)) std::abort();
    auto network = std::make_shared<net::TestNetwork>();
    network->hosts["bench.test"] = net::PinnedHost{boost::asio::ip::make_address_v4(address), port};
    network->public_addresses = {boost::asio::ip::make_address(address)};
    auto& plugin_net = app.state<plugin_http::PluginNet>();
    auto environment = plugin_net.environment();
    environment.client =
        net::HttpClient::create({.completions = app.runtime().io_context().get_executor(), .test_network = network});
    plugin_net.set_environment(std::move(environment));
  }
  ~PluginHttpBenchApp() {
    app.shutdown();
    backend->stop();
  }

  // Dispatches one call as the bridge does; `done` gets its answer.
  void call(const std::string& command, Json args, std::function<void(const Answer&)> done) {
    framework::CommandCall call{
        CommandArgs{command, std::move(args)}, app, nullptr,
        framework::make_resolver(command, [done = std::move(done)](Answer answer) { done(answer); })};
    framework::invoke_command(shell::dispatch_command, call);
  }

  std::shared_ptr<framework::HeadlessBackend> backend;
  framework::App app;
};

}  // namespace yeru::bench
