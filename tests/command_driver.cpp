// Drives the program on the in-memory desktop, for end-to-end tests in any language: the
// program's own start-up (shell/setup/start_up.hpp) with the in-memory desktop's services in
// place of those that need a display, the hidden main window and the setup hook, and every
// call through the command bridge as a page's call goes. One call per line on standard input,
// read by the bridge's own call reader (tests/support/driver_lines.hpp):
//   {"id": <any JSON>, "cmd": "name", "args": {...}, "window": "main"}
// ("args" defaults to {}; "window" names the calling window, "main" by default). Each answer,
// and each event or channel message that reaches the main window's page, is one line on
// standard output:
//   {"id": ..., "ok": <json>}   {"id": ..., "err": "text"}   {"id": ..., "bytes": "<base64>"}
//   {"event": "name", "payload": <json>}   {"channel": <id>, "message": <json>}
// At the end of input the driver waits for the answers still due, then exits 0.
//
// The secret commands use the session bus's Secret Service, as the program does. Global
// shortcuts are remembered but grab no key; no window is in front; the default-application
// chooser answers as a cancel.
//
// Options: --lan-address 127.0.0.N runs LAN shares on that loopback address (in place of the
// host's LAN address), so that tests can drive the real share commands over loopback.
// --test-network FILE sends every outgoing request through a test network (a JSON file: the
// test CA, host names pinned to loopback addresses, addresses that count as public; see
// src/net/test_network.hpp) and --catalog-key TEXT verifies the tool catalog against a test
// key instead of the build's.

#include "config/embedded_bundle.hpp"
#include "core/json.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/headless/headless_shortcuts.hpp"
#include "framework/invoke_key.hpp"
#include "framework/page_address.hpp"
#include "framework/webview.hpp"
#include "gorun_auth/sign_in_state.hpp"
#include "lan_share/lan_share_state.hpp"
#include "net/test_network.hpp"
#include "plugin_http/plugin_net.hpp"
#include "platform/libsecret_store.hpp"
#include "shell/launch/process_start.hpp"
#include "shell/setup/in_memory_services.hpp"
#include "shell/setup/start_up.hpp"
#include "support/driver_lines.hpp"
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

// Calls from a page arrive on the main thread, as in the desktop program; the caller is the
// page the window shows when the call runs.
void submit(const App& app, const std::shared_ptr<CommandBridge>& bridge, yeru::testing::DriverLine line,
            OutputLines& output, PendingCalls& pending) {
  pending.add();
  const Json id = line.id;
  const bool posted = app.post_to_main([app, bridge, line = std::move(line), &output, &pending]() mutable {
    const auto window = app.window(line.window);
    const auto webview = window ? window->webview() : nullptr;
    const BridgeCaller caller{std::string(page_origin), webview, webview ? webview->page() : 0};
    bridge->run(caller, std::move(line.call), [id = line.id, &output, &pending](Answer answer) {
      output.write(yeru::testing::answer_line(id, answer));
      pending.done();
    });
  });
  if (!posted) {
    output.write({{"id", id}, {"err", "driver: the event loop has ended"}});
    pending.done();
  }
}

// The in-memory desktop's services; the secret store is the real one, on the session bus.
shell::DesktopServices in_memory_services() {
  return shell::DesktopServices{
      .make_global_shortcuts = [](ShortcutHandler) -> std::shared_ptr<GlobalShortcuts> {
        return HeadlessShortcuts::create();
      },
      .secret_store = platform::LibsecretStore::create(),
      .foreground_window = std::make_shared<shell::NoForegroundWindow>(),
      .default_app_chooser = std::make_shared<shell::CancelledAppChooser>()};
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

  auto context = config::make_app_context();
  if (!context) {
    std::fprintf(stderr, "driver: the application context failed: %s\n", context.error().c_str());
    return 1;
  }
  const auto shared_context = std::make_shared<const config::AppContext>(std::move(*context));
  auto backend = HeadlessBackend::create();
  const App app = App::create(backend, AppOptions{.identifier = shared_context->descriptor.identifier, .runtime = {}});
  // The program's own start-up; the driver's options are not the program's command line.
  auto started = shell::start_up(app, shell::StartUpOptions{.context = shared_context,
                                                            .args = {argv[0]},
                                                            .invoke_key = generate_invoke_key(),
                                                            .services = in_memory_services(),
                                                            .instance = nullptr,
                                                            .install_crash_log = false});
  if (!started) {
    std::fprintf(stderr, "driver: %s\n", started.error().c_str());
    return 1;
  }
  if (options.lan_address) {
    auto& share_state = app.state<lan_share::LanShareState>();
    auto environment = share_state.environment();
    environment.find_lan_address = lan_share::fixed_lan_address(*options.lan_address);
    share_state.set_environment(std::move(environment));
  }
  use_test_network(app, options);

  backend->set_event_observer([&](const std::string& label, const std::string& event, const std::string& payload) {
    if (label == "main") output.write({{"event", event}, {"payload", payload_value(payload)}});
  });
  backend->set_channel_observer([&](const std::string& label, std::uint32_t channel, const std::string& message) {
    if (label == "main") output.write({{"channel", channel}, {"message", payload_value(message)}});
  });
  Status opened = ok_status();
  backend->run_on_main([&] { opened = shell::open_main_window(app, *started); });
  if (!opened) {
    std::fprintf(stderr, "driver: Failed to setup app: %s\n", opened.error().c_str());
    return 1;
  }

  const std::string& invoke_key = started->bridge->options().invoke_key;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    submit(app, started->bridge, yeru::testing::read_driver_line(line, invoke_key), output, pending);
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
