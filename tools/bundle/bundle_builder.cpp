/*
 * Turns a set of files into one block of keys and Brotli streams with a collision-free lookup
 * table, and prints the result as C++ and assembler source. Files read from a folder come sorted
 * by key, are compressed in place on several threads, and then go through key checks, slot
 * placement and layout. Placement may fail for a given hash key, in which case the next one of a
 * fixed sequence is tried, so equal input gives equal output. The table source and the assembler
 * source meet only through the data symbol, so both must be given the same name. Embedding plain
 * texts as string constants is a separate path that uses none of the tables.
 */
#include "bundle_builder.hpp"

#include "core/utf8.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

namespace yeru::bundle {
namespace {

using config::BundleDisplacement;
using config::BundleEntry;
using config::BundleHash;

// Lets a unique_ptr own the encoder, so each early return in brotli_compress also frees it.
struct EncoderDeleter {
  void operator()(BrotliEncoderState* state) const { BrotliEncoderDestroyInstance(state); }
};

// splitmix64: a small, fixed pseudo-random sequence for drawing hash keys.
struct KeySequence {
  // The fixed start value is what makes builds repeatable; changing it changes the hash key and
  // with it the slot layout.
  std::uint64_t state = 0x59455255'42554e44ULL;
  // The state advances by an odd constant modulo 2^64 and only a copy is mixed, so no value comes
  // twice within 2^64 draws.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

// Buckets from the largest to the smallest (ties by index); each takes the first (d1, d2)
// that puts all its keys on free, distinct slots. None when some bucket finds no pair.
std::optional<std::vector<BundleDisplacement>> place_keys(const std::vector<BundleHash>& hashes,
                                                          std::vector<std::uint32_t>& slot_of_key) {
  // There are as many slots as keys, so success fills the table without gaps. The caller must size
  // slot_of_key to n; after a failure it may hold slots from the abandoned attempt, which a later
  // success overwrites.
  const auto n = static_cast<std::uint32_t>(hashes.size());
  const std::size_t bucket_count = config::bundle_bucket_count(n);
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  // Only g picks the bucket, and keys that share a bucket will share one displacement pair.
  for (std::uint32_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // Large buckets need several free slots at once, so they go first, while the table is still
  // empty. The stable sort keeps equal sizes in index order, so the result does not depend on the
  // library's sort.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<BundleDisplacement> displacements(bucket_count);
  std::vector<bool> taken(n, false);
  std::vector<std::uint32_t> trial;
  for (const auto bucket : order) {
    const auto& keys = buckets[bucket];
    bool placed = false;
    // Pairs are tried as (0,0), (0,1) and so on, at most n * n of them: 16 for four keys. An empty
    // bucket has nothing to collide and takes (0,0).
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        trial.clear();
        bool fits = true;
        for (const auto key : keys) {
          const auto slot = config::bundle_slot(hashes[key], {d1, d2}, n);
          // taken knows only the buckets already placed; the search in trial catches two keys of
          // this bucket that land on the same slot.
          if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
            fits = false;
            break;
          }
          trial.push_back(slot);
        }
        if (!fits) continue;
        displacements[bucket] = {d1, d2};
        // Slots are claimed only once the whole bucket fits, so a rejected pair leaves nothing to
        // undo.
        for (std::size_t k = 0; k < keys.size(); ++k) {
          taken[trial[k]] = true;
          slot_of_key[keys[k]] = trial[k];
        }
        placed = true;
      }
    }
    // Earlier buckets are not moved to make room; the caller starts over with another hash key.
    if (!placed) return std::nullopt;
  }
  return displacements;
}

}  // namespace

config::AssetBundle BuiltBundle::view() const { return config::AssetBundle{hash_key, displacements, entries, data}; }

