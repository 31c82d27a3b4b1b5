#pragma once
// An in-memory desktop for tests and the command driver. Windows keep their state in plain
// fields and record every operation; a test can change that state, make any operation fail
// with a text of its choice, and watch what reached each page. Its main thread is a thread
// of its own that runs posted tasks in order.

#include "framework/backend.hpp"
#include "framework/headless/failure_script.hpp"
#include "framework/headless/headless_webview.hpp"
#include "framework/headless/headless_window.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace yeru::framework {

class HeadlessMainThread;

// A tray icon of the in-memory desktop: what it was built with, and clicks on demand.
class HeadlessTray final : public Tray {
 public:
  HeadlessTray(std::string id, TraySpec spec, std::shared_ptr<MainThread> main_thread);
  const TraySpec& spec() const { return m_spec; }
  // Runs the handlers on the main thread, as the desktop would, and waits for them. An id the
  // menu does not hold does nothing.
  void click_menu_item(const std::string& id);
  void send_icon_event(const TrayIconEvent& event);

 private:
  TraySpec m_spec;
  std::shared_ptr<MainThread> m_main_thread;
};

using EventObserver =
    std::function<void(const std::string& webview_label, const std::string& event, const std::string& payload_json)>;
using ChannelObserver = std::function<void(const std::string& webview_label, std::uint32_t channel_id,
                                           const std::string& message_json)>;

struct HeadlessOptions {
  std::vector<Monitor> monitors{Monitor{"headless-1", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0}};
  std::optional<std::size_t> primary_monitor = 0;
  std::optional<PhysicalPosition> cursor = PhysicalPosition{100, 100};
  std::string clipboard_text;
};

class HeadlessBackend final : public Backend, public std::enable_shared_from_this<HeadlessBackend> {
 public:
  static std::shared_ptr<HeadlessBackend> create(HeadlessOptions options = {});
  ~HeadlessBackend() override;

  // Backend
  std::shared_ptr<MainThread> main_thread() override;
  std::shared_ptr<Window> find_window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> list_windows() override;
  Result<std::shared_ptr<Window>> create_window(const WindowSpec& window_spec) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<PhysicalPosition> cursor_position() override;
  void request_clipboard_text(std::function<void(Result<std::string>)> done) override;
  Result<std::shared_ptr<Tray>> create_tray(const TraySpec& tray_spec) override;
  void request_exit(int exit_code) override;
  bool exit_requested() override { return exit_code().has_value(); }

  // Test controls; any thread.
  std::vector<std::shared_ptr<HeadlessTray>> trays() const;
  std::shared_ptr<HeadlessWindow> headless_window(std::string_view label);
  void set_options(HeadlessOptions options);
  FailureScript& failures() { return m_failures; }  // "create_window", "cursor_position", ...
  void set_event_observer(EventObserver observer);
  void set_channel_observer(ChannelObserver observer);
  std::optional<int> exit_code() const;
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) const;
  // Runs `task` on the main thread and waits for it.
  void run_on_main(const std::function<void()>& task);
  // Stops the main thread; queued tasks are dropped.
  void stop();

  // Called by webviews on the main thread.
  void observe_event(const std::string& label, const std::string& event, const std::string& payload_json);
  void observe_channel_message(const std::string& label, std::uint32_t channel_id, const std::string& message_json);
  // Called by a window that is being destroyed.
  void forget_window(const std::string& label);

 private:
  explicit HeadlessBackend(HeadlessOptions options);

  std::shared_ptr<HeadlessMainThread> m_main_thread;
  FailureScript m_failures;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_exit_changed;
  HeadlessOptions m_options;
  std::vector<std::shared_ptr<HeadlessWindow>> m_windows;
  std::vector<std::shared_ptr<HeadlessTray>> m_trays;
  EventObserver m_event_observer;
  ChannelObserver m_channel_observer;
  std::optional<int> m_exit_code;
};

}  // namespace yeru::framework
