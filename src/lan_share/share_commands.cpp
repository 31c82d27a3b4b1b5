#include "lan_share/share_commands.hpp"

#include "lan_share/device_admin.hpp"
#include "lan_share/devices_file.hpp"
#include "lan_share/lan_share_state.hpp"
#include "lan_share/pair_decision.hpp"
#include "lan_share/share_inner.hpp"
#include "lan_share/share_lifecycle.hpp"
#include "lan_share/share_status.hpp"

#include <optional>
#include <string>

namespace yeru::lan_share {

namespace {

constexpr std::string_view share_off_text = "局域网共享未开启";

// After a change of the registry: the file first, then the host's windows.
void save_and_announce(LanShareInner& inner) {
  save_devices(inner);
  (void)inner.app.emit("yeru:lan-share-devices", nullptr);
}

}  // namespace

void lan_share_start_command(framework::CommandCall call) {
  auto& state = call.state<LanShareState>();
  auto root = call.arg<std::string>("root");
  if (!root) return (void)call.resolver.reject(root.error());
  call.app.runtime().spawn_blocking([app = call.app, &state, root = std::move(*root), resolver = call.resolver] {
    respond(resolver, start_share(app, state, root));
  });
}

void lan_share_stop_command(framework::CommandCall call) {
  stop_share(call.state<LanShareState>());
  call.resolver.resolve_null();
}

void lan_share_status_command(framework::CommandCall call) {
  const auto inner = call.state<LanShareState>().running_inner();
  call.resolver.resolve(inner ? build_share_status(*inner) : stopped_share_status());
}

void lan_share_regenerate_token_command(framework::CommandCall call) {
  const auto inner = call.state<LanShareState>().running_inner();
  if (!inner) return (void)call.resolver.reject(std::string(share_off_text));
  regenerate_pairing_token(*inner);
  call.resolver.resolve(build_share_status(*inner));
}

void lan_share_pair_decision_command(framework::CommandCall call) {
  auto& state = call.state<LanShareState>();
  auto request_id = call.arg<std::string>("requestId");
  if (!request_id) return (void)call.resolver.reject(request_id.error());
  auto allow = call.arg<bool>("allow");
  if (!allow) return (void)call.resolver.reject(allow.error());
  auto permission = call.arg<std::optional<std::string>>("permission");
  if (!permission) return (void)call.resolver.reject(permission.error());

  auto inner = state.running_inner();
  if (!inner) return (void)call.resolver.reject(std::string(share_off_text));
  call.app.runtime().spawn_blocking([inner, request_id = std::move(*request_id), allow = *allow,
                                     permission = std::move(*permission), resolver = call.resolver] {
    auto changed = decide_pair_request(*inner, request_id, allow, permission);
    if (!changed) return (void)resolver.reject(changed.error());
    if (*changed) save_and_announce(*inner);
    resolver.resolve_null();
  });
}

// The device commands work on the share as it was when they were called: a share stopped
// meanwhile is still changed and saved, as the registry is the devices file's.

void lan_share_set_device_permission_command(framework::CommandCall call) {
  auto& state = call.state<LanShareState>();
  auto device_id = call.arg<std::string>("deviceId");
  if (!device_id) return (void)call.resolver.reject(device_id.error());
  auto permission = call.arg<std::string>("permission");
  if (!permission) return (void)call.resolver.reject(permission.error());

  auto inner = state.running_inner();
  if (!inner) return (void)call.resolver.reject(std::string(share_off_text));
  call.app.runtime().spawn_blocking([inner, device_id = std::move(*device_id), permission = std::move(*permission),
                                     resolver = call.resolver] {
    if (auto changed = set_device_permission(*inner, device_id, permission); !changed) {
      return (void)resolver.reject(changed.error());
    }
    save_and_announce(*inner);
    resolver.resolve_null();
  });
}

void lan_share_revoke_device_command(framework::CommandCall call) {
  auto& state = call.state<LanShareState>();
  auto device_id = call.arg<std::string>("deviceId");
  if (!device_id) return (void)call.resolver.reject(device_id.error());

  auto inner = state.running_inner();
  if (!inner) return (void)call.resolver.resolve_null();
  call.app.runtime().spawn_blocking([inner, device_id = std::move(*device_id), resolver = call.resolver] {
    revoke_device(*inner, device_id);
    save_and_announce(*inner);  // also when no device had the id
    resolver.resolve_null();
  });
}

void lan_share_revoke_all_command(framework::CommandCall call) {
  auto inner = call.state<LanShareState>().running_inner();
  if (!inner) return (void)call.resolver.resolve_null();
  call.app.runtime().spawn_blocking([inner, resolver = call.resolver] {
    revoke_all_devices(*inner);
    save_and_announce(*inner);
    resolver.resolve_null();
  });
}

void lan_share_set_host_locked_command(framework::CommandCall call) {
  auto& state = call.state<LanShareState>();
  auto locked = call.arg<bool>("locked");
  if (!locked) return (void)call.resolver.reject(locked.error());
  // Lives only as long as this share; nothing is saved and no event goes out.
  if (auto inner = state.running_inner()) inner->host_locked = *locked;
  call.resolver.resolve_null();
}

}  // namespace yeru::lan_share
