#include "lan_share/share_commands.hpp"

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
    if (*changed) {
      save_devices(*inner);
      (void)inner->app.emit("yeru:lan-share-devices", nullptr);
    }
    resolver.resolve_null();
  });
}

}  // namespace yeru::lan_share
