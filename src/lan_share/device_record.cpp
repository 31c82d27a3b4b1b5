/*
 * Converts a device record to and from its stored JSON form, and narrows a requested permission to
 * one of the two known values. The names and positions read in from_record match the keys written
 * by to_json, so a change to one needs the same change in the other.
 */
#include "lan_share/device_record.hpp"

namespace yeru::lan_share {

Result<DeviceRecord> DeviceRecord::from_record(const RecordFields& fields) {
  DeviceRecord record;
  auto id = fields.get<std::string>(0, "id");
  // Each field is checked before the next is read, so the first one that fails decides the error
  // returned.
  if (!id) return std::move(id).take_error();
  auto token_hash = fields.get<std::string>(1, "tokenHash");
  if (!token_hash) return std::move(token_hash).take_error();
  auto name = fields.get<std::string>(2, "name");
  if (!name) return std::move(name).take_error();
  auto ip = fields.get<std::string>(3, "ip");
  if (!ip) return std::move(ip).take_error();
  auto permission = fields.get<std::string>(4, "permission");
  if (!permission) return std::move(permission).take_error();
  auto created_at = fields.get<std::uint64_t>(5, "createdAt");
  if (!created_at) return std::move(created_at).take_error();
  auto last_seen = fields.get<std::uint64_t>(6, "lastSeen");
  if (!last_seen) return std::move(last_seen).take_error();
  // Reached only when all seven fields were read, so a partly filled record is never returned.
  record.id = std::move(*id);
  record.token_hash = std::move(*token_hash);
  record.name = std::move(*name);
  record.ip = std::move(*ip);
  record.permission = std::move(*permission);
  record.created_at = *created_at;
  record.last_seen = *last_seen;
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
  // The comparison is exact: "Write" or an empty text becomes "read".
  return std::string(requested == write_permission ? write_permission : read_permission);
}

}  // namespace yeru::lan_share
