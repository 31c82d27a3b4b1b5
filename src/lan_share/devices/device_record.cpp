/*
 * Reads a device record from its stored fields, writes it back as JSON, and reduces permission
 * texts to "read" or "write". Names and positions in from_record must stay in step with the keys
 * in to_json, or saved files stop loading.
 */
#include "lan_share/devices/device_record.hpp"

namespace yeru::lan_share {

Result<DeviceRecord> DeviceRecord::from_record(const RecordFields& fields) {
  DeviceRecord record;
  // TRY leaves at the first field that fails, and parse_devices_file then refuses the whole text.
  record.id = TRY(fields.get<std::string>(0, "id"));
  record.token_hash = TRY(fields.get<std::string>(1, "tokenHash"));
  record.name = TRY(fields.get<std::string>(2, "name"));
  record.ip = TRY(fields.get<std::string>(3, "ip"));
  record.permission = TRY(fields.get<std::string>(4, "permission"));
  record.created_at = TRY(fields.get<std::uint64_t>(5, "createdAt"));
  record.last_seen = TRY(fields.get<std::uint64_t>(6, "lastSeen"));
  return record;
}

Json DeviceRecord::to_json() const {
  Json object = Json::object();
  object["id"] = id;
  object["tokenHash"] = token_hash;
  object["name"] = name;
  object["ip"] = ip;
  object["permission"] = permission;
  object["createdAt"] = created_at;
  object["lastSeen"] = last_seen;
  return object;
}

std::string reduce_permission(std::string_view requested) {
  // Case counts: "WRITE" gives "read".
  return std::string(requested == write_permission ? write_permission : read_permission);
}

}  // namespace yeru::lan_share