Result<Bytes> brotli_compress(std::span<const std::uint8_t> input) {
  std::unique_ptr<BrotliEncoderState, EncoderDeleter> encoder(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  // Parameters must be set before the first compress call. The size hint is a 32-bit value, so it
  // is capped at 2^30; it only helps tuning and does not limit the input.
  if (!encoder || !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, brotli_quality) ||
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, brotli_window_bits) ||
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_SIZE_HINT,
                                 static_cast<std::uint32_t>(std::min<std::size_t>(input.size(), 1u << 30)))) {
    return make_error("cannot set up the Brotli encoder");
  }
  Bytes out;
  std::uint8_t chunk[65536];
  std::size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  // Everything goes in with PROCESS, then FINISH drains until the encoder reports the end.
  for (const auto operation : {BROTLI_OPERATION_PROCESS, BROTLI_OPERATION_FINISH}) {
    for (;;) {
      std::size_t available_out = sizeof chunk;
      std::uint8_t* next_out = chunk;
      // The call moves next_in and next_out and lowers the available counts, so the next turn
      // resumes where this one stopped, and next_out marks the end of the bytes to keep from the
      // chunk.
      if (!BrotliEncoderCompressStream(encoder.get(), operation, &available_in, &next_in, &available_out, &next_out,
                                       nullptr)) {
        return make_error("Brotli compression failed");
      }
      out.insert(out.end(), chunk, next_out);
      const bool more_output = BrotliEncoderHasMoreOutput(encoder.get());
      if (operation == BROTLI_OPERATION_PROCESS && available_in == 0 && !more_output) break;
      // The end is asked of the encoder, not inferred from the input: an empty file has no input
      // left from the start, yet still needs the bytes of a complete stream.
      if (operation == BROTLI_OPERATION_FINISH && BrotliEncoderIsFinished(encoder.get())) break;
    }
  }
  return out;
}

Status check_bundle_key(std::string_view key) {
  const auto bad = [&](const char* why) { return make_error("bad bundle key \"" + std::string(key) + "\": " + why); };
  if (key.empty() || key.front() != '/') return bad("it must start with \"/\"");
  if (!is_valid_utf8(key)) return bad("it is not valid UTF-8");
  if (key.find('\\') != std::string_view::npos) return bad("\"\\\" would be read as a separator");
  std::size_t start = 1;
  for (;;) {
    const auto slash = key.find('/', start);
    const auto part = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A trailing slash is caught here too: for "/a/" the second turn starts at 3, the end of the
    // key, and finds an empty part. The key "/" fails the same way on the first turn.
    if (part.empty() || part == "." || part == "..") return bad("empty, \".\" or \"..\" component");
    if (slash == std::string_view::npos) return ok_status();
    start = slash + 1;
  }
}

Result<BuiltBundle> build_bundle_from_streams(std::vector<SourceFile> streams) {
  std::set<std::string_view> seen;
  for (const auto& file : streams) {
    TRY(check_bundle_key(file.key));
    // Equal keys hash alike under any hash key and could never get distinct slots, so without this
    // check the placement loop below would not end. The set holds views into streams, which must
    // not change while it is in use.
    if (!seen.insert(file.key).second) return make_error("duplicate bundle key \"" + file.key + "\"");
  }
  // Key indexes and slots are 32-bit in place_keys, so the count has to fit.
  if (streams.size() > 0xffffffffULL / 2) return make_error("too many files for the bundle table");

  BuiltBundle built;
  std::vector<std::uint32_t> slot_of_key(streams.size());
  KeySequence sequence;
  for (;;) {
    built.hash_key = sequence.next();
    std::vector<BundleHash> hashes;
    for (const auto& file : streams) hashes.push_back(config::bundle_hash(built.hash_key, file.key));
    if (auto displacements = place_keys(hashes, slot_of_key)) {
      built.displacements = std::move(*displacements);
      break;
    }
  }

  std::vector<std::size_t> by_slot(streams.size());
  // Inverts the mapping: slot_of_key {2, 0, 1} becomes by_slot {1, 2, 0}. Slots are distinct and
  // as many as the files, so each element is set exactly once.
  for (std::size_t i = 0; i < streams.size(); ++i) by_slot[slot_of_key[i]] = i;
  // Entries are appended in slot order, so a slot number is directly an index into entries. Each
  // key is followed by its stream: a first key of 5 bytes with a 100-byte stream gives offsets 0
  // and 5, and the next key starts at 105.
  for (const auto index : by_slot) {
    const auto& file = streams[index];
    BundleEntry entry;
    entry.key_offset = built.data.size();
    entry.key_length = file.key.size();
    built.data.insert(built.data.end(), file.key.begin(), file.key.end());
    entry.stream_offset = built.data.size();
    entry.stream_length = file.content.size();
    built.data.insert(built.data.end(), file.content.begin(), file.content.end());
    built.entries.push_back(entry);
  }
  return built;
}

