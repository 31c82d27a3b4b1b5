#pragma once
// Zip files written byte by byte, for what libarchive's writer will not make: names with or
// without the UTF-8 flag whatever their bytes, and central directories whose end record
// declares any count, or that hold records without entries behind them.

#include <cstdint>
#include <string>
#include <vector>

namespace yeru::tool_runtime::testing {

struct RawZipEntry {
  std::string name;  // stored as these bytes
  std::string content = {};
  bool utf8_flag = false;  // general-purpose bit 11: the name is UTF-8
};

// A zip of stored entries with correct CRCs and sizes.
std::string raw_zip(const std::vector<RawZipEntry>& entries);

struct DirectoryShape {
  std::uint64_t records = 0;  // central-directory records, each naming an entry that is not there
  std::uint64_t declared = 0;  // the count the end record gives
  bool zip64 = false;          // a Zip64 end record and locator before the end record
};

// A zip that is nothing but a central directory, as an archive bomb's would be.
std::string directory_only_zip(const DirectoryShape& shape);

}  // namespace yeru::tool_runtime::testing
