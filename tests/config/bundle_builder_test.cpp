/*
 * Tests the writing and the reading of a bundle against each other. The builder compresses files
 * into one data area and places their entries by hash; a lookup hashes the key, picks a
 * displacement, reaches one slot, compares the stored key and decompresses the stream. Some tests
 * recompute that path by hand, others feed in damaged streams or entries to see that the lookup
 * gives nothing. The last group runs the generator program on a temporary folder and compares the
 * files it writes.
 */
#include "bundle_builder.hpp"
#include "config/asset_bundle.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace yeru::bundle {
namespace {

using config::asset_bundle_get;
using config::brotli_decompress;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes pseudo_random(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(generator());
  return out;
}

// Text with long repeats and some noise, so the encoder's window and the decoder's 4 KiB
// chunks both get exercised.
Bytes large_text(std::size_t size) {
  // The loop stops at or past the wanted size and the resize cuts back to it, so the last line may
  // be incomplete.
  std::string text;
  std::mt19937 generator(7);
  while (text.size() < size) {
    text += "export function module" + std::to_string(generator() % 5000) + "() { return 'value'; }\n";
  }
  text.resize(size);
  return bytes_of(text);
}

// Seven files, so that two buckets are needed, with repetitive text, incompressible bytes, an
// empty file and a UTF-8 key among them.
std::vector<SourceFile> sample_files() {
  return {
      {"/index.html", bytes_of("<!doctype html><title>entry</title>")},
      {"/splash.html", bytes_of("<p>splash</p>")},
      {"/assets/index-1a2b3c4d.js", large_text(120'000)},
      {"/assets/photo-Zz_9-xYw.png", pseudo_random(20'000, 1)},
      {"/pdfjs/cmaps/UniGB-UCS2-H.bcmap", pseudo_random(3'000, 2)},
      {"/empty.txt", Bytes{}},
      {"/\xc3\xa9t\xc3\xa9.md", bytes_of("non-ASCII key")},
  };
}

std::string key_text(const config::BundleFile& file) { return std::string(file.key); }

// The window parameter sits in the stream's first bits: 1, then 3 bits n, WBITS = 17 + n.
int window_bits(std::span<const std::uint8_t> stream) {
  // A first bit of 0 is the whole code for 16. For the 22 expected below, n is 5 and the low four
  // bits are 1011. When n is 0 a longer code follows, which is not decoded here and gives -1. The
  // stream must hold at least one byte.
  if ((stream[0] & 1) == 0) return 16;
  const int n = (stream[0] >> 1) & 7;
  return n != 0 ? 17 + n : -1;
}

TEST(BundleBuilder, EveryFileComesBackExactlyFromItsKey) {
  const auto files = sample_files();
  auto built = build_bundle(files);
  ASSERT_TRUE(built) << built.error();
  const auto bundle = built->view();
  ASSERT_EQ(bundle.entries.size(), files.size());
  EXPECT_EQ(bundle.displacements.size(), 2u);  // ceil(7 / 5)
  for (const auto& file : files) {
    const auto bytes = asset_bundle_get(bundle, file.key);
    // Being found is checked apart from the content, so the empty file must come back as zero
    // bytes and not as missing.
    ASSERT_TRUE(bytes) << file.key;
    EXPECT_EQ(*bytes, file.content) << file.key;
  }
}

TEST(BundleBuilder, BucketCountIsTheFileCountOverFiveRoundedUp) {
  // Counts on both sides of a step: 5 files give (5 + 4) / 5 = 1 bucket and 6 give 10 / 5 = 2,
  // while 23 give 27 / 5 = 5.
  for (const std::size_t count : {1u, 5u, 6u, 23u}) {
    std::vector<SourceFile> files;
    for (std::size_t i = 0; i < count; ++i) files.push_back({"/f" + std::to_string(i), bytes_of("x")});
    auto built = build_bundle(files);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->displacements.size(), (count + 4) / 5) << count;
    for (const auto& file : files) EXPECT_TRUE(asset_bundle_get(built->view(), file.key)) << file.key;
  }
}

// Per slot the key's bytes, then its stream, with nothing between and nothing between slots;
// every stream declares a 22-bit window.
TEST(BundleBuilder, DataAreaHoldsKeysAndStreamsBackToBackInSlotOrder) {
  auto built = build_bundle(sample_files());
  ASSERT_TRUE(built);
  std::uint64_t expected_offset = 0;
  for (const auto& entry : built->entries) {
    EXPECT_EQ(entry.key_offset, expected_offset);
    EXPECT_EQ(entry.stream_offset, entry.key_offset + entry.key_length);
    expected_offset = entry.stream_offset + entry.stream_length;
  }
  // The last stream must also end where the data ends, so no padding or leftover bytes follow it.
  EXPECT_EQ(expected_offset, built->data.size());

  const auto files = config::bundle_files(built->view());
  ASSERT_EQ(files.size(), built->entries.size());
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    // Repeats the placement by hand: g modulo the bucket count selects the displacement, which
    // together with the hash and the file count must lead back to the slot the file was read from.
    // If builder and lookup disagreed on any of these steps, stored files could not be found.
    const auto hash = config::bundle_hash(built->hash_key, files[slot].key);
    const auto displacement = built->displacements[hash.g % built->displacements.size()];
    EXPECT_EQ(config::bundle_slot(hash, displacement, static_cast<std::uint32_t>(files.size())), slot)
        << key_text(files[slot]);
    EXPECT_EQ(window_bits(files[slot].stream), 22) << key_text(files[slot]);
  }
}

TEST(BundleBuilder, SameFilesGiveTheSameBytes) {
  auto first = build_bundle(sample_files());
  auto second = build_bundle(sample_files());
  ASSERT_TRUE(first && second);
  // Equal hash keys mean the key is not drawn afresh for each build; slot order, and with it the
  // data area, depends on it.
  EXPECT_EQ(first->hash_key, second->hash_key);
  EXPECT_EQ(first->data, second->data);
  EXPECT_EQ(tables_source(*first, "data"), tables_source(*second, "data"));
}

TEST(BundleBuilder, KeysThatAreNotStoredAreNotFound) {
  auto built = build_bundle(sample_files());
  ASSERT_TRUE(built);
  // The lookup takes keys exactly as stored. Forgiving spellings such as a trailing slash are
  // handled by the resolver, before it gets here.
  const char* absent[] = {
      "/INDEX.html",     // letter case differs
      "/index.html/",    // trailing slash
      "/index.htm",      // a prefix of a stored key
      "index.html",      // no leading slash
      "",                // empty
      "/assets",         // a folder
  };
  for (const char* key : absent) EXPECT_FALSE(asset_bundle_get(built->view(), key)) << key;
}

// A key that hashes onto a slot whose stored key has the same length is told apart by its bytes.
TEST(BundleBuilder, SameLengthKeyOnAnOccupiedSlotIsNotFound) {
  auto built = build_bundle(sample_files());
  ASSERT_TRUE(built);
  const auto bundle = built->view();
  const auto files = config::bundle_files(bundle);
  int checked = 0;
  // Tries numbered candidates until three have hit an occupied slot of their own length; the upper
  // bound ends the search if too few turn up.
  for (int i = 0; i < 100000 && checked < 3; ++i) {
    for (const auto& resident : files) {
      // A candidate as long as this stored key; it counts when it lands on a key of its length.
      std::string candidate = "/y" + std::to_string(i);
      // The padding length below is an unsigned difference and would wrap around for a longer
      // candidate. For "/index.html", "/y12" gets seven "z" to reach 11 bytes.
      if (candidate.size() > resident.key.size()) continue;
      candidate.append(resident.key.size() - candidate.size(), 'z');
      const auto hash = config::bundle_hash(bundle.hash_key, candidate);
      const auto slot = config::bundle_slot(hash, bundle.displacements[hash.g % bundle.displacements.size()],
                                            static_cast<std::uint32_t>(files.size()));
      if (files[slot].key.size() != candidate.size()) continue;
      EXPECT_FALSE(asset_bundle_get(bundle, candidate)) << candidate << " landed on " << key_text(files[slot]);
      ++checked;
      // Leaves only the inner loop, so one number counts at most once.
      break;
    }
  }
  // Without this the test would also pass when no candidate ever reached the byte comparison.
  EXPECT_EQ(checked, 3);
}

TEST(BundleBuilder, EmptyBundleFindsNothing) {
  // With no entries there is no slot to land on, so the lookup must answer before it takes a
  // remainder by a zero count or reads a table.
  auto built = build_bundle({});
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->entries.empty());
  EXPECT_FALSE(asset_bundle_get(built->view(), "/index.html"));
}

TEST(BundleBuilder, RefusesKeysThatBreakTheKeyRules) {
  // One broken rule each, from the missing leading slash to a byte that is not UTF-8. A single bad
  // key fails the whole build.
  const char* bad[] = {"index.html", "/a//b", "/a/./b", "/a/../b", "/a/", "/", "/a\\b", "/\xff.txt"};
  for (const char* key : bad) {
    EXPECT_FALSE(build_bundle({{key, bytes_of("x")}})) << key;
  }
  // The contents differ, so choosing either file would silently lose the other; the build is
  // refused instead.
  auto duplicate = build_bundle({{"/a", bytes_of("1")}, {"/a", bytes_of("2")}});
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().find("duplicate"), std::string::npos);
}

// Brotli streams carry no checksum, so damage is only visible where the format itself breaks:
// a stream cut short, bytes after its end, or an invalid header. Each gives nothing, never a
// part of the file.
TEST(BundleLookup, DamagedStreamsGiveNothing) {
  auto good = brotli_compress(large_text(50'000));
  ASSERT_TRUE(good);
  Bytes truncated(good->begin(), good->end() - 1);
  Bytes half(good->begin(), good->begin() + static_cast<std::ptrdiff_t>(good->size() / 2));
  Bytes trailing = *good;
  trailing.push_back(0);
  Bytes bad_window = *good;
  bad_window[0] = 0x11;  // window-size code "1 000 001": not a valid size
  // Takes finished streams as they are, since the normal build would compress the damaged bytes
  // into a valid stream.
  auto built = build_bundle_from_streams({
      {"/good.js", *good},
      {"/truncated.js", truncated},
      {"/half.js", half},
      {"/trailing.js", trailing},
      {"/bad-window.js", bad_window},
      {"/empty.js", Bytes{}},
      {"/noise.js", pseudo_random(5000, 3)},
  });
  ASSERT_TRUE(built);
  // The intact stream is the control: it shows that the misses below come from the damage and not
  // from this way of building.
  EXPECT_TRUE(asset_bundle_get(built->view(), "/good.js"));
  for (const char* key : {"/truncated.js", "/half.js", "/trailing.js", "/bad-window.js", "/empty.js", "/noise.js"}) {
    EXPECT_FALSE(asset_bundle_get(built->view(), key)) << key;
  }
}

TEST(BundleLookup, EveryProperPrefixOfAStreamFailsToDecode) {
  auto stream = brotli_compress(bytes_of("a small page that compresses into a few dozen bytes"));
  ASSERT_TRUE(stream);
  // Length 0 is included, so empty input counts as a cut stream and not as an empty file. The full
  // length is left for the check after the loop.
  for (std::size_t length = 0; length < stream->size(); ++length) {
    EXPECT_FALSE(brotli_decompress(std::span(stream->data(), length))) << length;
  }
  EXPECT_TRUE(brotli_decompress(*stream));
}

// Entries are trusted build output, but one that points outside the data area must not read
// outside it.
TEST(BundleLookup, EntryOutsideTheDataAreaIsNotRead) {
  auto built = build_bundle({{"/a.txt", bytes_of("alpha")}});
  ASSERT_TRUE(built);
  // Twice the data size reaches past the end wherever the stream starts. The entry is changed
  // before the view is taken.
  built->entries[0].stream_length = built->data.size() * 2;
  EXPECT_FALSE(asset_bundle_get(built->view(), "/a.txt"));
  EXPECT_TRUE(config::bundle_files(built->view()).empty());
}

class BundleGenerator : public ::testing::Test {
 protected:
  // Sources go into their own subfolder. The output folders lie beside it, so a second run does
  // not pick up the files of the first.
  void write(const std::filesystem::path& relative, std::string_view content) {
    m_folder.write((std::filesystem::path("assets") / relative).string(), content);
  }
  int run(const std::string& output) {
    // The quotes keep a path with spaces in one argument. Output is discarded, so the result of
    // std::system is all a test learns: zero for success, anything else for failure.
    const std::string command = std::string("'") + YERU_BUNDLE_GEN + "' '" + (m_root / "assets").string() + "' '" +
                                (m_root / output).string() + "' >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  std::string read(const std::filesystem::path& relative) {
    return yeru::testing::file_content(m_folder / relative.string());
  }

  yeru::testing::TempFolder m_folder;
  // Initialised from m_folder, which therefore has to stay declared before it.
  const std::filesystem::path m_root = m_folder.path();
};

TEST_F(BundleGenerator, WritesTheSameTablesAndDataOnEveryRun) {
  write("index.html", "<p>entry</p>");
  write("assets/app-00000000.js", "console.log(1)");
  write("icons/icon.svg", "<svg/>");
  ASSERT_EQ(run("first"), 0);
  ASSERT_EQ(run("second"), 0);
  // The assembly file is left out of this comparison because it names the data file by its full
  // path, which differs between the two output folders.
  for (const char* name : {"bundle_data.bin", "bundle_tables.cpp"}) {
    EXPECT_EQ(read(std::filesystem::path("first") / name), read(std::filesystem::path("second") / name)) << name;
  }
  const auto assembly = read("first/bundle_data.S");
  EXPECT_NE(assembly.find(".incbin"), std::string::npos);
  EXPECT_NE(assembly.find((m_root / "first" / "bundle_data.bin").string()), std::string::npos);
  EXPECT_NE(read("first/bundle_tables.cpp").find("std::array<BundleEntry, 3>"), std::string::npos);
}

TEST_F(BundleGenerator, FailsOnAFileNameThatCouldNeverBeLookedUp) {
  write("index.html", "<p>entry</p>");
  write("odd\\name.js", "1");  // "\" separates like "/" when a request path becomes a key
  EXPECT_NE(run("out"), 0);
}

}  // namespace
}  // namespace yeru::bundle
