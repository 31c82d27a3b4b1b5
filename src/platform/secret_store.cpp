#include "platform/secret_store.hpp"

#include "core/text_format.hpp"

#include <atomic>
#include <memory>
#include <exception>
#include <utility>

namespace yeru::platform {

namespace {

std::optional<SecretError> query_fault(const SecretQuery& query) {
  if (query.schema.empty()) return SecretError{SecretFailure::invalid, "the secret schema has no name"};
  if (query.schema.find('\0') != std::string::npos) {
    return SecretError{SecretFailure::invalid, "the secret schema name contains a NUL character"};
  }
  for (const auto& [name, value] : query.attributes) {
    if (name.empty()) return SecretError{SecretFailure::invalid, "a secret attribute has no name"};
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      return SecretError{SecretFailure::invalid, format_text("the secret attribute '{}' contains a NUL character",
                                                             name.substr(0, name.find('\0')))};
    }
  }
  return std::nullopt;
}

// A backend that throws before it has answered still answers.
template <class Value, class Start>
void start_guarded(std::function<void(SecretResult<Value>)> guarded, Start& start) {
  try {
    start(guarded);
  } catch (const std::exception& e) {
    guarded(SecretError{SecretFailure::failed, e.what()});
  }
}

}  // namespace

template <class Value>
void SecretStore::enqueue(const SecretQuery& query, std::function<void(SecretResult<Value>)> done,
                          std::function<void(std::function<void(SecretResult<Value>)> answer)> start) {
  QueuedOperation operation;
  operation.fail = [done](const SecretError& error) { done(error); };
  operation.run = [this, query, done = std::move(done), start = std::move(start)](std::function<void()> finished) mutable {
    // Lets the first answer through and drops any later one, so a backend fault can never
    // settle a caller twice; then lets the queue go on.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::function<void(SecretResult<Value>)> guarded = [this, answered, done = std::move(done),
                                                        finished = std::move(finished)](SecretResult<Value> result) {
      if (answered->exchange(true)) return;
      // The calls waiting behind a timed-out one share its answer; those that its caller
      // makes from the answer are later calls, tried anew.
      std::deque<QueuedOperation> behind;
      std::optional<SecretError> error;
      if (!result && result.error().kind == SecretFailure::timed_out) {
        error = result.error();
        behind = take_waiting();
      }
      done(std::move(result));
      for (auto& waiting : behind) waiting.fail(*error);
      finished();
    };
    if (auto fault = query_fault(query)) return guarded(std::move(*fault));
    start_guarded<Value>(guarded, start);
  };
  std::unique_lock lock(m_queue_mutex);
  m_waiting.push_back(std::move(operation));
  if (m_busy || m_starting) return;
  start_waiting(lock);
}

std::deque<SecretStore::QueuedOperation> SecretStore::take_waiting() {
  std::lock_guard lock(m_queue_mutex);
  return std::exchange(m_waiting, {});
}

void SecretStore::finish_one() {
  std::unique_lock lock(m_queue_mutex);
  m_busy = false;
  // A start still on its way out of start_waiting (an operation that answered at once) picks
  // up the next one itself, so quick answers never nest.
  if (m_starting) return;
  start_waiting(lock);
}

void SecretStore::start_waiting(std::unique_lock<std::mutex>& lock) {
  m_starting = true;
  while (!m_busy && !m_waiting.empty()) {
    auto operation = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_busy = true;
    lock.unlock();
    operation.run([this] { finish_one(); });
    lock.lock();
  }
  m_starting = false;
}

void SecretStore::store(SecretQuery query, std::string label, std::string secret, SecretStoreDone done) {
  enqueue<bool>(query, std::move(done),
                [this, query, label = std::move(label), secret = std::move(secret)](SecretStoreDone answer) mutable {
                  do_store(query, label, std::move(secret), std::move(answer));
                });
}

void SecretStore::lookup(SecretQuery query, SecretLookupDone done) {
  enqueue<std::optional<std::string>>(query, std::move(done),
                                      [this, query](SecretLookupDone answer) { do_lookup(query, std::move(answer)); });
}

void SecretStore::remove(SecretQuery query, SecretRemoveDone done) {
  enqueue<bool>(query, std::move(done), [this, query](SecretRemoveDone answer) { do_remove(query, std::move(answer)); });
}

}  // namespace yeru::platform
