/*
 * Unpacks real archives on disk through `unpack_tool_archive` and checks the returned `Status`,
 * the exact error text and the file tree that results. Most archives are built and unpacked by
 * `UnpackTest::unpack`, which also compares the names outside the target folder before and after.
 * Tests that need hand-made or altered bytes write the archive into the sandbox themselves and
 * call `unpack_tool_archive` directly, so that comparison does not run for them. Three
 * parameterized suites reuse the fixture for hostile entries, entry names and zip directories. The
 * last test covers `make_entry_executable`, which works on files already unpacked.
 */
#include "tool_runtime/archive_unpack.hpp"

#include "support/temp_folder.hpp"
#include "tool_runtime/detail/contained_folder.hpp"
#include "tool_runtime/support/archive_builder.hpp"
#include "tool_runtime/support/raw_zip.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace yeru::tool_runtime {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveForm;
using testing::ArchiveItem;
using Type = ArchiveItem::Type;
using yeru::testing::TempFolder;

// Compared as whole strings, so a change of wording in the unpacker must be repeated here. One
// text stands for several causes: bad names and links share it within a format.
constexpr const char* zip_escape = "tool_download_failed: zip 条目越界";
constexpr const char* tar_escape = "tool_download_failed: tar 条目越界";

// Every path below `root`, as text relative to it (links not followed, not even to name them).
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> paths;
  // The error code covers opening `root`: a folder that cannot be opened gives an empty set.
  // Advancing with `++it` can still throw.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator(); ++it) {
    // `lexically_relative` works on the text alone. `fs::relative` would resolve symlinks and list
    // a link under the path it leads to.
    paths.insert(it->path().lexically_relative(root).string());
  }
  return paths;
}

// An archive next to an empty target folder, inside a sandbox whose other contents must not
// change: "outside/secret" is what a hostile archive would like to reach.
class UnpackTest : public ::testing::Test {
 protected:
  // The secret must exist before any unpacking, since `outside()` is compared with a snapshot that
  // includes it. The target exists too, because `unpack_tool_archive` is handed an existing folder
  // throughout these tests.
  UnpackTest() {
    sandbox.write("outside/secret", "keep");
    fs::create_directories(target());
  }

  // The depth matters to the link cases: the target lies three levels below the sandbox, so
  // "../../../outside" seen from the target passes "deep" and "work" and ends at the sandbox's own
  // "outside" folder.
  fs::path target() const { return sandbox.path() / "work" / "deep" / "target"; }

  // Writes the archive, unpacks it and returns the status for the test to judge. The checks in
  // here are EXPECT, as GoogleTest's ASSERT macros need a function returning void. A second call
  // in the same test unpacks into the same target, on top of what the first one left.
  Status unpack(ArchiveForm form, const std::vector<ArchiveItem>& items, const UnpackLimits& limits = {}) {
    const bool zip = form == ArchiveForm::zip || form == ArchiveForm::zip_stored;
    const std::string archive = sandbox / (zip ? "a.zip" : "a.tar.gz");
    // `write_archive` answers with a text, and the tests take an empty one as success.
    const std::string written = testing::write_archive(archive, form, items);
    EXPECT_EQ(written, "");
    // A set of names, not of contents: a file overwritten in place would look unchanged here,
    // which is why `HostileArchiveTest` also reads the secret.
    const auto before = outside();
    Status status = unpack_tool_archive(archive, zip ? "zip" : "tar.gz", target(), limits);
    EXPECT_EQ(outside(), before) << "something was written outside the target folder";
    return status;
  }

