#pragma once
// The managed state through which the host commands reach the running share: empty while
// the share is off. Its lock is held only for short steps that never wait.

#include "lan_share/front_end_pages.hpp"
#include "lan_share/lan_address.hpp"
#include "lan_share/share_clock.hpp"
#include "lan_share/http/share_server.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace yeru::lan_share {

struct ShareState;

// What a start takes from its surroundings. Start-up hands in the front end; the program
// uses the other defaults, tests and the command driver inject a loopback address and a fake
// clock.
struct ShareEnvironment {
  LanAddressFinder find_lan_address = find_default_route_address;
  std::shared_ptr<const ShareClock> clock = system_share_clock();
  ServerLimits limits{};
  // The front end that paired browsers load; none by default.
  PageLookup find_page;
};

// The one owner of a started share: its state and the handle of its listener; empty for no
// share. stop(), or dropping it, sends the stop signal once (the listener then drains in the
// background).
class RunningShare {
 public:
  RunningShare() = default;
  RunningShare(std::shared_ptr<ShareState> state, std::weak_ptr<ShareListener> listener)
      : m_state(std::move(state)), m_listener(std::move(listener)) {}
  ~RunningShare() { stop(); }
  RunningShare(RunningShare&& other) noexcept = default;
  RunningShare& operator=(RunningShare&& other) noexcept;
  RunningShare(const RunningShare&) = delete;
  RunningShare& operator=(const RunningShare&) = delete;

  const std::shared_ptr<ShareState>& state() const { return m_state; }
  // Any thread; nothing happens for no share or a stop already sent.
  void stop();

 private:
  std::shared_ptr<ShareState> m_state;
  std::weak_ptr<ShareListener> m_listener;
};

class LanShareState {
 public:
  explicit LanShareState(ShareEnvironment environment = {}) : m_environment(std::move(environment)) {}

  // Every function may be called from any thread.
  ShareEnvironment environment() const;
  void set_environment(ShareEnvironment environment);

  // The running share's record, or null while the share is off.
  std::shared_ptr<ShareState> running_share() const;
  // Stores a new share; answers the one it replaces (or no share), for the caller to drop
  // after the lock.
  RunningShare store(RunningShare share);
  // Takes the running share (or no share) out, leaving the state empty.
  RunningShare take();

  // Held for the whole of a start, so that starts run one after another: a start that comes
  // second finds the first one's share running and answers its port.
  std::unique_lock<std::mutex> serialise_start() { return std::unique_lock(m_start); }

 private:
  std::mutex m_start;  // never taken under m_mutex
  mutable std::mutex m_mutex;
  RunningShare m_share;
  ShareEnvironment m_environment;
};

}  // namespace yeru::lan_share
