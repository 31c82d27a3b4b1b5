#include "lan_share/share_lifecycle.hpp"

#include "core/io_error.hpp"
#include "core/text_format.hpp"
#include "lan_share/devices/devices_file.hpp"
#include "lan_share/lan_share_state.hpp"
#include "lan_share/http/request_guard.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/share_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace yeru::lan_share {

namespace fs = std::filesystem;

namespace {

bool is_existing_folder(const std::string& root) {
  if (root.find('\0') != std::string::npos) return false;
  struct stat status {};
  return ::stat(root.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::shared_ptr<ShareState> build_share(const framework::App& app, const ShareEnvironment& environment,
                                           const std::string& root, fs::path canonical_root,
                                           boost::asio::ip::address_v4 lan_ip, std::uint16_t port) {
  auto share = std::make_shared<ShareState>(app, environment.clock, environment.limits);
  share->root = fs::path(root);
  share->canonical_root = std::move(canonical_root);
  // Without it reads take the slower path through canonical paths; nothing else changes.
  share->root_folder = FileDescriptor(::open(share->canonical_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  share->devices_path = devices_file_path(app.paths());
  share->lan_ip = lan_ip;
  share->port = port;
  share->find_page = environment.find_page;
  share->pairing.value = PairingToken::fresh(environment.clock->steady_now());
  share->devices.value = load_devices(share->devices_path);
  return share;
}

}  // namespace

Result<Json> start_share(const framework::App& app, LanShareState& state, const std::string& root) {
  // One start at a time: two that ran side by side would each listen on a port, and the one
  // stored second would stop the other's listener after its caller was told about its port.
  const auto one_at_a_time = state.serialise_start();
  if (auto running = state.running_share()) return build_share_status(*running);

  if (!is_existing_folder(root)) return Error{format_text("工作区不存在：{}", root)};
  std::error_code error;
  fs::path canonical_root = fs::canonical(root, error);
  if (error) return Error{os_error_text(error)};

  const ShareEnvironment environment = state.environment();
  const auto lan_ip = TRY(environment.find_lan_address());
  if (!is_private_lan_ip(boost::asio::ip::address(lan_ip))) {
    return Error{"当前网络不是私有局域网，已拒绝开启共享"};
  }
  ListenSocket listener = TRY(listen_on_share_port(lan_ip));

  auto share = build_share(app, environment, root, std::move(canonical_root), lan_ip, listener.port());
  auto server = start_share_server(std::move(listener), share, environment.limits);
  Json status = build_share_status(*share);
  // Starts are serialised and the share was off when this one began; only a stop can have
  // come between, and it found nothing to stop, so nothing is replaced here.
  RunningShare replaced = state.store(RunningShare(share, std::move(server)));
  replaced = RunningShare{};
  return status;
}

void stop_share(LanShareState& state) {
  RunningShare share = state.take();
  share.stop();
}

}  // namespace yeru::lan_share
