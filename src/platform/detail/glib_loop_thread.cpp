#include "platform/detail/glib_loop_thread.hpp"

namespace yeru::platform::detail {

GlibLoopThread::GlibLoopThread() {
  // The thread holds references of its own: it may outlive this object (see below).
  m_thread = std::thread([context = g_main_context_ref(m_context), loop = g_main_loop_ref(m_loop)] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  });
}

GlibLoopThread::~GlibLoopThread() {
  // Quit from inside the loop: a quit that came before the loop started would be lost.
  invoke([loop = g_main_loop_ref(m_loop)] {
    g_main_loop_quit(loop);
    g_main_loop_unref(loop);
  });
  if (m_thread.get_id() == std::this_thread::get_id()) {
    // The last owner let go inside an answer, on this very thread: it ends by itself.
    m_thread.detach();
  } else {
    m_thread.join();
  }
  g_main_loop_unref(m_loop);
  g_main_context_unref(m_context);
}

}  // namespace yeru::platform::detail
