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

// Lets the first answer through and drops any later one, so a backend fault can never settle
// a caller twice; then lets the queue go on.
template <class Value>
std::function<void(SecretResult<Value>)> once(std::function<void(SecretResult<Value>)> done,
                                              std::function<void()> finished) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, done = std::move(done), finished = std::move(finished)](SecretResult<Value> result) {
    if (answered->exchange(true)) return;
    done(std::move(result));
    finished();
  };
}

// A backend that throws before it has answered still answers.
template <class Value, class Start>
void start_guarded(std::function<void(SecretResult<Value>)> guarded, Start start) {
  try {
    start(guarded);
  } catch (const std::exception& e) {
    guarded(SecretError{SecretFailure::failed, e.what()});
  }
}

}  // namespace

void SecretStore::enqueue(std::function<void(std::function<void()> finished)> operation) {
  std::unique_lock lock(m_queue_mutex);
  m_waiting.push_back(std::move(operation));
  if (m_busy || m_starting) return;
  start_waiting(lock);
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
    operation([this] { finish_one(); });
    lock.lock();
  }
  m_starting = false;
}

void SecretStore::store(SecretQuery query, std::string label, std::string secret, SecretStoreDone done) {
  enqueue([this, query = std::move(query), label = std::move(label), secret = std::move(secret),
           done = std::move(done)](std::function<void()> finished) mutable {
    auto guarded = once<bool>(std::move(done), std::move(finished));
    if (auto fault = query_fault(query)) return guarded(std::move(*fault));
    start_guarded<bool>(guarded, [&](SecretStoreDone answer) { do_store(query, label, std::move(secret), std::move(answer)); });
  });
}

void SecretStore::lookup(SecretQuery query, SecretLookupDone done) {
  enqueue([this, query = std::move(query), done = std::move(done)](std::function<void()> finished) mutable {
    auto guarded = once<std::optional<std::string>>(std::move(done), std::move(finished));
    if (auto fault = query_fault(query)) return guarded(std::move(*fault));
    start_guarded<std::optional<std::string>>(guarded, [&](SecretLookupDone answer) { do_lookup(query, std::move(answer)); });
  });
}

void SecretStore::remove(SecretQuery query, SecretRemoveDone done) {
  enqueue([this, query = std::move(query), done = std::move(done)](std::function<void()> finished) mutable {
    auto guarded = once<bool>(std::move(done), std::move(finished));
    if (auto fault = query_fault(query)) return guarded(std::move(*fault));
    start_guarded<bool>(guarded, [&](SecretRemoveDone answer) { do_remove(query, std::move(answer)); });
  });
}

}  // namespace yeru::platform
