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
// Option: --lan-address 127.0.0.N runs LAN shares on that loopback address (in place of the
// host's LAN address), so that tests can drive the real share commands over loopback.

#include "config/embedded_bundle.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "framework/command_call.hpp"
#include "framework/headless/headless_backend.hpp"
#include "lan_share/front_end_pages.hpp"
#include "lan_share/lan_share_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/managed_states.hpp"
#include "shell/process_start.hpp"

#include <chrono>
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
  std::fputs("usage: command_driver [--lan-address 127.0.0.N] < calls.jsonl\n", stderr);
  return 2;
}

// The loopback address of --lan-address, if given; false for a bad command line.
bool read_options(int argc, char** argv, std::optional<boost::asio::ip::address_v4>& lan_address) {
  if (argc == 1) return true;
  if (argc != 3 || std::string_view(argv[1]) != "--lan-address") return false;
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address_v4(argv[2], error);
  if (error || !address.is_loopback()) return false;
  lan_address = address;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<boost::asio::ip::address_v4> lan_address;
  if (!read_options(argc, argv, lan_address)) return usage();
  shell::record_process_start();

  // Declared first so that they outlive every call the application may still hold.
  OutputLines output;
  PendingCalls pending;

  auto backend = HeadlessBackend::create();
  const App app = App::create(backend);
  // Shares serve the program's own bundle, as in the desktop program.
  const auto registered = shell::register_managed_states(app, lan_share::bundle_page_lookup(config::embedded_bundle()));
  if (!registered) {
    std::fprintf(stderr, "driver: %s\n", registered.error().c_str());
    return 1;
  }
  if (lan_address) {
    auto& share_state = app.state<lan_share::LanShareState>();
    auto environment = share_state.environment();
    environment.find_lan_address = lan_share::fixed_lan_address(*lan_address);
    share_state.set_environment(std::move(environment));
  }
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