Result<BuiltBundle> build_bundle(std::vector<SourceFile> files) {
  // The highest quality is slow on a large front end, so files are compressed on every core;
  // each stream depends only on its own file, so the result is the same in any order.
  std::vector<std::optional<std::string>> errors(files.size());
  // Each fetch of the counter hands out a different index, so a worker touches only its own
  // elements of files and errors and needs no lock.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      auto stream = brotli_compress(files[i].content);
      if (stream) {
        files[i].content = std::move(*stream);
      } else {
        errors[i] = files[i].key + ": " + stream.error();
      }
    }
  };
  // hardware_concurrency may answer 0, hence the max. The calling thread is one of the workers:
  // three files on eight cores give a count of 3, and two threads are started.
  const auto worker_count = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), files.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < worker_count; ++i) workers.emplace_back(work);
  work();
  for (auto& worker : workers) worker.join();
  // Read only after the joins. The first error in file order wins, so the message does not depend
  // on which thread failed first.
  for (const auto& error : errors) {
    if (error) return make_error(*error);
  }
  return build_bundle_from_streams(std::move(files));
}

Result<std::vector<SourceFile>> read_assets_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(folder, error), end;
  if (error) return make_error(folder.string() + ": " + error.message());
  for (; it != end; it.increment(error)) {
    if (error) return make_error(folder.string() + ": " + error.message());
    // Folders get no entry of their own but are still walked into. A link to a file counts as that
    // file, while links to folders are not followed by default.
    if (!it->is_regular_file(error)) continue;
    SourceFile file;
    // With the folder "dist", the file "dist/js/app.js" gets the key "/js/app.js".
    file.key = "/" + it->path().lexically_relative(folder).generic_string();
    std::ifstream in(it->path(), std::ios::binary);
    file.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that cannot be opened sets the fail bit without the end bit, so it is reported here
    // and not bundled as empty.
    if (!in.good() && !in.eof()) return make_error(it->path().string() + ": cannot read the file");
    files.push_back(std::move(file));
  }
  // Directory order is unspecified, and place_keys works by index, so sorting is needed for the
  // same folder to give the same tables.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

std::string tables_source(const BuiltBundle& bundle, std::string_view data_symbol) {
  std::ostringstream out;
  // The symbol gets C linkage so that its name matches the assembler label unmangled. The switch
  // back to decimal after the hash key matters, because the stream would otherwise print the later
  // sizes and offsets in hex.
  out << "// Generated by bundle_gen from the assets folder; every build writes it again.\n"
      << "#include \"config/embedded_bundle.hpp\"\n\n"
      << "#include <array>\n#include <cstdint>\n\n"
      << "extern \"C\" const std::uint8_t " << data_symbol << "[];\n\n"
      << "namespace yeru::config {\nnamespace {\n\n"
      << "constexpr std::uint64_t hash_key = 0x" << std::hex << bundle.hash_key << std::dec << "ULL;\n"
      << "constexpr std::uint64_t data_size = " << bundle.data.size() << "ULL;\n\n"
      << "constexpr std::array<BundleDisplacement, " << bundle.displacements.size() << "> displacements{{\n";
  for (const auto& d : bundle.displacements) out << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
  out << "}};\n\n"
      << "constexpr std::array<BundleEntry, " << bundle.entries.size() << "> entries{{\n";
  // The order must stay as built, since an entry's position is its slot.
  for (const auto& e : bundle.entries) {
    out << "    {" << e.key_offset << "u, " << e.key_length << "u, " << e.stream_offset << "u, " << e.stream_length
        << "u},\n";
  }
  // The data array is declared without a size, so the span takes its length from the generated
  // data_size.
  out << "}};\n\n"
      << "}  // namespace\n\n"
      << "AssetBundle embedded_bundle() {\n"
      << "  return AssetBundle{hash_key, displacements, entries, std::span(" << data_symbol << ", data_size)};\n"
      << "}\n\n"
      << "}  // namespace yeru::config\n";
  return out.str();
}

