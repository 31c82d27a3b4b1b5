// Drives the program's real dispatcher on the in-memory desktop, for end-to-end tests in any
// language. One call per line on standard input:
//   {"id": <any JSON>, "cmd": "name", "args": {...}, "window": "main"}
// ("args" defaults to {}; "window" names the calling window, "main" by default). Each answer,
// and each event or channel message that reaches the main window's page, is one line on
// standard output:
//   {"id": ..., "ok": <json>}   {"id": ..., "err": "text"}   {"id": ..., "bytes": "<base64>"}
//   {"event": "name", "payload": <json>}   {"channel": <id>, "message": <json>}
// At the end of input the driver waits for the answers still due, then exits 0.
//
// The secret commands use the session bus's Secret Service, as the program does.
//
// Options: --lan-address 127.0.0.N runs LAN shares on that loopback address (in place of the
// host's LAN address), so that tests can drive the real share commands over loopback.
// --test-network FILE sends every outgoing request through a test network (a JSON file: the
// test CA, host names pinned to loopback addresses, addresses that count as public; see
// src/net/test_network.hpp) and --catalog-key TEXT verifies the tool catalog against a test
// key instead of the build's.

#include "config/embedded_bundle.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "framework/command_call.hpp"
#include "framework/headless/headless_backend.hpp"
#include "gorun_auth/sign_in_state.hpp"
#include "lan_share/front_end_pages.hpp"
#include "lan_share/lan_share_state.hpp"
#include "net/test_network.hpp"
#include "plugin_http/plugin_net.hpp"
#include "platform/libsecret_store.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup/managed_states.hpp"
#include "shell/launch/process_start.hpp"
#include "shell/setup/shell_setup.hpp"
#include "tool_runtime/tool_runtime_state.hpp"

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace yeru;
using namespace yeru::framework;

