#pragma once
// The quick-capture window "capture": built hidden on the monitor under the pointer, or, when
// it exists, moved there if need be, shown and focused. Every summon (the tray's item, the
// capture shortcut, open_capture_window) goes to one worker queue, so summons run one after
// another without a lock, and no thread waits for the main thread while holding one.

#include "framework/app.hpp"
#include "framework/window.hpp"

#include <chrono>
#include <memory>
#include <string_view>

namespace yeru::shell {

inline constexpr std::string_view capture_window_label = "capture";
// A new capture window that its page has not shown by then is shown and focused.
inline constexpr std::chrono::milliseconds capture_focus_retry_delay{1200};

framework::WindowSpec capture_window_spec();

// Queues a summon and returns at once. Any thread.
void spawn_capture_window_thread(const framework::App& app);

// One summon, run by the queue. It waits for the main thread at each step, so never call it
// there.
void summon_capture_window(const framework::App& app);

// Shows and focuses a new capture window unless it is visible or has been shown before (a
// window the user has seen and dismissed stays dismissed). Any thread but main.
void retry_capture_focus(const std::weak_ptr<framework::Window>& window);

}  // namespace yeru::shell
