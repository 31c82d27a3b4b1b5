#pragma once
// The GTK thread as a MainThread: posted tasks go into one queue that one idle source
// drains, so tasks (and with them event and channel deliveries) run in posting order. Timed
// tasks are timeout sources of the same loop.

#include "framework/main_thread.hpp"

#include <functional>
#include <memory>
#include <thread>

namespace yeru::framework {

class DesktopMainThread final : public MainThread {
 public:
  // On the thread that runs the GLib main context.
  DesktopMainThread();
  ~DesktopMainThread() override;

  bool is_current() const override;
  bool post(std::function<void()> task) override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  // Later posts fail and queued tasks are dropped (freed, never run). Any thread.
  void stop();
  bool stopped() const;

 private:
  struct Queue;
  std::shared_ptr<Queue> m_queue;
  const std::thread::id m_thread;
};

}  // namespace yeru::framework
