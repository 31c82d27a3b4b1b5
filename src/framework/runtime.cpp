#include "framework/runtime.hpp"

#include <pthread.h>

namespace yeru::framework {

Runtime::Runtime(RuntimeOptions options)
    : m_work(boost::asio::make_work_guard(m_io)), m_blocking(options.blocking_threads == 0 ? 1 : options.blocking_threads) {
  const unsigned workers = options.worker_threads == 0 ? 1 : options.worker_threads;
  m_workers.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    m_workers.emplace_back([this] { m_io.run(); });
    // Named, so that a look at the process's threads tells ours from the engine's.
    pthread_setname_np(m_workers.back().native_handle(), "yeru-runtime");
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (m_stopped) return;
  m_stopped = true;
  m_work.reset();
  m_io.stop();
  for (auto& worker : m_workers) worker.join();
  m_blocking.stop();
  m_blocking.join();
}

}  // namespace yeru::framework