// Whole lines on standard output, from any thread.
class OutputLines {
 public:
  void write(const Json& line) {
    const std::string text = dump_json(line);
    std::lock_guard lock(m_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex m_mutex;
};

// Answers still due, so that the end of input does not cut them off.
class PendingCalls {
 public:
  void add() {
    std::lock_guard lock(m_mutex);
    ++m_count;
  }
  void done() {
    std::lock_guard lock(m_mutex);
    --m_count;
    m_changed.notify_all();
  }
  bool wait_for_none(std::chrono::seconds deadline) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [this] { return m_count == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_count = 0;
};

Json payload_value(const std::string& json_text) {
  auto parsed = parse_json(json_text);
  return parsed ? std::move(parsed).value() : Json(json_text);
}

Json answer_line(const Json& id, const Answer& answer) {
  Json line{{"id", id}};
  if (const auto* json = std::get_if<JsonAnswer>(&answer)) {
    line["ok"] = payload_value(json->text);
  } else if (const auto* bytes = std::get_if<BytesAnswer>(&answer)) {
    line["bytes"] = base64_encode(bytes->bytes);
  } else {
    line["err"] = std::get<ErrorAnswer>(answer).text;
  }
  return line;
}

WindowSpec main_window_spec() {
  WindowSpec window_spec;
  window_spec.label = "main";
  window_spec.url = "index.html";
  window_spec.title = "Yeru";
  window_spec.width = 1200;
  window_spec.height = 760;
  window_spec.min_width = 900;
  window_spec.min_height = 600;
  window_spec.center = true;
  window_spec.visible = false;
  return window_spec;
}

void submit(const App& app, const std::shared_ptr<HeadlessBackend>& backend, const Json& request, OutputLines& output,
            PendingCalls& pending) {
  const Json id = request.value("id", Json());
  if (!request.contains("cmd") || !request["cmd"].is_string()) {
    output.write({{"id", id}, {"err", "driver: the request has no \"cmd\" string"}});
    return;
  }
  const std::string command = request["cmd"];
  const std::string window_label = request.value("window", std::string("main"));
  auto window = backend->find_window(window_label);

  pending.add();
  CommandCall call{
      CommandArgs{command, request.value("args", Json::object())},
      app,
      window ? window->webview() : nullptr,
      make_resolver(command,
                    [id, &output, &pending](Answer answer) {
                      output.write(answer_line(id, answer));
                      pending.done();
                    }),
  };
  // Calls from a page arrive on the main thread, as in the desktop program.
  const bool posted =
      app.post_to_main([call = std::move(call)]() mutable { invoke_command(shell::dispatch_command, std::move(call)); });
  if (!posted) output.write({{"id", id}, {"err", "driver: the event loop has ended"}});
}

int usage() {
  std::fputs(
      "usage: command_driver [--lan-address 127.0.0.N] [--test-network FILE] [--catalog-key TEXT] < calls.jsonl\n",
      stderr);
  return 2;
}

struct DriverOptions {
  std::optional<boost::asio::ip::address_v4> lan_address;
  std::shared_ptr<const net::TestNetwork> test_network;
  std::optional<std::string> catalog_key;
};

// False for a bad command line (reported on stderr).
bool read_options(int argc, char** argv, DriverOptions& options) {
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[i + 1];
    if (name == "--lan-address") {
      boost::system::error_code error;
      const auto address = boost::asio::ip::make_address_v4(value, error);
      if (error || !address.is_loopback()) return false;
      options.lan_address = address;
    } else if (name == "--test-network") {
      auto network = net::read_test_network(value);
      if (!network) {
        std::fprintf(stderr, "driver: --test-network: %s\n", network.error().c_str());
        return false;
      }
      options.test_network = std::make_shared<const net::TestNetwork>(std::move(network).value());
    } else if (name == "--catalog-key") {
      options.catalog_key = value;
    } else {
      return false;
    }
  }
  return true;
}

// Points the features that go out at the test network.
void use_test_network(const App& app, const DriverOptions& options) {
  auto& tools = app.state<tool_runtime::ToolRuntime>();
  auto environment = tools.environment();
  if (options.test_network) {
    environment.client = net::HttpClient::create(
        {.completions = app.runtime().io_context().get_executor(), .test_network = options.test_network});
  }
  if (options.catalog_key) environment.catalog_public_key = *options.catalog_key;
  // Plugin requests and remote images share the client, as in the program.
  auto& plugin_net = app.state<plugin_http::PluginNet>();
  auto net_environment = plugin_net.environment();
  net_environment.client = environment.client;
  plugin_net.set_environment(std::move(net_environment));
  tools.set_environment(std::move(environment));
  if (options.test_network) {
    auto& sign_in = app.state<gorun_auth::SignInState>();
    auto sign_in_environment = sign_in.environment();
    sign_in_environment.client = net::HttpClient::create(
        {.completions = app.runtime().io_context().get_executor(), .test_network = options.test_network});
    sign_in.set_environment(std::move(sign_in_environment));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // as the program does
  DriverOptions options;
  if (!read_options(argc, argv, options)) return usage();
  shell::record_process_start();

  // Declared first so that they outlive every call the application may still hold.
  OutputLines output;
  PendingCalls pending;

  auto backend = HeadlessBackend::create();
  const App app = App::create(backend);
  // The real secret store: a test runs the driver on a private session bus with its own
  // Secret Service. The in-memory desktop has no foreground window to report.
  (void)app.manage<platform::SecretStore>(platform::LibsecretStore::create());
  // Shares serve the program's own bundle, as in the desktop program.
  const auto registered = shell::register_managed_states(app, lan_share::bundle_page_lookup(config::embedded_bundle()));
  if (!registered) {
    std::fprintf(stderr, "driver: %s\n", registered.error().c_str());
    return 1;
  }
  if (auto shell_states = shell::manage_shell_states(app, {.clock = {}, .flags = {}, .window_state = {}, .install_crash_log = false}); !shell_states) {
    std::fprintf(stderr, "driver: %s\n", shell_states.error().c_str());
    return 1;
  }
  if (options.lan_address) {
    auto& share_state = app.state<lan_share::LanShareState>();
    auto environment = share_state.environment();
    environment.find_lan_address = lan_share::fixed_lan_address(*options.lan_address);
    share_state.set_environment(std::move(environment));
  }
  use_test_network(app, options);
  if (auto created = app.create_window(main_window_spec()); !created) {
    std::fprintf(stderr, "driver: cannot create the main window: %s\n", created.error().c_str());
    return 1;
  }

  backend->set_event_observer([&](const std::string& label, const std::string& event, const std::string& payload) {
    if (label == "main") output.write({{"event", event}, {"payload", payload_value(payload)}});
  });
  backend->set_channel_observer([&](const std::string& label, std::uint32_t channel, const std::string& message) {
    if (label == "main") output.write({{"channel", channel}, {"message", payload_value(message)}});
  });

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = parse_json(line);
    if (!request || !request->is_object()) {
      output.write({{"id", nullptr}, {"err", "driver: not a JSON object: " + line}});
      continue;
    }
    submit(app, backend, *request, output, pending);
  }

  const bool settled = pending.wait_for_none(std::chrono::seconds(120));
  backend->run_on_main([] {});  // lets queued events reach the page before the end
  app.shutdown();
  backend->stop();
  if (!settled) {
    std::fputs("driver: calls were still unanswered after 120 s\n", stderr);
    return 1;
  }
  return 0;
}
