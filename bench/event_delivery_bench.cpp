// An event payload of 1 MiB reaching a real page. As the bridge delivers it now: the JSON text
// in a single-quoted string literal, parsed by the page's script with JSON.parse. Against the
// object literal it was delivered as before (the JSON text pasted into the script as code),
// and against the JSON text in a double-quoted literal (JSON's own string form). The three
// scripts run in the same page, interleaved, and end in the same listener; each is timed from
// the host until the page has run it. Two payloads: records (a tool's output lines) and one
// long text (a note).
//   event_delivery_bench [rounds]     (default 100; run it on a display, e.g. under
//                                      tests/support/run_with_display.sh)

#include "core/json.hpp"
#include "framework/app.hpp"
#include "framework/command_bridge.hpp"
#include "framework/gtk/desktop_backend.hpp"
#include "framework/invoke_key.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace yeru;
using namespace yeru::framework;

constexpr const char* blank_page = "<!doctype html><html><head><title>bench</title></head><body></body></html>";
constexpr std::size_t payload_bytes = 1024 * 1024;

Json records_payload() {
  Json lines = Json::array();
  for (int n = 0; dump_json(lines).size() < payload_bytes; ++n) {
    lines.push_back({{"n", n}, {"stream", "stdout"}, {"text", "building target " + std::to_string(n) + " of the tool's output"}});
  }
  return Json{{"lines", std::move(lines)}};
}

Json text_payload() {
  std::string text;
  while (text.size() < payload_bytes) text += "第一章 \"quoted\" line with a tab\tand a backslash \\ and 中文 text\n";
  return Json{{"path", "/notes/long.md"}, {"text", std::move(text)}};
}

// The script the bridge delivered before: the payload pasted in as an object literal, handed
// to the listener as the bridge's script handed it then.
std::string object_literal_delivery(const std::string& payload_json) {
  return "if(location.origin===\"yeru-app://localhost\"){window.benchReceived(" + payload_json + ");}";
}

// The JSON text as JSON's own string: every quote of the payload escaped.
std::string double_quoted_delivery(const std::string& payload_json) {
  return "if(location.origin===\"yeru-app://localhost\"){const b=window.__YERU__;if(b)b._event(\"bench\"," +
         dump_json(Json(payload_json)) + ")}";
}

struct Timing {
  std::vector<double> ms;
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
  double quartile(int which) { return ms[ms.size() * which / 4]; }
};

// Runs `script` in the page and waits for it; answers how long that took.
double time_delivery(DesktopBackend& backend, const std::string& script) {
  const auto started = Clock::now();
  const auto done = backend.call_page_function("main", script + ";return window.benchCount;", std::chrono::seconds(30));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (!done) std::fprintf(stderr, "delivery failed: %s\n", done.error().c_str());
  return ms;
}

bool wait_for_page(DesktopBackend& backend) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < until) {
    // The webview shows about:blank, complete, before our page.
    auto state = backend.call_page_function("main", "return location.origin + ' ' + document.readyState;",
                                            std::chrono::seconds(5));
    if (state && *state == "\"yeru-app://localhost complete\"") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void print_row(const char* what, Timing& timing, double base) {
  std::printf("  %-34s median %7.2f ms  quartiles %7.2f-%7.2f  ratio to the literal %.2f\n", what, timing.median(),
              timing.quartile(1), timing.quartile(3), timing.median() / base);
}

void compare(DesktopBackend& backend, const CommandBridge& bridge, const char* what, const Json& payload, int rounds) {
  const std::string payload_json = dump_json(payload);
  const std::string now = bridge.event_script("bench", payload_json);
  const std::string before = object_literal_delivery(payload_json);
  const std::string double_quoted = double_quoted_delivery(payload_json);
  Timing now_ms;
  Timing before_ms;
  Timing double_quoted_ms;
  for (int round = 0; round < rounds; ++round) {
    now_ms.ms.push_back(time_delivery(backend, now));
    before_ms.ms.push_back(time_delivery(backend, before));
    double_quoted_ms.ms.push_back(time_delivery(backend, double_quoted));
  }
  const double base = before_ms.median();
  std::printf("%s: %.2f MiB of JSON, %d rounds\n", what, payload_json.size() / 1048576.0, rounds);
  print_row("JSON text, single-quoted (now)", now_ms, base);
  print_row("object literal (before)", before_ms, base);
  print_row("JSON text, double-quoted", double_quoted_ms, base);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  DesktopOptions options;
  options.serve_page = [](std::string_view path) -> std::optional<PageResponse> {
    if (path != "/index.html") return std::nullopt;
    return PageResponse{Bytes(blank_page, blank_page + std::strlen(blank_page)), "text/html",
                        "default-src 'self' data: blob:; script-src 'self' 'unsafe-eval' 'unsafe-inline' blob:; connect-src * blob:"};
  };
  options.exit_when_last_window_closes = false;
  auto backend = DesktopBackend::create(std::move(options));
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  auto app = App::create(*backend, {});
  auto bridge = std::make_shared<CommandBridge>(
      app, BridgeOptions{.invoke_key = generate_invoke_key(),
                         .page_origin = std::string(page_origin),
                         .ipc_url = std::string(ipc_url),
                         .check_plugin_command = [](std::string_view, std::string_view key) {
                           return key.starts_with("plugin:event|");
                         },
                         .invoke_handler = [](CommandCall&) { return false; }});
  (*backend)->set_bridge(bridge);

  int status = 0;
  std::thread worker([&] {
    WindowSpec window_spec;
    window_spec.label = "main";
    window_spec.url = "index.html";
    window_spec.visible = false;
    // One listener for every form: through the bridge's script for the texts, called directly
    // for the object literal.
    const std::string listen = R"JS(
      window.benchCount = 0;
      window.benchReceived = (payload) => { window.benchCount += 1; window.benchLast = payload; };
      await window.__YERU__.listen("bench", (event) => window.benchReceived(event.payload));
      return true;)JS";
    const bool loaded = app.create_window(window_spec) && wait_for_page(**backend);
    const auto listening = loaded ? (*backend)->call_page_function("main", listen, std::chrono::seconds(10))
                                  : Result<std::string>(Error{"the page did not load"});
    if (!listening) {
      std::fprintf(stderr, "%s\n", listening.error().c_str());
      status = 1;
    } else {
      compare(**backend, *bridge, "records", records_payload(), rounds);
      compare(**backend, *bridge, "text", text_payload(), rounds);
    }
    (*backend)->request_exit(0);
  });
  (*backend)->run();
  worker.join();
  (*backend)->shutdown();
  app.shutdown();
  return status;
}
