#pragma once
// The paired-device file "lan-share-devices.json": one JSON object from device id to
// record, pretty-printed with two spaces. Devices persist across shares through it.

#include "framework/path_resolver.hpp"
#include "lan_share/devices/device_record.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace yeru::lan_share {

struct ShareState;

inline constexpr std::string_view devices_file_name = "lan-share-devices.json";

// In the roaming application folder, or the bare name when that folder is unknown.
std::filesystem::path devices_file_path(const framework::PathResolver& paths);

// The registry the file holds. A missing, unreadable or invalid file (bad syntax, a wrong
// type, a missing or repeated field, trailing text) gives an empty registry: one bad record
// discards the whole file. Never fails; blocking.
DeviceMap load_devices(const std::filesystem::path& path);

// The same reading, with the reason when the text is refused.
Result<DeviceMap> parse_devices_file(std::string_view text);

// The file's exact text for a registry.
std::string devices_file_text(const DeviceMap& devices);

// Writes the share's whole registry to its file (replacing it atomically, mode 0600).
// Failures are ignored: the registry in memory stays as it is and the next save writes it
// whole. Takes the `devices` lock itself, so the caller must not hold it. Blocking.
void save_devices(ShareState& share);

}  // namespace yeru::lan_share