  // The sandbox without the target folder and the archive.
  std::set<std::string> outside() const {
    auto paths = tree(sandbox.path());
    // The trailing slash keeps the target folder itself in the set, so its removal would be
    // noticed while its contents are ignored. The prefix "a." drops `a.zip` and `a.tar.gz`.
    std::erase_if(paths, [](const std::string& p) { return p.starts_with("work/deep/target/") || p.starts_with("a."); });
    return paths;
  }
  std::set<std::string> inside() const { return tree(target()); }
  std::string read(const std::string& relative) const { return yeru::testing::file_content((target() / relative).string()); }
  // The permission bits together with setuid, setgid and sticky, so a surviving special bit shows
  // up in a comparison. `lstat` describes a link itself, not what it leads to. The struct starts
  // zeroed, so a path that is missing reads as mode 0, which no test here expects.
  mode_t mode_of(const std::string& relative) const {
    struct stat status {};
    ::lstat((target() / relative).c_str(), &status);
    return status.st_mode & 07777;
  }

  // GoogleTest builds a new fixture object for each test, and with it a new `TempFolder`; calls
  // within one test share it.
  TempFolder sandbox;
};

// The kind is matched exactly, so even "ZIP" in capitals is refused. The path does not exist:
// opening it first would have produced the system's error, and getting the kind error instead
// shows the order of the checks. For the empty kind the expected text simply ends after the space.
TEST_F(UnpackTest, OtherKindsAreRefusedWithoutOpeningTheFile) {
  for (const char* kind : {"ZIP", "tgz", "tar", ""}) {
    const Status status = unpack_tool_archive(sandbox / "does-not-exist", kind, target());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), std::string("tool_download_failed: 不支持的归档 ") + kind);
  }
}

// System failures are reported as they are, without the "tool_download_failed" prefix that the
// refusals carry. Number 2 is ENOENT.
TEST_F(UnpackTest, AMissingArchiveAnswersTheSystemsText) {
  const Status status = unpack_tool_archive(sandbox / "missing.zip", "zip", target());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
}

// In a zip, ".." is allowed while the path stays inside: "a/../b.exe" becomes "b.exe", and the
// exact set shows that no folder "a" is left behind. "bin" and "c" have no entries of their own
// and are created for their files. The tar case `tar_inner_parent` refuses the same kind of name.
TEST_F(UnpackTest, ZipNamesAreMadeSafeAndFoldersCreatedOnTheWay) {
  ASSERT_TRUE(unpack(ArchiveForm::zip, {{"bin/tool.exe", Type::file, "tool", "", 0755},
                                        {"a/../b.exe", Type::file, "b"},
                                        {"docs/", Type::folder},
                                        {"./c/./d.txt", Type::file, "d"}})
                  .ok());
  EXPECT_EQ(inside(), (std::set<std::string>{"bin", "bin/tool.exe", "b.exe", "docs", "c", "c/d.txt"}));
  EXPECT_EQ(read("bin/tool.exe"), "tool");
  EXPECT_EQ(read("b.exe"), "b");
  EXPECT_EQ(mode_of("bin/tool.exe"), 0755u);
}

// The "./" entry names the target folder itself. It has to be accepted without adding anything to
// the listing.
TEST_F(UnpackTest, TarPathsMayStartWithDot) {
  ASSERT_TRUE(unpack(ArchiveForm::tar_gz, {{"./", Type::folder, "", "", 0755},
                                           {"./bin/tool.exe", Type::file, "tool", "", 0755},
                                           {"lib/", Type::folder},
                                           {"lib/x.so", Type::file, "x"}})
                  .ok());
  EXPECT_EQ(inside(), (std::set<std::string>{"bin", "bin/tool.exe", "lib", "lib/x.so"}));
  EXPECT_EQ(read("bin/tool.exe"), "tool");
}

// Both archives go into the same target, so the final check covers the two together.
TEST_F(UnpackTest, EmptyArchivesLeaveTheFolderEmpty) {
  const Status zip = unpack(ArchiveForm::zip, {});
  EXPECT_TRUE(zip.ok()) << zip.error();
  const Status tar = unpack(ArchiveForm::tar_gz, {});
  EXPECT_TRUE(tar.ok()) << tar.error();
  EXPECT_TRUE(inside().empty());
}

