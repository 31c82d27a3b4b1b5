#include "lan_share/share_commands.hpp"

#include "lan_share/devices/device_admin.hpp"
#include "lan_share/devices/devices_file.hpp"
#include "lan_share/lan_share_state.hpp"
#include "lan_share/devices/pair_decision.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/share_lifecycle.hpp"
#include "lan_share/share_status.hpp"

#include <optional>
#include <string>

namespace yeru::lan_share {

using framework::AnswerLater;
using framework::CommandCall;
using framework::CommandResult;

namespace {

constexpr std::string_view share_off_text = "局域网共享未开启";

// After a change of the registry: the file first, then the host's windows.
void save_and_announce(ShareState& share) {
  save_devices(share);
  (void)share.app.emit("yeru:lan-share-devices", nullptr);
}

// The host's decision, saved and announced when it added a device.
Status decide_and_save(ShareState& share, const std::string& request_id, bool allow,
                       const std::optional<std::string>& permission) {
  const bool changed = TRY(decide_pair_request(share, request_id, allow, permission));
  if (changed) save_and_announce(share);
  return ok_status();
}

Status set_permission_and_save(ShareState& share, const std::string& device_id, const std::string& permission) {
  TRY(set_device_permission(share, device_id, permission));
  save_and_announce(share);
  return ok_status();
}

// The running share, or the command's refusal while the share is off.
Result<std::shared_ptr<ShareState>> running_share(const CommandCall& call) {
  auto share = call.state<LanShareState>().running_share();
  if (!share) return Error{std::string(share_off_text)};
  return share;
}

}  // namespace

CommandResult lan_share_start_command(CommandCall& call) {
  auto& state = call.state<LanShareState>();
  auto root = TRY(call.require<std::string>("root"));
  call.app.runtime().spawn_blocking([app = call.app, &state, root = std::move(root), resolver = call.resolver] {
    respond(resolver, start_share(app, state, root));
  });
  return AnswerLater{};
}

CommandResult lan_share_stop_command(CommandCall& call) {
  stop_share(call.state<LanShareState>());
  return nullptr;
}

CommandResult lan_share_status_command(CommandCall& call) {
  const auto share = call.state<LanShareState>().running_share();
  return share ? build_share_status(*share) : stopped_share_status();
}

CommandResult lan_share_regenerate_token_command(CommandCall& call) {
  const auto share = TRY(running_share(call));
  regenerate_pairing_token(*share);
  return build_share_status(*share);
}

CommandResult lan_share_pair_decision_command(CommandCall& call) {
  auto request_id = TRY(call.require<std::string>("requestId"));
  const bool allow = TRY(call.require<bool>("allow"));
  auto permission = TRY(call.optional<std::string>("permission"));
  auto share = TRY(running_share(call));
  call.app.runtime().spawn_blocking([share, request_id = std::move(request_id), allow,
                                     permission = std::move(permission), resolver = call.resolver] {
    respond(resolver, decide_and_save(*share, request_id, allow, permission));
  });
  return AnswerLater{};
}

// The device commands work on the share as it was when they were called: a share stopped
// meanwhile is still changed and saved, as the registry is the devices file's.

CommandResult lan_share_set_device_permission_command(CommandCall& call) {
  auto device_id = TRY(call.require<std::string>("deviceId"));
  auto permission = TRY(call.require<std::string>("permission"));
  auto share = TRY(running_share(call));
  call.app.runtime().spawn_blocking([share, device_id = std::move(device_id), permission = std::move(permission),
                                     resolver = call.resolver] {
    respond(resolver, set_permission_and_save(*share, device_id, permission));
  });
  return AnswerLater{};
}

CommandResult lan_share_revoke_device_command(CommandCall& call) {
  auto device_id = TRY(call.require<std::string>("deviceId"));
  auto share = call.state<LanShareState>().running_share();
  if (!share) return nullptr;
  call.app.runtime().spawn_blocking([share, device_id = std::move(device_id), resolver = call.resolver] {
    revoke_device(*share, device_id);
    save_and_announce(*share);  // also when no device had the id
    resolver.resolve_null();
  });
  return AnswerLater{};
}

CommandResult lan_share_revoke_all_command(CommandCall& call) {
  auto share = call.state<LanShareState>().running_share();
  if (!share) return nullptr;
  call.app.runtime().spawn_blocking([share, resolver = call.resolver] {
    revoke_all_devices(*share);
    save_and_announce(*share);
    resolver.resolve_null();
  });
  return AnswerLater{};
}

CommandResult lan_share_set_host_locked_command(CommandCall& call) {
  const bool locked = TRY(call.require<bool>("locked"));
  // Lives only as long as this share; nothing is saved and no event goes out.
  if (auto share = call.state<LanShareState>().running_share()) share->host_locked = locked;
  return nullptr;
}

}  // namespace yeru::lan_share
