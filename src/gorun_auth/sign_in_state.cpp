/*
 * Keeps two mutexes apart: m_turn serialises whole operations, while m_mutex covers the
 * environment and the sign-out count. Work notes sign_outs() when it begins and hands that number
 * to write_unless_signed_out, which drops the write once the count has moved.
 */
#include "gorun_auth/sign_in_state.hpp"

#include "config/build_settings.hpp"
#include "core/clock.hpp"

namespace yeru::gorun_auth {

SignInState::SignInState(SignInEnvironment environment) : m_environment(std::move(environment)) {}

SignInEnvironment SignInState::environment() const {
  std::lock_guard lock(m_mutex);
  return m_environment;
}

void SignInState::set_environment(SignInEnvironment environment) {
  std::lock_guard lock(m_mutex);
  m_environment = std::move(environment);
}

std::unique_lock<std::mutex> SignInState::take_turn() { return std::unique_lock(m_turn); }

std::uint64_t SignInState::sign_outs() const {
  std::lock_guard lock(m_mutex);
  return m_sign_outs;
}

bool SignInState::write_unless_signed_out(std::uint64_t since, const std::function<void()>& write) {
  std::lock_guard lock(m_mutex);
  // Work that began at count 2 and finds 3 here returns false without calling write.
  if (m_sign_outs != since) return false;
  write();
  return true;
}

void SignInState::sign_out(const std::function<void()>& remove) {
  std::lock_guard lock(m_mutex);
  ++m_sign_outs;
  // Runs under m_mutex, which is not recursive, so neither this callback nor write may call back
  // into this object.
  remove();
}

SignInEnvironment default_sign_in_environment(std::shared_ptr<net::HttpClient> client) {
  return SignInEnvironment{
      .client = std::move(client),
      .account_base = "https://" + std::string(config::build_settings().account_host),
      .now_unix_secs = [] { return now_unix_secs(); },
  };
}

}  // namespace yeru::gorun_auth