std::string data_assembly(const std::filesystem::path& data_file, std::string_view data_symbol) {
  std::string quoted;
  for (char c : data_file.string()) {
    // The path ends up inside a quoted assembler string, so a quote or backslash in it needs a
    // backslash in front.
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  std::ostringstream out;
  // The "a" flag makes the section loaded but neither writable nor executable. The size is the
  // current position minus the label, so it follows the included file. The empty .note.GNU-stack
  // section tells the linker that this object needs no executable stack.
  out << "/* Generated by bundle_gen: the bundle's data area, read from the file at assembly time. */\n"
      << "\t.section .rodata.yeru_bundle,\"a\",@progbits\n"
      << "\t.globl " << data_symbol << "\n"
      << "\t.type " << data_symbol << ", @object\n"
      << "\t.balign 16\n"
      << data_symbol << ":\n"
      << "\t.incbin \"" << quoted << "\"\n"
      << "\t.size " << data_symbol << ", . - " << data_symbol << "\n"
      << "\t.section .note.GNU-stack,\"\",@progbits\n";
  return out.str();
}

namespace {

// The bytes as the body of a C++ string literal: lines stay lines, and every byte that is not
// printable ASCII is written as a three-digit octal escape (which never swallows a following
// digit, unlike a hex escape).
std::string string_literal(std::string_view content) {
  std::string literal = "\"";
  for (const char c : content) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      // Closes the literal after the escaped newline and opens another on the next source line;
      // the compiler joins adjacent literals into one.
      literal += "\\n\"\n    \"";
    } else if (c == '"' || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      literal += c;
    } else {
      // Byte 0xE4 is 228, which splits into 3, 4 and 4 and is written as \344. The shifts use the
      // unsigned byte because a plain char may be negative.
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7)), '\0'};
      literal += octal;
    }
  }
  literal += '"';
  return literal;
}

}  // namespace

Result<std::string> texts_source(const std::vector<EmbeddedText>& texts, std::string_view header) {
  std::string source = "// Generated at build time by bundle_gen; edit the text files instead.\n\n";
  // A const at namespace scope is local to its source file unless already declared extern, so the
  // header with that declaration has to come before the definitions.
  source += "#include \"" + std::string(header) + "\"\n\n#include <string_view>\n";
  for (const auto& text : texts) {
    const auto split = text.symbol.rfind("::");
    // The last "::" parts namespace from name, and both must be non-empty: "name", "::name" and
    // "a::" are all refused.
    if (split == std::string::npos || split == 0 || split + 2 == text.symbol.size()) {
      return Error{"a text's symbol must be a qualified name: " + text.symbol};
    }
    // The byte count is passed along with the literal, since a string_view made from the pointer
    // alone would stop at the first zero byte of the text.
    source += "\nnamespace " + text.symbol.substr(0, split) + " {\nconst std::string_view " +
              text.symbol.substr(split + 2) + "{\n    " + string_literal(text.content) + ",\n    " +
              std::to_string(text.content.size()) + "};\n}\n";
  }
  return source;
}

}  // namespace yeru::bundle
