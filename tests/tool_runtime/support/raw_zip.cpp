/*
 * Builds zip files in memory by appending little-endian fields to a string, whose current length
 * doubles as the file offset of whatever comes next. A full zip is written as local headers with
 * their contents, then central records pointing back at them, then the end record. The
 * directory-only form skips the first stage and starts with the central records at offset 0.
 */
#include "tool_runtime/support/raw_zip.hpp"

#include <array>

namespace yeru::tool_runtime::testing {

namespace {

std::uint32_t crc32(const std::string& bytes) {
  // The table for the reflected CRC-32 that zip uses is built once, on the first call; empty
  // content gives 0.
  static const auto table = [] {
    std::array<std::uint32_t, 256> values{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      values[i] = c;
    }
    return values;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const unsigned char byte : bytes) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Lowest byte first, so 0x04034b50 in 4 bytes becomes "PK" 03 04. Bits above `size` bytes are
// dropped silently.
void put(std::string& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

constexpr std::uint16_t utf8_bit = 1 << 11;

void central_record(std::string& out, const std::string& name, std::uint16_t flags, std::uint32_t crc,
                    std::uint32_t size, std::uint32_t local_offset) {
  put(out, 0x02014b50, 4);
  put(out, 0x031E, 2);  // made by: Unix
  put(out, 20, 2);      // needed to extract
  put(out, flags, 2);
  put(out, 0, 2);  // stored
  put(out, 0, 4);  // time and date
  put(out, crc, 4);
  put(out, size, 4);
  put(out, size, 4);
  put(out, name.size(), 2);
  put(out, 0, 2);  // extra
  put(out, 0, 2);  // comment
  put(out, 0, 2);  // disk
  put(out, 0, 2);  // internal attributes
  // With Unix as the maker, the high half of the external attributes holds the file mode: a
  // regular file, 0644.
  put(out, std::uint32_t{0100644} << 16, 4);
  put(out, local_offset, 4);
  out += name;
}

void end_records(std::string& out, std::uint64_t declared, std::uint64_t directory_offset, bool zip64) {
  // Must be taken before anything is appended below, while the directory still ends the string.
  const std::uint64_t directory_size = out.size() - directory_offset;
  if (zip64) {
    const std::uint64_t zip64_end = out.size();
    put(out, 0x06064b50, 4);
    // The Zip64 record is 56 bytes long, and its first 12 (signature and this field) are not
    // counted.
    put(out, 44, 8);  // the record's size after this field
    put(out, 45, 2);
    put(out, 45, 2);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, declared, 8);
    put(out, declared, 8);
    put(out, directory_size, 8);
    put(out, directory_offset, 8);
    put(out, 0x07064b50, 4);
    put(out, 0, 4);
    put(out, zip64_end, 8);
    put(out, 1, 4);
  }
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  // All-ones values send a reader to the Zip64 record for the real numbers. Without Zip64 the
  // count keeps 16 bits, so a declared 70000 is stored as 4464.
  const std::uint64_t count = zip64 ? 0xFFFF : declared;
  put(out, count, 2);
  put(out, count, 2);
  put(out, zip64 ? 0xFFFFFFFF : directory_size, 4);
  put(out, zip64 ? 0xFFFFFFFF : directory_offset, 4);
  put(out, 0, 2);
}

}  // namespace

std::string raw_zip(const std::vector<RawZipEntry>& entries) {
  std::string out;
  std::vector<std::uint32_t> offsets;
  for (const auto& entry : entries) {
    // Noted before the local header is appended, because the central record must point at that
    // header's first byte.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    put(out, 0x04034b50, 4);
    put(out, 20, 2);
    put(out, entry.utf8_flag ? utf8_bit : 0, 2);
    put(out, 0, 2);
    put(out, 0, 4);
    put(out, crc32(entry.content), 4);
    put(out, entry.content.size(), 4);
    put(out, entry.content.size(), 4);
    put(out, entry.name.size(), 2);
    put(out, 0, 2);
    out += entry.name;
    out += entry.content;
  }
  const std::uint64_t directory = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    central_record(out, entries[i].name, entries[i].utf8_flag ? utf8_bit : 0, crc32(entries[i].content),
                   static_cast<std::uint32_t>(entries[i].content.size()), offsets[i]);
  }
  end_records(out, entries.size(), directory, false);
  return out;
}

std::string directory_only_zip(const DirectoryShape& shape) {
  std::string out;
  // A central record takes 46 bytes plus an 8-character name, 54 in all, and the end records need
  // at most 98, so the string does not regrow for names of that length.
  out.reserve(shape.records * 56 + 200);
  for (std::uint64_t i = 0; i < shape.records; ++i) {
    std::string name = std::to_string(i);
    // Pads to eight characters, so record 42 is named "ffffff42"; longer numbers stay as they are,
    // and names never repeat.
    name.insert(0, name.size() < 8 ? 8 - name.size() : 0, 'f');
    central_record(out, name, 0, 0, 0, 0);
  }
  end_records(out, shape.declared, 0, shape.zip64);
  return out;
}

}  // namespace yeru::tool_runtime::testing
