/*
 * Gets, stores and deletes secrets for the front end. Each command reads its arguments, checks
 * them against the limits and only then calls the store, so a request that breaks a limit is
 * refused at once. The store answers through a callback that settles the call's resolver, while
 * the command itself has already returned AnswerLater or does so next.
 */
#include "shell/desktop_integration/secret_commands.hpp"

#include "core/text_format.hpp"
#include "core/utf8.hpp"

#include <cstddef>
#include <optional>

namespace yeru::shell {

using framework::AnswerLater;
using framework::CommandCall;
using framework::CommandResult;
using platform::SecretError;
using platform::SecretFailure;
using platform::SecretQuery;
using platform::SecretStore;

namespace {

// The limits of the platform's credential records, kept so that a secret stored here could be
// stored on every platform the program runs on.
constexpr std::size_t account_limit = 513;
// Counts the account, one byte between and the service together, all in UTF-8 bytes.
constexpr std::size_t target_limit = 32767;
// In bytes, not characters: room for 1280 UTF-16 units of two bytes.
constexpr std::size_t utf16_secret_limit = 2560;
constexpr std::size_t label_limit = 256;

struct SecretAddress {
  std::string service;
  std::string account;
};

Error limit_error(std::string_view attribute, std::size_t limit) {
  return Error{format_text("keyring: Attribute '{}' is longer than platform limit of {} chars", attribute, limit)};
}

// Measures the UTF-16 size without converting: 2 bytes for a code point below 0x10000, 4 for the
// surrogate pair of a higher one. "aé😀" has 7 bytes in UTF-8 and gives 2 + 2 + 4 = 8. A byte that
// does not decode counts as 2 and is stepped over alone, so the scan still moves on.
std::size_t utf16_bytes(std::string_view text) {
  std::size_t bytes = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decode_utf8_at(text, at);
    const std::size_t length = decoded ? decoded->length : 1;
    bytes += decoded && decoded->code_point >= 0x10000 ? 4 : 2;
    at += length;
  }
  return bytes;
}

// Braced initialisers run left to right, so when both arguments are missing the error is the one
// for the service.
Result<SecretAddress> read_address(CommandCall& call) {
  return SecretAddress{TRY(call.require<std::string>("service")), TRY(call.require<std::string>("account"))};
}

// The checks the platform's records impose, made after every argument was read and before the
// store is touched.
Status check_address(const SecretAddress& address) {
  // The store's attributes are C strings: a NUL would silently cut the name and make two
  // pairs share one secret.
  for (const auto& [name, value] : {std::pair{"service", &address.service}, std::pair{"account", &address.account}}) {
    if (value->find('\0') != std::string::npos) {
      return Error{format_text("keyring: Attribute '{}' is invalid: it contains a NUL character", name)};
    }
  }
  if (address.account.size() > account_limit) return limit_error("user", account_limit);
  // With an account of 500 bytes the service may have 32266, since 500 + 1 + 32266 is exactly the
  // limit.
  if (address.account.size() + 1 + address.service.size() > target_limit) return limit_error("target", target_limit);
  return ok_status();
}

SecretQuery query_for(const SecretAddress& address) {
  return SecretQuery{std::string(secret_schema), {{"service", address.service}, {"account", address.account}}};
}

// What the user sees in the keyring's own tools.
std::string label_for(const SecretAddress& address) {
  // The label is no part of the query, so two pairs whose labels become equal by the cut still
  // keep separate secrets.
  return first_characters(format_text("Yeru: {}.{}", address.account, address.service), label_limit);
}

}  // namespace

std::string keyring_error_text(const SecretError& error) {
  if (error.kind == SecretFailure::unavailable) {
    return format_text("keyring: Couldn't access platform secure storage: {}", error.message);
  }
  return format_text("keyring: Platform secure storage failure: {}", error.message);
}

CommandResult secret_get_command(CommandCall& call) {
  const auto address = TRY(read_address(call));
  TRY(check_address(address));
  // The callback gets its own copy of the resolver and does not touch `call`, because it may run
  // after this function has returned.
  const Resolver resolver = call.resolver;
  call.state<SecretStore>().lookup(query_for(address), [resolver](platform::SecretResult<std::optional<std::string>> found) {
    if (!found) return (void)resolver.reject(keyring_error_text(found.error()));
    // A successful answer without a secret is null for the front end, which keeps "nothing stored"
    // apart from a failure of the store.
    if (!*found) return (void)resolver.resolve_null();
    if (!is_valid_utf8(**found)) return (void)resolver.reject("keyring: Data is not UTF-8 encoded");
    resolver.resolve(Json(**found));
  });
  return AnswerLater{};
}

CommandResult secret_set_command(CommandCall& call) {
  const auto address = TRY(read_address(call));
  auto value = TRY(call.require<std::string>("value"));
  TRY(check_address(address));
  // 1280 ASCII characters take 2560 bytes and pass; one more makes 2562 and is refused.
  if (utf16_bytes(value) > utf16_secret_limit) return limit_error("password encoded as UTF-16", utf16_secret_limit);
  const Resolver resolver = call.resolver;
  call.state<SecretStore>().store(query_for(address), label_for(address), std::move(value),
                                  [resolver](platform::SecretResult<bool> stored) {
                                    if (!stored) return (void)resolver.reject(keyring_error_text(stored.error()));
                                    resolver.resolve_null();
                                  });
  return AnswerLater{};
}

CommandResult secret_delete_command(CommandCall& call) {
  const auto address = TRY(read_address(call));
  TRY(check_address(address));
  const Resolver resolver = call.resolver;
  // Deleting a secret that was never stored is not a failure.
  call.state<SecretStore>().remove(query_for(address), [resolver](platform::SecretResult<bool> removed) {
    // Only a failure rejects; the bool inside a successful answer is not looked at.
    if (!removed) return (void)resolver.reject(keyring_error_text(removed.error()));
    resolver.resolve_null();
  });
  return AnswerLater{};
}

}  // namespace yeru::shell
