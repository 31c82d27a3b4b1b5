#include "lan_share/devices/devices_file.hpp"

#include "core/stored_file.hpp"
#include "core/strict_json.hpp"
#include "lan_share/share_state.hpp"

namespace yeru::lan_share {

std::filesystem::path devices_file_path(const framework::PathResolver& paths) {
  auto folder = paths.app_data_dir();
  if (!folder) return std::filesystem::path(devices_file_name);
  return *folder / devices_file_name;
}

Result<DeviceMap> parse_devices_file(std::string_view text) {
  // The outer object may repeat an id (the later record wins); a record may not repeat a key.
  const Json document = TRY(parse_json_strict(text, StrictJsonOptions{.refuse_duplicate_keys_from_depth = 1}));
  if (!document.is_object()) return invalid_type(document, "a map");
  DeviceMap devices;
  for (const auto& [id, value] : document.items()) {
    const RecordFields fields = TRY(open_strict_record(value, DeviceRecord::record_name, DeviceRecord::field_count));
    devices.insert_or_assign(id, TRY(DeviceRecord::from_record(fields)));
  }
  return devices;
}

DeviceMap load_devices(const std::filesystem::path& path) {
  // Thousands of paired devices fit in far less; a larger file is damaged and not read.
  constexpr std::size_t devices_file_limit = 16 * 1024 * 1024;
  auto text = read_regular_file(path, devices_file_limit);
  if (!text) return {};
  auto devices = parse_devices_file(*text);
  if (!devices) return {};
  return std::move(*devices);
}

std::string devices_file_text(const DeviceMap& devices) {
  Json document = Json::object();
  for (const auto& [id, record] : devices) document[id] = record.to_json();
  return dump_json(document, 2);
}

void save_devices(ShareState& share) {
  std::lock_guard order(share.save_order);
  std::string text;
  {
    std::lock_guard lock(share.devices.mutex);
    text = devices_file_text(share.devices.value);
  }
  // Token hashes are secrets of a kind: only the user may read the file.
  (void)write_file_atomically(share.devices_path, text, 0600);
}

}  // namespace yeru::lan_share
