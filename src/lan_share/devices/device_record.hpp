#pragma once
// A paired device, as the share keeps it in memory and in the paired-device file.

#include "core/args.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace yeru::lan_share {

inline constexpr std::size_t max_paired_devices = 8;
inline constexpr std::string_view write_permission = "write";
inline constexpr std::string_view read_permission = "read";

struct DeviceRecord {
  static constexpr std::string_view record_name = "DeviceRecord";
  static constexpr std::size_t field_count = 7;

  std::string id;          // a new_token value, equal to the registry key
  std::string token_hash;  // hash_token of the device's token; the token itself is never kept
  std::string name;        // the label shown to the host, at most 60 characters
  std::string ip;          // the peer address when the device was approved
  std::string permission;  // "read" or "write"
  std::uint64_t created_at = 0;  // UNIX milliseconds of the approval
  std::uint64_t last_seen = 0;   // UNIX milliseconds of the latest authenticated request

  // Fields in file order, by name or by position.
  static Result<DeviceRecord> from_record(const RecordFields& fields);
  // The seven keys in file order.
  Json to_json() const;
};

// Device id to record. Ordered, so that saves and listings are reproducible.
using DeviceMap = std::map<std::string, DeviceRecord>;

// "write" only when the text is exactly that; anything else reads as "read".
std::string reduce_permission(std::string_view requested);

}  // namespace yeru::lan_share
