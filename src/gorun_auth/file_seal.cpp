#include "gorun_auth/file_seal.hpp"

#include "core/crypto.hpp"
#include "core/text_format.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace yeru::gorun_auth {

using platform::SecretError;
using platform::SecretFailure;
using platform::SecretResult;

namespace {

// The store may show an unlock prompt; the user gets time to answer it, but a store that
// never answers must not hold the sign-in for ever.
constexpr std::chrono::seconds store_deadline{60};

template <class Value, class Start>
SecretResult<Value> wait_for_store(Start start) {
  auto promise = std::make_shared<std::promise<SecretResult<Value>>>();
  auto answer = promise->get_future();
  start([promise](SecretResult<Value> result) { promise->set_value(std::move(result)); });
  if (answer.wait_for(store_deadline) != std::future_status::ready) {
    return SecretError{SecretFailure::failed, "the secret store did not answer in time"};
  }
  return answer.get();
}

std::string store_failure_text(const SecretError& error) {
  return format_text("the secret store failed: {}", error.message);
}

// The key as the store keeps it (base64 text), or none when it is not a key of ours.
std::optional<std::string> decode_key(const std::string& stored) {
  const auto bytes = base64_decode(stored);
  if (!bytes || bytes->size() != aead_key_bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

SecretResult<std::optional<std::string>> lookup_key(platform::SecretStore& secrets) {
  return wait_for_store<std::optional<std::string>>(
      [&](auto done) { secrets.lookup(seal_key_query(), std::move(done)); });
}

// The key to seal with: the stored one, else a new one now stored; none without a store.
Result<std::optional<std::string>> key_for_sealing(platform::SecretStore& secrets) {
  const auto found = lookup_key(secrets);
  if (!found) {
    if (found.error().kind == SecretFailure::unavailable) return std::optional<std::string>();
    return Error{store_failure_text(found.error())};
  }
  if (*found) {
    if (auto key = decode_key(**found)) return key;
  }
  // No key yet (or one that is not ours to read): a new one. A file sealed under an unreadable
  // key could not be opened anyway.
  const auto bytes = random_bytes(aead_key_bytes);
  const auto stored = wait_for_store<bool>([&](auto done) {
    secrets.store(seal_key_query(), "Yeru sign-in file key", base64_encode(bytes), std::move(done));
  });
  if (!stored) {
    if (stored.error().kind == SecretFailure::unavailable) return std::optional<std::string>();
    return Error{store_failure_text(stored.error())};
  }
  return std::optional<std::string>(std::string(bytes.begin(), bytes.end()));
}

}  // namespace

platform::SecretQuery seal_key_query() {
  return platform::SecretQuery{std::string(seal_key_schema), {{"file", "gorun-auth.json"}}};
}

Result<std::string> seal_auth_content(platform::SecretStore& secrets, std::string_view json) {
  const auto key = TRY(key_for_sealing(secrets));
  if (!key) return std::string(json);
  const auto sealed = TRY(aead_seal(*key, json, sealed_mark));
  return std::string(sealed_mark) + sealed;
}

Result<std::string, OpenError> open_auth_content(platform::SecretStore& secrets, std::string_view content) {
  if (!content.starts_with(sealed_mark)) return std::string(content);
  const auto found = lookup_key(secrets);
  if (!found) {
    if (found.error().kind == SecretFailure::unavailable) {
      return OpenError{OpenFailure::damaged, "the key of the sealed file is not available"};
    }
    return OpenError{OpenFailure::store_failed, store_failure_text(found.error())};
  }
  const auto key = *found ? decode_key(**found) : std::nullopt;
  if (!key) return OpenError{OpenFailure::damaged, "the key of the sealed file is gone"};
  auto opened = aead_open(*key, content.substr(sealed_mark.size()), sealed_mark);
  if (!opened) return OpenError{OpenFailure::damaged, opened.error()};
  return std::move(*opened);
}

}  // namespace yeru::gorun_auth
