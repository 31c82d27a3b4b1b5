/*
 * Finds a file in the compiled-in hash table and unpacks it. The key's hash selects a
 * displacement, which selects one slot, and the key stored there must equal the one asked for
 * before its stream is decompressed. Lookup and listing share one bounds check, so an entry
 * pointing outside the data area counts as absent and is not read.
 */
#include "config/asset_bundle.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace yeru::config {
namespace {

constexpr std::size_t decode_chunk = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Compares length with the room left after offset instead of adding the two, since a 64-bit sum
// could wrap. With 100 bytes of data, offset 90 and length 20 fail because only 10 remain.
bool within(std::span<const std::uint8_t> data, std::uint64_t offset, std::uint64_t length) {
  return offset <= data.size() && length <= data.size() - offset;
}

std::optional<BundleFile> entry_file(const AssetBundle& bundle, const BundleEntry& entry) {
  if (!within(bundle.data, entry.key_offset, entry.key_length) ||
      !within(bundle.data, entry.stream_offset, entry.stream_length)) {
    return std::nullopt;
  }
  const auto* base = bundle.data.data();
  return BundleFile{std::string_view(reinterpret_cast<const char*>(base + entry.key_offset), entry.key_length),
                    std::span(base + entry.stream_offset, entry.stream_length)};
}

}  // namespace

std::optional<Bytes> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  Bytes out;
  out.reserve(stream.size());
  std::uint8_t decoded[decode_chunk];
  std::size_t fed = 0;
  // Input goes in 4 KiB at a time and output comes out 4 KiB at a time, so a large file never
  // needs a second buffer of its full size.
  for (;;) {
    const std::size_t chunk = std::min(decode_chunk, stream.size() - fed);
    std::size_t available_in = chunk;
    const std::uint8_t* next_in = stream.data() + fed;
    BrotliDecoderResult result;
    do {
      // Each call gets the whole buffer again; next_out then marks how far it was filled, possibly
      // not at all.
      std::size_t available_out = sizeof decoded;
      std::uint8_t* next_out = decoded;
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                             nullptr);
      out.insert(out.end(), decoded, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Counts only what the decoder consumed, so any bytes it left are offered again in the next
    // round.
    fed += chunk - available_in;

    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the stored stream is not what the build wrote.
      if (fed != stream.size() || available_in != 0) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // NEEDS_MORE_INPUT: the stream was cut short when nothing is left to feed.
    if (fed == stream.size()) return std::nullopt;
  }
}

std::optional<Bytes> asset_bundle_get(const AssetBundle& bundle, std::string_view key) {
  // Both sizes are divisors below, so an empty table has to be answered before the modulo.
  if (bundle.entries.empty() || bundle.displacements.empty()) return std::nullopt;
  const BundleHash hash = bundle_hash(bundle.hash_key, key);
  const auto displacement = bundle.displacements[hash.g % bundle.displacements.size()];
  const auto slot = bundle_slot(hash, displacement, static_cast<std::uint32_t>(bundle.entries.size()));
  const auto file = entry_file(bundle, bundle.entries[slot]);
  // A key that is not in the table still hashes to some slot, so only this comparison tells a hit
  // from a miss.
  if (!file || file->key != key) return std::nullopt;
  return brotli_decompress(file->stream);
}

std::vector<BundleFile> bundle_files(const AssetBundle& bundle) {
  std::vector<BundleFile> files;
  files.reserve(bundle.entries.size());
  for (const auto& entry : bundle.entries) {
    if (auto file = entry_file(bundle, entry)) files.push_back(*file);
  }
  return files;
}

}  // namespace yeru::config
