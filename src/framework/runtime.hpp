#pragma once
// The shared async runtime: asynchronous command tasks and network servers run on a few
// worker threads around one io_context; blocking work (file system, processes) goes to a
// separate pool so that it never holds up a worker.

#include "framework/detail/run_reporting_failure.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace yeru::framework {

struct RuntimeOptions {
  unsigned worker_threads = 4;
  unsigned blocking_threads = 16;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a task on a worker thread; any thread may call it.
  template <class Task>
  void spawn(Task&& task) {
    boost::asio::post(m_io, guarded(std::forward<Task>(task)));
  }

  // Runs blocking work on the blocking pool; any thread may call it.
  template <class Work>
  void spawn_blocking(Work&& work) {
    boost::asio::post(m_blocking, guarded(std::forward<Work>(work)));
  }

  boost::asio::io_context& io_context() { return m_io; }

  // Stops both pools and joins their threads; tasks not yet run are dropped. Not from a
  // thread of the runtime itself.
  void shutdown();

 private:
  // An exception that escapes a task is reported and goes no further: it must not end a
  // worker thread.
  template <class Task>
  static auto guarded(Task&& task) {
    return [task = std::forward<Task>(task)]() mutable { run_reporting_failure(task, "task"); };
  }

  boost::asio::io_context m_io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
  std::vector<std::thread> m_workers;
  boost::asio::thread_pool m_blocking;
  bool m_stopped = false;
};

}  // namespace yeru::framework
