#pragma once
// A GLib main loop on a thread of its own, for the platform services whose desktop calls are
// asynchronous (the Secret Service, the file manager, application launches): work handed to
// it runs there with its context as the thread-default one, so GIO and libsecret deliver
// their answers there too, and neither need nor disturb the window thread's loop. Internal to
// platform/.

#include <glib.h>

#include <thread>
#include <utility>

namespace yeru::platform::detail {

class GlibLoopThread {
 public:
  GlibLoopThread();
  // Ends the loop; work not yet run is dropped (freed unrun).
  ~GlibLoopThread();
  GlibLoopThread(const GlibLoopThread&) = delete;
  GlibLoopThread& operator=(const GlibLoopThread&) = delete;

  // Runs `work` on the loop's thread: later, or at once when called there. `work` is freed
  // after it ran, or unrun when the loop ends first. Any thread.
  template <class Work>
  void invoke(Work work) {
    g_main_context_invoke_full(
        m_context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<Work*>(data))();
          return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
  }

 private:
  GMainContext* m_context = g_main_context_new();
  GMainLoop* m_loop = g_main_loop_new(m_context, FALSE);
  std::thread m_thread;
};

}  // namespace yeru::platform::detail
