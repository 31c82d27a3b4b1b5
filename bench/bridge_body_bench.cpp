// A page sends one large call of small JSON values: how long the main thread stalls at most,
// how much this process's peak memory grows, and how long the page waits for its answer. Two
// callers: a page of another origin (a data: page) posting the body to the invoke address
// with a wrong key, and our own page calling through the bridge's script (right key, a
// command the program does not know, so the whole body is read and parsed and then refused).
//   bridge_body_bench [megabytes]     (default 78; run it on a display, e.g. under
//                                      tests/support/run_with_display.sh)

#include "framework/app.hpp"
#include "framework/command_bridge.hpp"
#include "framework/gtk/desktop_backend.hpp"
#include "framework/invoke_key.hpp"
#include "framework/main_thread.hpp"
#include "framework/webview.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace yeru;
using namespace yeru::framework;

constexpr const char* blank_page = "<!doctype html><html><head><title>bench</title></head><body></body></html>";

long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }


// Posts a task to the main thread every 2 ms and keeps the longest wait one of them had.
class StallProbe {
 public:
  explicit StallProbe(std::shared_ptr<MainThread> main_thread)
      : m_main_thread(std::move(main_thread)), m_thread([this] { run(); }) {}
  ~StallProbe() {
    m_stop = true;
    m_thread.join();
  }
  void reset() { m_longest_us = 0; }
  double longest_ms() const { return m_longest_us / 1000.0; }

 private:
  void run() {
    while (!m_stop) {
      const auto posted = Clock::now();
      (void)m_main_thread->post([this, posted] {
        const long waited = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted).count();
        long longest = m_longest_us.load();
        while (waited > longest && !m_longest_us.compare_exchange_weak(longest, waited)) {
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::shared_ptr<MainThread> m_main_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_longest_us{0};
  std::thread m_thread;
};

bool wait_for_page(DesktopBackend& backend, const std::string& label) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < until) {
    auto state = backend.call_page_function(label, "return document.readyState;", std::chrono::seconds(5));
    if (state && *state == "\"complete\"") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// `send` is the body of an async page function that sends a call of `values` zeros and
// answers [body length, milliseconds waited, answer text].
void measure(DesktopBackend& backend, StallProbe& probe, const char* what, const std::string& label,
             const std::string& send) {
  reset_peak_resident();
  const long before = peak_resident_kib();
  probe.reset();
  const auto result = backend.call_page_function(label, send, std::chrono::seconds(300));
  const double stall = probe.longest_ms();
  const double growth_mib = (peak_resident_kib() - before) / 1024.0;
  if (!result) {
    std::printf("%-24s failed: %s\n", what, result.error().c_str());
    return;
  }
  const auto values_out = parse_json(*result);
  if (!values_out || !values_out->is_array() || values_out->size() != 3) {
    std::printf("%-24s unexpected answer %s\n", what, result->c_str());
    return;
  }
  const double body_mib = (*values_out)[0].get<double>() / 1024.0 / 1024.0;
  std::printf("%-24s body %.1f MiB  longest main-thread stall %.0f ms  peak growth %.0f MiB (%.2fx body)  "
              "page waited %.0f ms  answer: %s\n",
              what, body_mib, stall, growth_mib, growth_mib / body_mib, (*values_out)[1].get<double>(),
              (*values_out)[2].get<std::string>().substr(0, 60).c_str());
}

// Another site posts the body itself; it cannot know the key.
std::string post_from_elsewhere(long values) {
  return "const body = '{\"cmd\":\"no_such_command\",\"key\":\"wrong\",\"args\":[' + '0,'.repeat(" +
         std::to_string(values) + ") + '0]}';" + R"JS(
    const started = performance.now();
    let answer;
    try {
      answer = await (await fetch("yeru-app://ipc/invoke", { method: "POST", body })).text();
    } catch (error) {
      answer = "unreadable " + error.name;
    }
    return [body.length, performance.now() - started, answer];)JS";
}

// Our own page calls as the front end does, through the bridge's script.
std::string invoke_from_own_page(long values) {
  return "const args = new Array(" + std::to_string(values + 1) + ").fill(0);" + R"JS(
    const length = JSON.stringify(args).length + 60;
    const started = performance.now();
    let answer;
    try {
      answer = "answered " + JSON.stringify(await window.__YERU__.invoke("no_such_command", args));
    } catch (error) {
      answer = String(error);
    }
    return [length, performance.now() - started, answer];)JS";
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 78;
  DesktopOptions options;
  options.serve_page = [](std::string_view path) -> std::optional<PageResponse> {
    if (path != "/index.html") return std::nullopt;
    return PageResponse{Bytes(blank_page, blank_page + std::strlen(blank_page)), "text/html",
                        "default-src 'self' data: blob:; script-src 'self' 'unsafe-eval' 'unsafe-inline' blob:; "
                        "connect-src * blob:"};
  };
  options.exit_when_last_window_closes = false;
  auto backend = DesktopBackend::create(std::move(options));
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  auto app = App::create(*backend, {});
  const std::string key = generate_invoke_key();
  auto bridge = std::make_shared<CommandBridge>(
      app, BridgeOptions{.invoke_key = key,
                         .page_origin = std::string(page_origin),
                         .ipc_url = std::string(ipc_url),
                         .check_plugin_command = [](std::string_view, std::string_view) { return false; },
                         .invoke_handler = [](CommandCall&) { return false; }});
  (*backend)->set_bridge(bridge);

  int status = 0;
  std::thread worker([&] {
    StallProbe probe((*backend)->main_thread());
    for (const auto& [label, url] : {std::pair{"main", std::string("index.html")},
                                     std::pair{"other", std::string("data:text/html,<title>other</title>")}}) {
      WindowSpec window_spec;
      window_spec.label = label;
      window_spec.url = url;
      window_spec.visible = false;
      if (!app.create_window(window_spec) || !wait_for_page(**backend, label)) {
        std::fprintf(stderr, "the page of %s did not load\n", label);
        status = 1;
      }
    }
    if (status == 0) {
      const long values = megabytes * 1024 * 1024 / 2;
      measure(**backend, probe, "another site, wrong key", "other", post_from_elsewhere(values));
      measure(**backend, probe, "our own page", "main", invoke_from_own_page(values));
    }
    (*backend)->request_exit(0);
  });
  (*backend)->run();
  worker.join();
  (*backend)->shutdown();
  app.shutdown();
  return status;
}
