#pragma once
// One thread that runs queued tasks one after another, each when it falls due (now, or after
// a delay). Tasks may wait for the main thread; the queue's lock is never held while a task
// runs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace yeru::shell::detail {

class SerialWorker {
 public:
  using Clock = std::chrono::steady_clock;

  SerialWorker() = default;
  // Drops the tasks not yet run. A running task may be waiting for a main loop that has
  // already ended (the worker lives as long as the process), so it is not waited for: the
  // thread is let go and ends with the process.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `task` to run `delay` from now, after the tasks due before it (and after those
  // queued earlier for the same moment). Starts the thread on first use. Any thread.
  void post(std::function<void()> task, Clock::duration delay = Clock::duration::zero());

 private:
  // Shared with the thread, which may outlive this object.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::multimap<Clock::time_point, std::function<void()>> tasks;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> m_state = std::make_shared<State>();
  std::thread m_thread;
};

}  // namespace yeru::shell::detail
