#pragma once
// Builds the bundle tables from a set of files: every file compressed as one Brotli stream
// (22-bit window), then a perfect-hash table over the keys, then the data area. The build's
// generator (bundle_gen) and the tests use the same code.

#include "config/asset_bundle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace yeru::bundle {

struct SourceFile {
  std::string key;  // "/" + the path relative to the assets folder, "/" separated
  Bytes content;
};

struct BuiltBundle {
  std::uint64_t hash_key = 0;
  std::vector<config::BundleDisplacement> displacements;
  std::vector<config::BundleEntry> entries;
  Bytes data;

  // A view for lookups; valid while this value lives and is not changed in size.
  config::AssetBundle view() const;
};

inline constexpr int brotli_window_bits = 22;
inline constexpr int brotli_quality = 11;

// One complete Brotli stream, written through the streaming encoder.
Result<Bytes> brotli_compress(std::span<const std::uint8_t> input);

// Fails on a duplicate key or a key that breaks the bundle's key rules (leading "/", "/" as
// the only separator, no empty, "." or ".." component, no trailing "/", valid UTF-8).
Status check_bundle_key(std::string_view key);

// Compresses the files and builds the tables. The hash key is drawn from a fixed pseudo-random
// sequence, so the same files always give the same bytes.
Result<BuiltBundle> build_bundle(std::vector<SourceFile> files);

// The same from already compressed streams (tests give it damaged ones).
Result<BuiltBundle> build_bundle_from_streams(std::vector<SourceFile> streams);

// Every regular file below the folder, keyed by its relative path, in key order.
Result<std::vector<SourceFile>> read_assets_folder(const std::filesystem::path& folder);

// The generated C++ source with the hash key, the displacement and entry tables and the
// function that returns the embedded bundle; `data_symbol` names the data area's first byte.
std::string tables_source(const BuiltBundle& bundle, std::string_view data_symbol);

// An assembler file that places the data file in read-only data under `data_symbol`.
std::string data_assembly(const std::filesystem::path& data_file, std::string_view data_symbol);

// A text file compiled into a library: `symbol` is the qualified name of the std::string_view
// constant that holds it ("yeru::framework::bridge_script_text"), declared in a header of
// the library.
struct EmbeddedText {
  std::string symbol;
  std::string content;
};

// The generated C++ source that defines each text's constant as a string literal, after
// including `header`.
Result<std::string> texts_source(const std::vector<EmbeddedText>& texts, std::string_view header);

}  // namespace yeru::bundle
