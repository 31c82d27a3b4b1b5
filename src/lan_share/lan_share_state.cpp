/*
 * Guards the running share and its environment with one mutex, handing out copies or moved values
 * so that callers work on them after the lock is gone.
 */
#include "lan_share/lan_share_state.hpp"

#include <utility>

namespace yeru::lan_share {

ShareEnvironment LanShareState::environment() const {
  std::lock_guard lock(m_mutex);
  return m_environment;
}

void LanShareState::set_environment(ShareEnvironment environment) {
  std::lock_guard lock(m_mutex);
  m_environment = std::move(environment);
}

RunningShare& RunningShare::operator=(RunningShare&& other) noexcept {
  if (this != &other) {
    // The old listener must be signalled before its handle is overwritten; replacing a weak_ptr
    // alone stops nothing.
    stop();
    m_state = std::move(other.m_state);
    m_listener = std::move(other.m_listener);
  }
  return *this;
}

void RunningShare::stop() { stop_share_server(std::exchange(m_listener, {})); }

std::shared_ptr<ShareState> LanShareState::running_share() const {
  std::lock_guard lock(m_mutex);
  return m_share.state();
}

RunningShare LanShareState::store(RunningShare share) {
  std::lock_guard lock(m_mutex);
  // The old share is moved out before the new one is assigned, so the assignment's stop() meets an
  // empty handle and no stop signal is sent under the lock.
  return std::exchange(m_share, std::move(share));
}

RunningShare LanShareState::take() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_share, RunningShare{});
}

}  // namespace yeru::lan_share
