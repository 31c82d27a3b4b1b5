#pragma once
// The deadline of one asynchronous call on a GLib loop: when it passes, the call's
// cancellable is cancelled and `expire` runs, once. It can be held off while the call waits
// on something that may rightly take long (a person), and armed again in full afterwards.
// Made, armed, held and destroyed on the loop's thread, whose thread-default context it
// runs on. Internal to platform/.

#include <gio/gio.h>

#include <chrono>
#include <functional>

namespace yeru::platform::detail {

class CallDeadline {
 public:
  CallDeadline(std::chrono::milliseconds limit, std::function<void()> expire);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  // What the call's steps pass to GIO, so that they end once the deadline has passed.
  GCancellable* cancellable() const { return m_cancellable; }
  bool expired() const { return m_expired; }
  // Starts the full time again; nothing once expired.
  void arm();
  // No deadline until armed again.
  void hold();

 private:
  static gboolean on_timer(gpointer data);

  std::chrono::milliseconds m_limit;
  std::function<void()> m_expire;
  GCancellable* m_cancellable = g_cancellable_new();
  GSource* m_timer = nullptr;
  bool m_expired = false;
};

}  // namespace yeru::platform::detail
