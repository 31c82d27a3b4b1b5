#pragma once
// A Secret Service proxy that tells when the service asks the user something, such as the
// password that unlocks a keyring. The service answers such a call with a prompt object,
// which libsecret shows and then waits on until the user is done, for as long as that
// takes; every prompt passes through the service class's prompt_async, so a subclass of
// ours sees each one begin and end. Internal to platform/.

// The calls by D-Bus object path (secret-paths.h) are what libsecret's own lookup is built
// on; libsecret marks them as open to change, and they have kept their form since 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <functional>

namespace yeru::platform::detail {

struct PromptWatch {
  std::function<void()> started;
  std::function<void()> ended;
};

// The type to open the service as (secret_service_open's first argument).
GType prompt_watching_service_type();

// Who hears of the prompts of a service opened as that type; the service keeps it.
void watch_prompts(SecretService* service, PromptWatch watch);

}  // namespace yeru::platform::detail
