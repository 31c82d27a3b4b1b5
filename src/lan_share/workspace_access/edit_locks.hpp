#pragma once
// Edit locks: one device at a time edits a file. A lock lives 120 s after its latest take or
// renew, on the share's monotonic clock. No timer runs: expired locks stay in the table until
// a take or a write purges them, and until then they still block other devices' renewals.
//
// The table is keyed by the file's path from the root with every link resolved
// (confined_open.hpp), so "notes\a.md", "notes/a.md", "./notes//a.md" and a link to it are
// one lock, as they are one file.

#include "lan_share/http/api_answer.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::lan_share {

struct ShareState;

inline constexpr std::chrono::seconds edit_lock_lifetime{120};

// The sanitized form of a client's path: the key of a lock on a file that has gone since it
// was taken; none for a path the path rules refuse, which no lock can ever be held on.
std::optional<std::string> edit_lock_key(std::string_view client_path);

// Each takes the `edit_locks` lock for its lookup and update only; any thread.

// Purges expired locks, then makes the device the holder (again) for 120 s. 409
// "另一台设备正在编辑" while another device holds a live lock.
ApiStatus take_edit_lock(ShareState& share, const std::string& key, const std::string& device_id);

// Pushes the holder's expiry to 120 s from now, even when it has passed but the lock was not
// purged yet. 409 "编辑锁已过期" with no lock, "另一台设备正在编辑" for another holder.
ApiStatus renew_edit_lock(ShareState& share, const std::string& key, const std::string& device_id);

// Removes the lock when the device holds it; anything else changes nothing.
void release_edit_lock(ShareState& share, const std::string& key, const std::string& device_id);

// Before a write: purges expired locks, then 409 "请先取得编辑锁" without a lock and
// "另一台设备正在编辑" for another holder. Neither renews nor releases.
ApiStatus check_write_lock(ShareState& share, const std::string& key, const std::string& device_id);

// Drops every lock (revoking all devices).
void clear_edit_locks(ShareState& share);

}  // namespace yeru::lan_share