// `name` becomes the suffix of the test's name, so it must be unique in its suite and made of
// letters, digits and underscores. `PrintTo` makes GoogleTest print that name instead of a dump of
// the object. The cases are filled by position, so the order of the fields matters.
struct HostileCase {
  const char* name;
  friend void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }
  ArchiveForm form;
  std::vector<ArchiveItem> items;
  std::string error;
};

class HostileArchiveTest : public UnpackTest, public ::testing::WithParamInterface<HostileCase> {};

// `unpack` has already compared the names outside the target; reading the secret adds that its
// content was not replaced.
TEST_P(HostileArchiveTest, IsRefusedWithNothingOutsideTheTarget) {
  const Status status = unpack(GetParam().form, GetParam().items);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), GetParam().error);
  EXPECT_EQ(yeru::testing::file_content(sandbox / "outside/secret"), "keep");
}

// A harmless entry placed ahead of a bad one, to show that the refusal also comes when the archive
// starts well.
const ArchiveItem good{"good.txt", Type::file, "good"};

// The chains defeat counting by text. In `link_chain_out`, "d/l/d/l" looks four levels deep, so
// three ".." seem to stay inside. But "d/l" leads back to the top each time, so the ".." really
// start at the target and reach the sandbox. `file_over_a_link` repeats a name, so its last entry
// meets a link already on disk. `hard_link_to_a_link` expects the system's EINVAL text, not the
// escape text.
INSTANTIATE_TEST_SUITE_P(
    Archives, HostileArchiveTest,
    ::testing::Values(
        // zip names that climb out, are absolute or carry a drive
        HostileCase{"zip_parent", ArchiveForm::zip, {good, {"../evil.exe", Type::file, "x"}}, zip_escape},
        HostileCase{"zip_deep_parent", ArchiveForm::zip, {{"a/../../../outside/secret", Type::file, "x"}}, zip_escape},
        HostileCase{"zip_backslash_parent", ArchiveForm::zip, {{"a\\..\\..\\evil.exe", Type::file, "x"}}, zip_escape},
        HostileCase{"zip_absolute", ArchiveForm::zip, {{"/evil.exe", Type::file, "x"}}, zip_escape},
        HostileCase{"zip_drive", ArchiveForm::zip, {{"C:/evil.exe", Type::file, "x"}}, zip_escape},
        // zip links are never made, wherever they point
        HostileCase{"zip_symlink", ArchiveForm::zip, {{"link", Type::symlink, "", "/etc"}}, zip_escape},
        HostileCase{"zip_inner_symlink", ArchiveForm::zip, {good, {"link", Type::symlink, "", "good.txt"}}, zip_escape},
        // tar: any "..", a root, a drive
        HostileCase{"tar_parent", ArchiveForm::tar_gz, {{"../evil.exe", Type::file, "x"}}, tar_escape},
        HostileCase{"tar_inner_parent", ArchiveForm::tar_gz, {{"a/../b.exe", Type::file, "x"}}, tar_escape},
        HostileCase{"tar_absolute", ArchiveForm::tar_gz, {{"/tmp/evil.exe", Type::file, "x"}}, tar_escape},
        HostileCase{"tar_drive", ArchiveForm::tar_gz, {{"C:\\evil.exe", Type::file, "x"}}, tar_escape},
        // links that point out, and a file written through a link
        HostileCase{"symlink_out", ArchiveForm::tar_gz, {{"link", Type::symlink, "", "../../../outside"}}, tar_escape},
        HostileCase{"symlink_absolute", ArchiveForm::tar_gz,
                    {{"link", Type::symlink, "", "/etc"}, {"link/passwd", Type::file, "x"}}, tar_escape},
        HostileCase{"file_through_inner_link", ArchiveForm::tar_gz,
                    {{"sub/", Type::folder}, {"link", Type::symlink, "", "sub"}, {"link/x", Type::file, "x"}},
                    tar_escape},
        // links each harmless alone: d/l leads to the top, c walks through it twice and
        // then climbs to the sandbox
        HostileCase{"link_chain_out", ArchiveForm::tar_gz,
                    {{"d/", Type::folder}, {"d/l", Type::symlink, "", ".."},
                     {"c", Type::symlink, "", "d/l/d/l/../../../outside"}},
                    tar_escape},
        // sixteen times through d/l, then as many levels up as it went down: the root
        HostileCase{"link_chain_to_the_root", ArchiveForm::tar_gz,
                    {{"d/", Type::folder}, {"d/l", Type::symlink, "", ".."},
                     {"c", Type::symlink, "", [] {
                        // The text has 32 names down and 32 ".." up, so counted as text it ends at
                        // the target. Followed for real, each "d/l" returns to the top, and all 32
                        // steps up start from there; at the root, a further ".." stays at the
                        // root.
                        std::string target;
                        for (int i = 0; i < 16; ++i) target += "d/l/";
                        // The first ".." takes no slash because the loop above already ended the
                        // text with one.
                        for (int i = 0; i < 32; ++i) target += i == 0 ? ".." : "/..";
                        return target;
                      }()}},
                    tar_escape},
        HostileCase{"file_over_a_link", ArchiveForm::tar_gz,
                    {{"sub/", Type::folder}, {"sub/f", Type::file, "f"}, {"link", Type::symlink, "", "sub/f"},
                     {"link", Type::file, "over"}},
                    tar_escape},
        // hard links to anything outside
        HostileCase{"hard_link_absolute", ArchiveForm::tar_gz, {{"h", Type::hard_link, "", "/etc/passwd"}}, tar_escape},
        HostileCase{"hard_link_parent", ArchiveForm::tar_gz,
                    {{"h", Type::hard_link, "", "../../../outside/secret"}}, tar_escape},
        HostileCase{"hard_link_to_a_link", ArchiveForm::tar_gz,
                    {{"l", Type::symlink, "", "x"}, {"h", Type::hard_link, "", "l"}},
                    "Invalid argument (os error 22)"},
        // devices and FIFOs
        HostileCase{"fifo", ArchiveForm::tar_gz, {{"pipe", Type::fifo}}, "tool_download_failed: 不支持的归档条目 pipe"},
        HostileCase{"device", ArchiveForm::tar_gz, {{"null", Type::char_device}},
                    "tool_download_failed: 不支持的归档条目 null"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Entries are written in archive order and a refusal neither cleans up nor goes on: the two files
// before "../three.txt" remain, and "four.txt" is not written. A caller must therefore expect a
// partly filled folder after a failure.
TEST_F(UnpackTest, ARefusalKeepsWhatCameBefore) {
  const Status status = unpack(ArchiveForm::zip, {{"one.txt", Type::file, "1"},
                                                  {"two/two.txt", Type::file, "2"},
                                                  {"../three.txt", Type::file, "3"},
                                                  {"four.txt", Type::file, "4"}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(inside(), (std::set<std::string>{"one.txt", "two", "two/two.txt"}));
}

// The two kinds of link count from different places: the symlink's text is relative to its own
// folder "bin", while the hard link names its target from the top of the archive. The symlink must
// keep its stored text, and the hard link must be the same file as "bin/tool", not a copy.
TEST_F(UnpackTest, LinksInsideTheFolderAreKept) {
  ASSERT_TRUE(unpack(ArchiveForm::tar_gz, {{"lib/real.so", Type::file, "code"},
                                           {"bin/tool", Type::file, "tool", "", 0755},
                                           {"bin/alias", Type::symlink, "", "../lib/real.so"},
                                           {"bin/same", Type::hard_link, "", "bin/tool"}})
                  .ok());
  EXPECT_EQ(fs::read_symlink(target() / "bin/alias"), "../lib/real.so");
  EXPECT_TRUE(fs::equivalent(target() / "bin/same", target() / "bin/tool"));
}

TEST_F(UnpackTest, AChainOfLinksThatStaysInsideIsKept) {
  // "c" passes through "d/l" twice, returns to the top each time and then reaches "lib/real.so";
  // reading through it below proves the link works. "dangling" leads nowhere, as "d/missing" does
  // not exist, and is still accepted.
  ASSERT_TRUE(unpack(ArchiveForm::tar_gz, {{"lib/real.so", Type::file, "code"},
                                           {"d/", Type::folder},
                                           {"d/l", Type::symlink, "", ".."},
                                           {"c", Type::symlink, "", "d/l/d/l/lib/real.so"},
                                           {"dangling", Type::symlink, "", "d/missing/../../x"}})
                  .ok());
  EXPECT_EQ(yeru::testing::file_content(target() / "c"), "code");
}

// The walk by hand, for kernels without openat2, answers as the kernel does.
TEST_F(UnpackTest, TheWalkByHandAgreesWithTheKernel) {
  const auto root = target();
  fs::create_directories(root / "d");
  fs::create_directories(root / "lib");
  sandbox.write("work/deep/target/lib/real.so", "code");
  // The links are made directly on disk, since the unpacker would refuse some of them, such as
  // "out" and "absolute".
  fs::create_symlink("..", root / "d/l");
  fs::create_symlink("d/l/d/l/../../../outside", root / "out");
  fs::create_symlink("d/l/d/l/lib/real.so", root / "in");
  fs::create_symlink("/etc", root / "absolute");
  // A loop never arrives anywhere, so it does not lead out: the expected answer is true.
  fs::create_symlink("loop2", root / "loop1");
  fs::create_symlink("loop1", root / "loop2");
  // As text this climbs one level above the target: two names down, three steps up. "lib/missing"
  // does not exist, so the walk ends there before any "..", and the answer is true.
  fs::create_symlink("lib/missing/../../..", root / "nowhere");
  auto folder = detail::ContainedFolder::open(root);
  ASSERT_TRUE(folder);
  // The flag is the answer expected from both functions, so a difference between them fails on one
  // of the two checks.
  const std::vector<std::pair<std::string, bool>> cases{{"out", false}, {"in", true}, {"absolute", false},
                                                        {"loop1", true}, {"nowhere", true}, {"d/l", true}};
  for (const auto& [name, beneath] : cases) {
    // A `PathParts` holds one path component per element, so "d/l" has to be split by hand; the
    // other names are single components.
    const detail::PathParts parts = name == "d/l" ? detail::PathParts{"d", "l"} : detail::PathParts{name};
    EXPECT_EQ(folder->resolves_beneath(parts), beneath) << name;
    EXPECT_EQ(detail::walk_beneath(folder->descriptor(), parts), beneath) << name;
  }
}

// `stored` holds the raw bytes of the name in the zip, and `utf8_flag` says whether the entry is
// marked as UTF-8.
struct NameCase {
  const char* name;
  friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }
  std::string stored;
  bool utf8_flag;
  std::optional<std::string> extracted;  // none: refused as damaged
};

// Names read the same whatever the process's locale: marked UTF-8 names as UTF-8, other names
// as their bytes; a marked name that is not UTF-8 is a damaged archive.
class EntryNameTest : public UnpackTest, public ::testing::WithParamInterface<NameCase> {
 protected:
  // The locale belongs to the whole process. Restoring it in the destructor also covers a test
  // that an ASSERT ends early.
  ~EntryNameTest() override { std::setlocale(LC_ALL, m_locale.c_str()); }
  // Kept as a copy, because a later `setlocale` call may overwrite the text behind the returned
  // pointer.
  std::string m_locale = std::setlocale(LC_ALL, nullptr);
};

TEST_P(EntryNameTest, IsTheSameInTheCAndUtf8Locales) {
  const NameCase& c = GetParam();
  sandbox.write("names.zip", testing::raw_zip({{"first.txt", "1"}, {c.stored, "x", c.utf8_flag}}));
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    // Without a fresh target, files from the "C" round would still be there and could satisfy the
    // check in the "C.UTF-8" round.
    fs::remove_all(target());
    fs::create_directories(target());
    const Status status = unpack_tool_archive(sandbox / "names.zip", "zip", target());
    if (c.extracted) {
      ASSERT_TRUE(status.ok()) << locale << ": " << status.error();
      EXPECT_EQ(inside(), (std::set<std::string>{"first.txt", *c.extracted})) << locale;
    } else {
      ASSERT_FALSE(status.ok()) << locale;
      EXPECT_EQ(status.error(), "tool_download_failed: 归档已损坏：条目名称无法读取") << locale;
    }
  }
}

// `bytes_unmarked` and `invalid_marked` store the same bytes and differ in the flag alone. In
// UTF-8, the byte e9 opens a three-byte sequence, but a "." follows, so the marked name cannot be
// read as UTF-8, while the unmarked one is kept byte for byte.
INSTANTIATE_TEST_SUITE_P(Names, EntryNameTest,
                         ::testing::Values(
                             // marked UTF-8, beyond ASCII
                             NameCase{"utf8_marked", "caf\xc3\xa9.txt", true, "caf\xc3\xa9.txt"},
                             // not marked: Latin-1 bytes, kept as they are
                             NameCase{"bytes_unmarked", "caf\xe9.txt", false, "caf\xe9.txt"},
                             // not marked, though UTF-8: still its bytes
                             NameCase{"utf8_unmarked", "\xe6\x97\xa5.txt", false, "\xe6\x97\xa5.txt"},
                             // marked UTF-8 but not UTF-8
                             NameCase{"invalid_marked", "caf\xe9.txt", true, std::nullopt}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(UnpackTest, TarNamesBeyondAsciiAreReadInTheCLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // Written in a UTF-8 locale, so the writer stores the name as UTF-8 in a pax header.
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const std::string archive = sandbox / "names.tar.gz";
  const std::string written = testing::write_archive(archive, ArchiveForm::tar_gz, {{"caf\xc3\xa9.txt", Type::file, "x"}});
  // The switch comes between writing and reading, so the name must survive being read in a locale
  // that is not UTF-8.
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(written, "");
  const Status status = unpack_tool_archive(archive, "tar.gz", target());
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(inside(), (std::set<std::string>{"caf\xc3\xa9.txt"}));
}

// `shape` describes the zip directory to build; `over_the_cap` says whether the entry cap is what
// must stop it.
struct DirectoryCase {
  const char* name;
  friend void PrintTo(const DirectoryCase& c, std::ostream* out) { *out << c.name; }
  testing::DirectoryShape shape;
  bool over_the_cap;
};

class ZipDirectoryTest : public UnpackTest, public ::testing::WithParamInterface<DirectoryCase> {};

// The entry cap is applied to the central directory before the reader reads it (the reader
// would otherwise hold all of it in memory first); a directory within the cap goes on to the
// reader, which finds these entries missing.
TEST_P(ZipDirectoryTest, IsCheckedAgainstTheEntryCapFirst) {
  sandbox.write("dir.zip", testing::directory_only_zip(GetParam().shape));
  const Status status = unpack_tool_archive(sandbox / "dir.zip", "zip", target(), UnpackLimits{.max_entries = 20});
  ASSERT_FALSE(status.ok());
  // Unpacking fails in both groups, so the failure alone proves nothing; the text shows whether
  // the cap or a later step stopped it.
  if (GetParam().over_the_cap) {
    EXPECT_EQ(status.error(), "tool_download_failed: 归档条目过多");
  } else {
    EXPECT_NE(status.error(), "tool_download_failed: 归档条目过多");
  }
}

// With a cap of 20, `understated` declares 5 and would pass on that number, so its 50 records have
// to be counted. `within` has exactly 20, which shows that the cap itself is still allowed.
INSTANTIATE_TEST_SUITE_P(
    Directories, ZipDirectoryTest,
    ::testing::Values(
        // the end record declares more entries than the cap
        DirectoryCase{"declared", {.records = 50, .declared = 50}, true},
        // the end record lies: few declared, many records
        DirectoryCase{"understated", {.records = 50, .declared = 5}, true},
        // the Zip64 end record declares them
        DirectoryCase{"zip64", {.records = 50, .declared = 50, .zip64 = true}, true},
        // within the cap
        DirectoryCase{"within", {.records = 20, .declared = 20}, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The four results agree with `(mode & 0755) | 0600`. For example, 02775 loses setgid and the
// group's write bit and becomes 0755, while 0000 gains read and write for the owner and becomes
// 0600.
TEST_F(UnpackTest, ModesLoseSetuidAndForeignWriteBits) {
  ASSERT_TRUE(unpack(ArchiveForm::tar_gz, {{"suid", Type::file, "x", "", 04755},
                                           {"sgid", Type::file, "x", "", 02775},
                                           {"open", Type::file, "x", "", 0666},
                                           {"closed", Type::file, "x", "", 0000}})
                  .ok());
  EXPECT_EQ(mode_of("suid"), 0755u);
  EXPECT_EQ(mode_of("sgid"), 0755u);
  EXPECT_EQ(mode_of("open"), 0644u);
  EXPECT_EQ(mode_of("closed"), 0600u);
}

TEST_F(UnpackTest, BombsStopAtTheCaps) {
  const std::string zeros(4 * 1024 * 1024, '\0');
  // The byte cap counts the archive as a whole, not each file. "a" uses 4 of the 6 MiB, so "b" may
  // write at most 2 MiB before the stop. The cut-off "b" stays on disk, and `file_size` would
  // throw if it did not.
  const Status bytes = unpack(ArchiveForm::tar_gz, {{"a", Type::file, zeros}, {"b", Type::file, zeros}},
                              UnpackLimits{.max_total_bytes = 6 * 1024 * 1024});
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "tool_download_failed: 归档内容过大");
  EXPECT_LE(fs::file_size(target() / "b"), 2u * 1024 * 1024);

  // The same cap as in `ZipDirectoryTest`, here with a complete archive whose 50 entries are
  // really present.
  std::vector<ArchiveItem> many;
  for (int i = 0; i < 50; ++i) many.push_back({"f" + std::to_string(i), Type::file, "x"});
  const Status entries = unpack(ArchiveForm::zip, many, UnpackLimits{.max_entries = 20});
  ASSERT_FALSE(entries.ok());
  EXPECT_EQ(entries.error(), "tool_download_failed: 归档条目过多");
}

TEST_F(UnpackTest, DamagedArchivesAnswerTheReadersText) {
  // A stored zip entry with one byte changed fails its CRC check.
  const std::string archive = sandbox / "bad.zip";
  // The entry must be stored, not compressed, so that "MARK" can be found as plain bytes in the
  // archive.
  ASSERT_EQ(testing::write_archive(archive, ArchiveForm::zip_stored,
                                   {{"data.txt", Type::file, std::string(1000, 'a') + "MARK" + std::string(1000, 'b')}}),
            "");
  std::string bytes = yeru::testing::file_content(archive);
  // Replacing "M" by "N" keeps the length, so sizes and offsets in the zip still fit and the
  // checksum is what fails.
  bytes[bytes.find("MARK")] = 'N';
  sandbox.write("bad.zip", bytes);
  const Status crc = unpack_tool_archive(archive, "zip", target());
  ASSERT_FALSE(crc.ok());
  EXPECT_NE(crc.error().find("CRC"), std::string::npos) << crc.error();

  // A tar.gz cut short, and a plain tar presented as tar.gz.
  const std::string tgz = sandbox / "cut.tar.gz";
  ASSERT_EQ(testing::write_archive(tgz, ArchiveForm::tar_gz, {{"big", Type::file, std::string(200000, 'q')}}), "");
  const std::string whole = yeru::testing::file_content(tgz);
  sandbox.write("cut.tar.gz", whole.substr(0, whole.size() / 2));
  EXPECT_FALSE(unpack_tool_archive(tgz, "tar.gz", target()).ok());
  const std::string plain = sandbox / "plain.tar";
  ASSERT_EQ(testing::write_archive(plain, ArchiveForm::tar, {{"x", Type::file, "x"}}), "");
  // The content does not override the stated kind: a readable tar is refused when "tar.gz" was
  // asked for.
  const Status not_gzip = unpack_tool_archive(plain, "tar.gz", target());
  ASSERT_FALSE(not_gzip.ok());
  EXPECT_EQ(not_gzip.error(), "the archive is not gzip-compressed");
}

// Archives made by bsdtar from real files: a FIFO, a link out, a zip link.
TEST_F(UnpackTest, HostileArchivesMadeByBsdtarAreRefused) {
  const std::string source = sandbox.make_dir("source");
  ASSERT_EQ(::mkfifo((source + "/pipe").c_str(), 0644), 0);
  fs::create_symlink("/etc", source + "/etc-link");
  // Running inside `source` makes the stored names relative, "pipe" and "etc-link", while "../"
  // puts the archives in the folder above. The result is true when the command exits with 0.
  const auto bsdtar = [&](const std::string& arguments) {
    return std::system(("cd '" + source + "' && bsdtar " + arguments + " 2>/dev/null").c_str()) == 0;
  };
  ASSERT_TRUE(bsdtar("-czf ../fifo.tar.gz pipe")) << "bsdtar is needed (scripts/install-deps.sh: libarchive-tools)";
  ASSERT_TRUE(bsdtar("-czf ../link.tar.gz etc-link"));
  ASSERT_TRUE(bsdtar("--format zip -cf ../link.zip etc-link"));

  const Status fifo = unpack_tool_archive(sandbox / "fifo.tar.gz", "tar.gz", target());
  // An unexpected success becomes an empty text, so it fails the comparison without `error()`
  // being called on a good status.
  EXPECT_EQ(fifo.ok() ? "" : fifo.error(), "tool_download_failed: 不支持的归档条目 pipe");
  const Status link = unpack_tool_archive(sandbox / "link.tar.gz", "tar.gz", target());
  EXPECT_EQ(link.ok() ? "" : link.error(), tar_escape);
  const Status zip_link = unpack_tool_archive(sandbox / "link.zip", "zip", target());
  EXPECT_EQ(zip_link.ok() ? "" : zip_link.error(), zip_escape);
  // The three archives share one target, so this shows that none of them left anything behind.
  EXPECT_TRUE(inside().empty());
}

// Run bits go to those who can already read the file: 0644 becomes 0755, but 0600 becomes 0700, so
// a private file stays private.
TEST_F(UnpackTest, TheEntryFileGetsItsRunBits) {
  ASSERT_TRUE(unpack(ArchiveForm::zip, {{"tool-1/bin/tool", Type::file, "x", "", 0644},
                                        {"tool-1/lib/private", Type::file, "x", "", 0600}})
                  .ok());
  ASSERT_TRUE(make_entry_executable(target(), "tool-1/bin/tool").ok());
  EXPECT_EQ(mode_of("tool-1/bin/tool"), 0755u);
  ASSERT_TRUE(make_entry_executable(target(), "tool-1/lib/private").ok());
  EXPECT_EQ(mode_of("tool-1/lib/private"), 0700u);
  EXPECT_FALSE(make_entry_executable(target(), "tool-1/bin/missing").ok());
  EXPECT_FALSE(make_entry_executable(target(), "../outside/secret").ok());
  // Never through a link.
  fs::create_symlink(sandbox.path() / "outside", target() / "out");
  EXPECT_FALSE(make_entry_executable(target(), "out/secret").ok());
  // The failed status alone would not show whether the mode had been changed first, so the
  // secret's own run bit is checked.
  EXPECT_EQ(fs::status(sandbox.path() / "outside/secret").permissions() & fs::perms::owner_exec, fs::perms::none);
}

}  // namespace
}  // namespace yeru::tool_runtime
