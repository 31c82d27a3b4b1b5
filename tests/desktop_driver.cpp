// The desktop program as end-to-end tests drive it: the real launcher, start-up, GTK backend
// and shell (a second start hands over and ends as the program's would), plus the command
// driver's JSON lines on standard input, each read by the bridge's call reader and called as
// the main window's page would (tests/support/driver_lines.hpp):
//   {"id": <any JSON>, "cmd": "name", "args": {...}}
// Each answer is one line on standard output, {"id", "ok"} or {"id", "err"}, and so is each
// launch event the program emits: {"event": "yeru:open-path", "payload": ...}, and each event
// the fixture page (tests/e2e/fixture_page, in desktop_fixture_driver) emits. A line
//   {"emit": "name", "payload": <any JSON>}
// sends an app event to the pages instead. The end of standard input ends nothing: the
// program lives until its main window is gone.

#include "core/json.hpp"
#include "framework/command_bridge.hpp"
#include "framework/page_address.hpp"
#include "framework/webview.hpp"
#include "shell/launch/launch_requests.hpp"
#include "shell/setup/run.hpp"
#include "support/driver_lines.hpp"

#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace yeru;

// Lines go out with write(2) under one lock: stdio's buffer lock must never be shared with
// the thread that reads standard input.
void print_line(const Json& line) {
  static std::mutex mutex;
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

// One line of standard input, read with read(2): a reader blocked inside stdio would hold
// stdin's lock, and the program's fflush(nullptr) on its way out would wait for it for ever.
bool read_line(std::string& line) {
  static std::string pending;
  for (;;) {
    const auto end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (pending.empty()) return false;
      line = std::exchange(pending, std::string());
      return true;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

// Answers in the desktop driver's form: byte answers are only marked, not carried.
Json desktop_answer_line(const Json& id, const Answer& answer) {
  if (std::holds_alternative<BytesAnswer>(answer)) return {{"id", id}, {"ok", "bytes"}};
  return yeru::testing::answer_line(id, answer);
}

void call_from_page(const framework::App& app, const std::shared_ptr<framework::CommandBridge>& bridge,
                    yeru::testing::DriverLine line) {
  (void)app.post_to_main([app, bridge, line = std::move(line)]() mutable {
    const auto window = app.window(line.window);
    const auto webview = window ? window->webview() : nullptr;
    const framework::BridgeCaller caller{std::string(framework::page_origin), webview, webview ? webview->page() : 0};
    bridge->run(caller, std::move(line.call),
                [id = line.id](Answer answer) { print_line(desktop_answer_line(id, answer)); });
  });
}

// What the fixture page tells its test; the program's own pages never emit these.
constexpr const char* fixture_page_events[] = {"fixture:page-loaded", "fixture:behaving", "fixture:close-heard",
                                                 "fixture:measured"};

// The program opens its main window on the event loop's first turns, after start-up, so
// "started" is told only once that window and its webview are there: a test's first call
// then always has a page to come from.
void tell_started_once_the_main_window_is_open(const framework::App& app) {
  (void)app.post_to_main([app] {
    const auto window = app.window("main");
    if (window && window->webview()) {
      print_line({{"started", true}});
    } else {
      tell_started_once_the_main_window_is_open(app);
    }
  });
}

void on_started(const framework::App& app, const yeru::shell::StartedApp& started) {
  std::vector<const char*> printed{shell::open_uri_event, shell::open_path_event};
  printed.insert(printed.end(), std::begin(fixture_page_events), std::end(fixture_page_events));
  for (const char* event : printed) {
    app.listen(event, [event](const std::string& payload) {
      auto parsed = parse_json(payload);
      print_line({{"event", event}, {"payload", parsed ? *parsed : Json(payload)}});
    });
  }
  std::thread([weak = app.weak(), bridge = started.bridge] {
    std::string line;
    while (read_line(line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      const auto live = weak.lock();
      if (!live) return;
      auto request = parse_json(line);
      if (request && request->is_object()) {
        if (const auto emit = request->find("emit"); emit != request->end() && emit->is_string()) {
          const auto sent = live->emit(emit->get<std::string>(), request->value("payload", Json()));
          if (!sent) print_line({{"id", nullptr}, {"err", "driver: " + sent.error()}});
          continue;
        }
      }
      call_from_page(*live, bridge, yeru::testing::read_driver_line(line, bridge->options().invoke_key));
    }
  }).detach();
  tell_started_once_the_main_window_is_open(app);
}

}  // namespace

// Entered by the launcher (the executable desktop_driver) once it has claimed the instance.
extern "C" [[noreturn]] __attribute__((visibility("default"))) void yeru_host_run(yeru::shell::HostStart* start) {
  yeru::shell::run(start->argc, start->argv, start->claim, yeru::shell::RunObserver{.started = &on_started});
}
