#pragma once
// Sealing the sign-in file at rest: XChaCha20-Poly1305 under a key the Secret Service keeps
// for us, in a schema of its own that the page's secret commands cannot name. Where no
// Secret Service answers, the content stays plain JSON (the file is still 0600). A sealed
// file whose key is gone, or that does not open, counts as damaged and is left in place.
//
// Sealed content: the mark "YERU-SEALED-1\n" (also the associated data), then the nonce and
// the ciphertext. Blocking: waits for the store, so call from the blocking pool.

#include "core/result.hpp"
#include "platform/secret_store.hpp"

#include <string>
#include <string_view>

namespace yeru::gorun_auth {

inline constexpr std::string_view sealed_mark = "YERU-SEALED-1\n";
inline constexpr std::string_view seal_key_schema = "com.yeru.editor.SignInKey";

// The query of the file's key in the store.
platform::SecretQuery seal_key_query();

// The bytes to write for this JSON: sealed under the stored key (made and stored on first
// use), or the JSON itself when no store is available. A store that answers with an error
// fails the write ("the secret store failed: …"); nothing falls back to plain then.
Result<std::string> seal_auth_content(platform::SecretStore& secrets, std::string_view json);

enum class OpenFailure { damaged, store_failed };
struct OpenError {
  OpenFailure kind;
  std::string text;
};
// The JSON inside the file's content: plain content as it is, sealed content opened.
Result<std::string, OpenError> open_auth_content(platform::SecretStore& secrets, std::string_view content);

}  // namespace yeru::gorun_auth
