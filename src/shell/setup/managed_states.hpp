#pragma once
// The application's managed states that start-up registers after the window-state plugin,
// in this order: PendingPath, PendingUri, CaptureSource, then those of the feature
// subsystems (plugin network policies, tool runtime, workspace watchers, LAN share) as they
// are built. The desktop program and the command driver both call this.

#include "core/result.hpp"
#include "framework/app.hpp"
#include "lan_share/front_end_pages.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace yeru::shell {

// A text that waits, behind its own lock, until the front end takes it.
template <class Tag>
struct LockedText {
  std::mutex mutex;
  std::optional<std::string> value;

  void replace(std::optional<std::string> text) {
    std::lock_guard lock(mutex);
    value = std::move(text);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(value, std::nullopt);
  }
};

// A file or folder to open, from the command line or a second start.
using PendingPath = LockedText<struct PendingPathTag>;
// A yeru:// link to open, from the command line or a deep link.
using PendingUri = LockedText<struct PendingUriTag>;
// The title of the window that was in front when quick capture was summoned.
using CaptureSource = LockedText<struct CaptureSourceTag>;

// `share_pages` is the front end the LAN share serves to paired browsers (none: it serves
// none, for tests that never load it).
Status register_managed_states(const framework::App& app, lan_share::PageLookup share_pages = {});

}  // namespace yeru::shell
