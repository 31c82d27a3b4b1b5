#pragma once
// What an in-memory window or webview keeps: its state in plain fields, a log of every
// operation in order, and the failures a test scripted. Any thread.

#include "core/result.hpp"
#include "framework/headless/failure_script.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace yeru::framework {

template <class State>
class OperationLog {
 public:
  explicit OperationLog(State initial = {}) : m_state(std::move(initial)) {}

  State state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
  }
  void set_state(const State& state) {
    std::lock_guard lock(m_mutex);
    m_state = state;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  void clear_calls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }
  FailureScript& failures() { return m_failures; }

  // Logs `call` (such as "set_position 10 20") and answers the scripted failure of
  // `operation` (such as "set_position"), if any.
  Status record(const std::string& call, const std::string& operation) {
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back(call);
    }
    if (auto failure = m_failures.failure_of(operation)) return Error{*failure};
    return ok_status();
  }

  // Logs the operation, then reads the state unless a failure is scripted.
  template <class Value, class Read>
  Result<Value> query(const std::string& operation, Read read) {
    TRY(record(operation, operation));
    std::lock_guard lock(m_mutex);
    return read(m_state);
  }

  // Logs the call, then changes the state unless a failure is scripted.
  template <class Change>
  Status change(const std::string& call, const std::string& operation, Change apply) {
    TRY(record(call, operation));
    update(std::move(apply));
    return ok_status();
  }

  // Changes the state without logging an operation (what reaches a page).
  template <class Change>
  void update(Change apply) {
    std::lock_guard lock(m_mutex);
    apply(m_state);
  }

 private:
  mutable std::mutex m_mutex;  // guards the state and the log
  State m_state;
  std::vector<std::string> m_calls;
  FailureScript m_failures;
};

}  // namespace yeru::framework
