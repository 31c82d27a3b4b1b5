#pragma once
// SignInState, the managed state of sign-in. The sign-in itself lives in its file; what is
// kept here is how work on it takes turns: a code exchange, a refresh and a status run one at
// a time, so that a refresh token the service rotates is spent once (two status calls on an
// expired sign-in must not both refresh, or the second would be refused and sign the user
// out). A sign-out does not wait for its turn; it wins, and work begun before it writes
// nothing back.

#include "net/http_client.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace yeru::gorun_auth {

// What sign-in takes from its surroundings. The program uses the build's account host and the
// system clock; tests give a client on a test network and a clock of their own.
struct SignInEnvironment {
  std::shared_ptr<net::HttpClient> client = {};
  std::string account_base = {};  // "https://{host}", a port may follow
  std::function<std::uint64_t()> now_unix_secs = {};
};

class SignInState {
 public:
  explicit SignInState(SignInEnvironment environment);

  // Any thread.
  SignInEnvironment environment() const;
  void set_environment(SignInEnvironment environment);

  // Blocking pool only: waits until no other exchange, refresh or status runs; the turn lasts
  // as long as the lock.
  std::unique_lock<std::mutex> take_turn();

  // How many sign-outs there have been; work remembers it at its start.
  std::uint64_t sign_outs() const;
  // Runs `write` unless a sign-out came after `since`; false when one did. The sign-out
  // itself waits while `write` runs, so the two never interleave.
  bool write_unless_signed_out(std::uint64_t since, const std::function<void()>& write);
  // Counts a sign-out and runs `remove` in the same step.
  void sign_out(const std::function<void()>& remove);

 private:
  mutable std::mutex m_mutex;  // guards m_environment and m_sign_outs; held for the file step only
  SignInEnvironment m_environment;
  std::uint64_t m_sign_outs = 0;
  std::mutex m_turn;
};

// The program's environment: the build's account host, the system clock and `client`.
SignInEnvironment default_sign_in_environment(std::shared_ptr<net::HttpClient> client);

}  // namespace yeru::gorun_auth
