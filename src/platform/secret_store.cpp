#include "platform/secret_store.hpp"

#include "core/text_format.hpp"

#include <atomic>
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
// a caller twice.
template <class Value>
std::function<void(SecretResult<Value>)> once(std::function<void(SecretResult<Value>)> done) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, done = std::move(done)](SecretResult<Value> result) {
    if (!answered->exchange(true)) done(std::move(result));
  };
}

// A backend that throws before it has answered still answers.
template <class Value, class Start>
void start_guarded(std::function<void(SecretResult<Value>)> done, Start start) {
  auto guarded = once<Value>(std::move(done));
  try {
    start(guarded);
  } catch (const std::exception& e) {
    guarded(SecretError{SecretFailure::failed, e.what()});
  }
}

}  // namespace

void SecretStore::store(SecretQuery query, std::string label, std::string secret, SecretStoreDone done) {
  if (auto fault = query_fault(query)) return done(std::move(*fault));
  start_guarded<bool>(std::move(done), [&](SecretStoreDone guarded) {
    do_store(query, label, std::move(secret), std::move(guarded));
  });
}

void SecretStore::lookup(SecretQuery query, SecretLookupDone done) {
  if (auto fault = query_fault(query)) return done(std::move(*fault));
  start_guarded<std::optional<std::string>>(std::move(done),
                                            [&](SecretLookupDone guarded) { do_lookup(query, std::move(guarded)); });
}

void SecretStore::remove(SecretQuery query, SecretRemoveDone done) {
  if (auto fault = query_fault(query)) return done(std::move(*fault));
  start_guarded<bool>(std::move(done), [&](SecretRemoveDone guarded) { do_remove(query, std::move(guarded)); });
}

}  // namespace yeru::platform
