#include "framework/gtk/desktop_main_thread.hpp"

#include "framework/detail/run_reporting_failure.hpp"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>

namespace yeru::framework {

namespace {
// Runs at most this many tasks per dispatch, so a burst of posts cannot starve input and
// drawing, which wait behind the idle source at the same or higher priority.
constexpr int tasks_per_dispatch = 64;
}  // namespace

struct DesktopMainThread::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;  // an idle source is attached and will drain
  bool stopped = false;

  static gboolean drain(gpointer data) {
    auto& queue = **static_cast<std::shared_ptr<Queue>*>(data);
    for (int i = 0; i < tasks_per_dispatch; ++i) {
      std::function<void()> task;
      {
        std::lock_guard lock(queue.mutex);
        if (queue.tasks.empty() || queue.stopped) {
          queue.scheduled = false;
          return G_SOURCE_REMOVE;
        }
        task = std::move(queue.tasks.front());
        queue.tasks.pop_front();
      }
      run_reporting_failure(task, "main-thread task");
    }
    return G_SOURCE_CONTINUE;
  }

  // The source holds its own reference to the queue; the destroy-notify releases it even
  // when the source never dispatches (a context that is torn down first).
  static void release(gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); }

  // A timed task and the queue whose end drops it.
  struct Timed {
    std::shared_ptr<Queue> queue;
    std::function<void()> task;

    static gboolean fire(gpointer data) {
      auto& timed = *static_cast<Timed*>(data);
      bool stopped = false;
      {
        std::lock_guard lock(timed.queue->mutex);
        stopped = timed.queue->stopped;
      }
      if (!stopped) run_reporting_failure(timed.task, "main-thread timer");
      return G_SOURCE_REMOVE;
    }
    static void release(gpointer data) { delete static_cast<Timed*>(data); }
  };
};

DesktopMainThread::DesktopMainThread() : m_queue(std::make_shared<Queue>()), m_thread(std::this_thread::get_id()) {}

DesktopMainThread::~DesktopMainThread() { stop(); }

bool DesktopMainThread::is_current() const { return std::this_thread::get_id() == m_thread; }

bool DesktopMainThread::post(std::function<void()> task) {
  std::lock_guard lock(m_queue->mutex);
  if (m_queue->stopped) return false;
  m_queue->tasks.push_back(std::move(task));
  if (m_queue->scheduled) return true;
  m_queue->scheduled = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &Queue::drain, new std::shared_ptr<Queue>(m_queue), &Queue::release);
  g_source_attach(source, nullptr);  // the default context, which the GTK loop runs
  g_source_unref(source);
  return true;
}

bool DesktopMainThread::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(m_queue->mutex);
    if (m_queue->stopped) return false;
  }
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, std::numeric_limits<guint>::max());
  GSource* source = g_timeout_source_new(static_cast<guint>(ms));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &Queue::Timed::fire, new Queue::Timed{m_queue, std::move(task)},
                        &Queue::Timed::release);
  g_source_attach(source, nullptr);  // the default context; attaching wakes it
  g_source_unref(source);
  return true;
}

bool DesktopMainThread::stopped() const {
  std::lock_guard lock(m_queue->mutex);
  return m_queue->stopped;
}

void DesktopMainThread::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_queue->mutex);
    m_queue->stopped = true;
    dropped.swap(m_queue->tasks);
  }
  // `dropped` frees the closures here, outside the lock: a closure's destructor may post.
}

}  // namespace yeru::framework
