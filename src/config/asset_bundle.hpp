#pragma once
// The front-end bundle compiled into the executable: a perfect-hash table from URL path
// ("/index.html") to the file's bytes, each stored as one Brotli stream. The build writes the
// tables (tools/bundle); nothing changes them at run time, so every thread may read them
// without a lock.

#include "core/json.hpp"
#include "config/url/siphash.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace yeru::config {

// One hash bucket's displacement pair.
struct BundleDisplacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// One slot: where its key and its compressed stream lie in the data area (byte offsets from
// the area's start, so the table needs no relocations).
struct BundleEntry {
  std::uint64_t key_offset = 0;
  std::uint64_t key_length = 0;
  std::uint64_t stream_offset = 0;
  std::uint64_t stream_length = 0;
};

// A view of the tables; the bytes it points to outlive it (constants of the executable, or a
// test's own buffers).
struct AssetBundle {
  std::uint64_t hash_key = 0;
  std::span<const BundleDisplacement> displacements;  // ceil(entries / 5) buckets
  std::span<const BundleEntry> entries;               // one per slot
  std::span<const std::uint8_t> data;                 // per slot: the key's bytes, then its stream
};

// The three numbers that place a key: bucket selector g and the two slot terms f1, f2.
struct BundleHash {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

// SipHash-1-3 keyed with (0, hash_key) over the key's bytes alone.
inline BundleHash bundle_hash(std::uint64_t hash_key, std::string_view key) {
  const auto digest = siphash128<1, 3>(
      0, hash_key, std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  return BundleHash{static_cast<std::uint32_t>(digest.first >> 32), static_cast<std::uint32_t>(digest.first),
                    static_cast<std::uint32_t>(digest.second)};
}

// The slot a key lands on for a bucket's displacements; the sum wraps in 32 bits on purpose.
inline std::uint32_t bundle_slot(const BundleHash& hash, BundleDisplacement displacement, std::uint32_t slot_count) {
  const std::uint32_t mixed = displacement.d2 + hash.f1 * displacement.d1 + hash.f2;
  return mixed % slot_count;
}

inline std::size_t bundle_bucket_count(std::size_t file_count) { return (file_count + 4) / 5; }

// The decompressed bytes of the file with exactly this key; none when there is no such file,
// when the table is inconsistent or when its stream does not decode completely. Any thread.
std::optional<Bytes> asset_bundle_get(const AssetBundle& bundle, std::string_view key);

// Decompresses one whole Brotli stream; none on a decode error, a truncated stream or bytes
// after its end.
std::optional<Bytes> brotli_decompress(std::span<const std::uint8_t> stream);

struct BundleFile {
  std::string_view key;
  std::span<const std::uint8_t> stream;  // still compressed
};

// Every file, in slot order; entries that point outside the data area are skipped.
std::vector<BundleFile> bundle_files(const AssetBundle& bundle);

}  // namespace yeru::config
