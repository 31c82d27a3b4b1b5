#include "platform/detail/call_deadline.hpp"

#include <utility>

namespace yeru::platform::detail {

CallDeadline::CallDeadline(std::chrono::milliseconds limit, std::function<void()> expire)
    : m_limit(limit), m_expire(std::move(expire)) {}

CallDeadline::~CallDeadline() {
  hold();
  g_object_unref(m_cancellable);
}

void CallDeadline::arm() {
  hold();
  if (m_expired) return;
  m_timer = g_timeout_source_new(static_cast<guint>(m_limit.count()));
  g_source_set_callback(m_timer, &CallDeadline::on_timer, this, nullptr);
  g_source_attach(m_timer, g_main_context_get_thread_default());
}

void CallDeadline::hold() {
  if (m_timer == nullptr) return;
  g_source_destroy(m_timer);
  g_source_unref(std::exchange(m_timer, nullptr));
}

gboolean CallDeadline::on_timer(gpointer data) {
  auto* deadline = static_cast<CallDeadline*>(data);
  g_source_unref(std::exchange(deadline->m_timer, nullptr));
  deadline->m_expired = true;
  // The call may be freed as its steps end, so nothing of it is touched after the cancel.
  const auto expire = deadline->m_expire;
  GCancellable* cancellable = G_CANCELLABLE(g_object_ref(deadline->m_cancellable));
  expire();
  // The steps still under way end with G_IO_ERROR_CANCELLED, which the call no longer answers.
  g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);
  return G_SOURCE_REMOVE;
}

}  // namespace yeru::platform::detail
