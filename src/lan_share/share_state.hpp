#pragma once
// The state of one running share. One ShareState is built complete when the share starts
// and shared by the host commands, the server and every request in progress; it lives until
// the last of them lets go, after the server has ended.
//
// Each table has its own lock, held only for table work (never across file, network or
// event work). The one nesting is `devices` before `pending`.

#include "framework/app.hpp"
#include "lan_share/devices/device_record.hpp"
#include "lan_share/front_end_pages.hpp"
#include "lan_share/share_clock.hpp"
#include "lan_share/workspace_access/share_files.hpp"
#include "lan_share/http/byte_budget.hpp"
#include "lan_share/http/share_server.hpp"
#include "lan_share/workspace_access/file_gate.hpp"
#include "lan_share/workspace_access/handed_versions.hpp"
#include "lan_share/workspace_access/recent_folders.hpp"
#include "lan_share/workspace_access/tree_answer_cache.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace yeru::lan_share {

inline constexpr std::chrono::seconds pairing_token_lifetime{600};

// A plain value behind its own lock.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

// The secret that the QR code carries. Exactly one exists per share; emptying `token_hash`
// uses it up.
struct PairingToken {
  std::string token;
  std::string token_hash;
  SteadyTime expires_at{};

  static PairingToken fresh(SteadyTime now);
  bool is_current(SteadyTime now) const { return !token_hash.empty() && now < expires_at; }
};

// The host's approval of a pair request: the new device's plain token, which the browser's
// status poll receives as its cookie, and its permission.
struct PairApproval {
  std::string device_token;
  std::string permission;
};

struct PendingPair {
  std::string name;
  std::string ip;
  std::optional<PairApproval> approval;
  SteadyTime created_at{};
};

// The holder of an edit lock and when the lock runs out (edit_locks.hpp).
struct EditLock {
  std::string device_id;
  SteadyTime expires_at{};
};

struct ShareState {
  ShareState(framework::App app_in, std::shared_ptr<const ShareClock> clock_in, const ServerLimits& limits = {})
      : app(std::move(app_in)),
        clock(std::move(clock_in)),
        bodies(limits.body_bytes_held),
        stranger_bodies(limits.stranger_body_bytes_held),
        stranger_bodies_by_peer(limits.stranger_body_bytes_per_peer),
        texts(limits.text_bytes_held),
        texts_by_device(limits.text_bytes_per_device) {}

  // Fixed at construction; read without locks.
  framework::App app;
  std::shared_ptr<const ShareClock> clock;
  std::filesystem::path root;            // as the host gave it; client paths are joined to it
  std::filesystem::path canonical_root;  // containment checks compare against it
  FileDescriptor root_folder;  // canonical_root opened as a path, for lookups confined beneath it
  std::filesystem::path devices_path;
  boost::asio::ip::address_v4 lan_ip;
  std::uint16_t port = 0;
  PageLookup find_page;  // the front end served to paired browsers

  std::atomic<bool> host_locked{false};

  Guarded<PairingToken> pairing;
  Guarded<std::map<std::string, PendingPair>> pending;  // by request id
  Guarded<DeviceMap> devices;
  Guarded<std::map<std::string, EditLock>> edit_locks;  // by the path with links resolved
  Guarded<std::map<std::string, std::vector<SteadyTime>>> pair_attempts;  // by peer address text

  // Reads of one file run together, writes alone.
  FileGate files;
  // The exact versions behind the times devices were given, for their writes' conflict test.
  HandedOutVersions versions;
  // Folders whose listing may be answered on a connection's thread.
  RecentFolders recent_folders;
  // Tree answers that stay current until their folder reports a change.
  TreeAnswerCache tree_answers;
  // Request bodies (of checked devices, and of strangers in all and per peer address) and
  // texts being read or waiting to be sent (in all and per device id), each held within its
  // bound.
  ByteBudget bodies;
  ByteBudget stranger_bodies;
  BudgetsByKey<std::string> stranger_bodies_by_peer;
  ByteBudget texts;
  BudgetsByKey<std::string> texts_by_device;

  // One save at a time, each writing the newest registry, so the file never goes back to an
  // older snapshot.
  std::mutex save_order;
};

}  // namespace yeru::lan_share
