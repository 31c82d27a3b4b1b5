/*
 * Builds the JSON the share panel shows, for a share that is off or running, and replaces pairing
 * tokens. The running status goes through two tables in turn, pairing first and then devices,
 * releasing one lock before taking the other. Asking for a status can therefore change the share:
 * a token no longer current is swapped for a fresh one.
 */
#include "lan_share/share_status.hpp"

#include "core/text_format.hpp"
#include "lan_share/devices/qr_svg.hpp"
#include "lan_share/share_state.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace yeru::lan_share {

namespace {

struct DeviceView {
  Json summary;
  // Kept beside the JSON so the sort can compare times without reading them back out of it.
  std::uint64_t last_seen = 0;
};

Json device_summary(const DeviceRecord& record) {
  Json summary = Json::object();
  summary["id"] = record.id;
  summary["name"] = record.name;
  summary["ip"] = record.ip;
  summary["permission"] = record.permission;
  summary["lastSeen"] = record.last_seen;
  return summary;
}

}  // namespace

Json stopped_share_status() {
  Json status = Json::object();
  status["running"] = false;
  status["url"] = nullptr;
  status["qrSvg"] = nullptr;
  status["port"] = nullptr;
  status["hostLocked"] = false;
  status["readOnly"] = true;
  status["devices"] = Json::array();
  return status;
}

// The token follows "#", the URL fragment, which browsers do not send in the request.
std::string pairing_url(const boost::asio::ip::address_v4& lan_ip, std::uint16_t port, std::string_view token) {
  return format_text("http://{}:{}/pair#t={}", lan_ip.to_string(), port, token);
}

Json build_share_status(ShareState& share) {
  std::string url;
  std::optional<std::string> svg;
  {
    // Held while the code is drawn, so the picture always shows the token it names.
    std::lock_guard lock(share.pairing.mutex);
    const SteadyTime now = share.clock->steady_now();
    // With a lifetime of 600 seconds, a token made at second 0 is kept at 599 and replaced at 600.
    if (!share.pairing.value.is_current(now)) share.pairing.value = PairingToken::fresh(now);
    url = pairing_url(share.lan_ip, share.port, share.pairing.value.token);
    svg = qr_svg(url);
  }

  std::vector<DeviceView> views;
  bool read_only = true;
  {
    std::lock_guard lock(share.devices.mutex);
    for (const auto& [id, record] : share.devices.value) {
      views.push_back(DeviceView{device_summary(record), record.last_seen});
      // One device with write permission is enough; with no devices the share stays read-only.
      if (record.permission == write_permission) read_only = false;
    }
  }
  // Stable, so devices with equal times keep the table's order.
  std::stable_sort(views.begin(), views.end(),
                   [](const DeviceView& a, const DeviceView& b) { return a.last_seen > b.last_seen; });

  Json devices = Json::array();
  for (auto& view : views) devices.push_back(std::move(view.summary));
  Json status = Json::object();
  status["running"] = true;
  status["url"] = url;
  status["qrSvg"] = svg ? Json(*svg) : Json(nullptr);
  status["port"] = share.port;
  status["hostLocked"] = share.host_locked.load();
  status["readOnly"] = read_only;
  status["devices"] = std::move(devices);
  return status;
}

void regenerate_pairing_token(ShareState& share) {
  // Made before the lock is taken, which then covers only the swap.
  PairingToken fresh = PairingToken::fresh(share.clock->steady_now());
  std::lock_guard lock(share.pairing.mutex);
  share.pairing.value = std::move(fresh);
}

}  // namespace yeru::lan_share
