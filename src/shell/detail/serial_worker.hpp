#pragma once
// One thread that runs queued tasks one after another, each when it falls due (now, or after
// a delay). Tasks may wait for the main thread; the queue's lock is never held while a task
// runs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace yeru::shell::detail {

class SerialWorker {
 public:
  using Clock = std::chrono::steady_clock;

  SerialWorker() = default;
  // Drops the tasks not yet run and waits for the running one.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `task` to run `delay` from now, after the tasks due before it (and after those
  // queued earlier for the same moment). Starts the thread on first use. Any thread.
  void post(std::function<void()> task, Clock::duration delay = Clock::duration::zero());

 private:
  void run();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::multimap<Clock::time_point, std::function<void()>> m_tasks;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace yeru::shell::detail
