// The synchronous file commands, called as the dispatcher calls them, on small files the
// tests make.

#include "core/file_descriptor.hpp"
#include "platform/private_temp_dir.hpp"
#include "workspace/file_access.hpp"
#include "workspace/file_commands.hpp"

#include "support/command_harness.hpp"
#include "support/small_disk.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yeru::workspace {
namespace {

using yeru::testing::CommandHarness;
using yeru::testing::TempFolder;
using yeru::testing::file_content;

// U+FEFF as UTF-8. The commands treat a mark as part of the text, so expected answers and file
// contents below spell it out.
const std::string bom = "\xEF\xBB\xBF";
// The explicit length of 8 keeps the NUL and the "b" after it; built from the bare literal, the
// string would end at "/tmp/a" and the NUL cases would test an ordinary path.
const std::string nul_path("/tmp/a\0b", 8);

Json path_args(const std::string& path) { return Json{{"path", path}}; }

class FileCommands : public ::testing::Test {
 protected:
  // Its `call` gives the answer as one string, "ok " and the JSON value or "err " and the message;
  // `ok_json` gives the value of a successful answer, and `answer` the variant itself, needed
  // where bytes come back.
  CommandHarness harness;
  TempFolder folder;
};

TEST_F(FileCommands, ReadTextFileAnswersUtf8TextOrThePathAndTheReason) {
  const std::string fifo = folder / "pipe.md";
  // No writer ever opens this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The initialisers create the files while the table is built, so everything is on disk before
  // the loop makes its first call.
  const struct {
    const char* what;
    std::string path;
    std::string answer;
  } cases[] = {
      {"a mark stays as U+FEFF", folder.write("bom.md", bom + "# title"), "ok \"" + bom + "# title\""},
      {"an empty file", folder.write("empty.md", ""), "ok \"\""},
      {"GBK is not UTF-8", folder.write("gbk.md", "\xC4\xE3"), "err " + (folder / "gbk.md") + ": stream did not contain valid UTF-8"},
      {"a missing file", folder / "none.md", "err " + (folder / "none.md") + ": No such file or directory (os error 2)"},
      {"a folder", folder.make_dir("sub"), "err " + (folder / "sub") + ": Is a directory (os error 21)"},
      {"a FIFO is not read (and does not block)", fifo, "err " + fifo + ": not a regular file"},
      {"a path with NUL is refused", nul_path, "err " + nul_path + ": path contains a NUL character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness.call(&read_text_file_command, "read_text_file", path_args(c.path)), c.answer) << c.what;
  }
  // With the wrong key there is no path to name, so this message names the argument and the
  // command instead of starting with a path.
  EXPECT_EQ(harness.call(&read_text_file_command, "read_text_file", Json{{"file", "x"}}),
            "err invalid argument `path` for command `read_text_file`: missing required key");
}

// The bytes C4 E3, refused by read_text_file as invalid UTF-8, are decoded here, and the answer
// says which encoding was used. An empty file counts as UTF-8.
TEST_F(FileCommands, ReadDocumentDecodesAndLabels) {
  const struct {
    const char* what;
    std::string bytes;
    Json answer;
  } cases[] = {
      {"GBK", "\xC4\xE3\xBA\xC3", Json{{"text", "\xE4\xBD\xA0\xE5\xA5\xBD"}, {"encoding", "GBK"}}},
      {"a UTF-16LE mark alone", "\xFF\xFE", Json{{"text", bom}, {"encoding", "UTF-16LE"}}},
      {"an empty file", "", Json{{"text", ""}, {"encoding", "UTF-8"}}},
      {"UTF-8", "caf\xC3\xA9", Json{{"text", "caf\xC3\xA9"}, {"encoding", "UTF-8"}}},
  };
  for (const auto& c : cases) {
    const std::string path = folder.write("doc.txt", c.bytes);
    EXPECT_EQ(harness.ok_json(&read_document_command, "read_document", path_args(path)), c.answer) << c.what;
  }
  // Failures keep the form of read_text_file: the path, a colon and the system's reason.
  EXPECT_EQ(harness.call(&read_document_command, "read_document", path_args(folder / "none.md")),
            "err " + (folder / "none.md") + ": No such file or directory (os error 2)");
}

// Whole reads end whatever the file does: a note may be a link to a file of /proc that
// reports no size and never ends, or a file larger than any note, and either is refused
// with "File too large" rather than read until memory runs out. Files of /proc that do end
// (and report 0 bytes too) still read. A text is capped as it is sent.
TEST_F(FileCommands, WholeReadsAreBoundedByTheReportedSizeAndACap) {
  const std::string endless = folder / "endless.md";
  // The expected refusal names this link, as the caller asked for it, and not the /proc file
  // behind it.
  ASSERT_EQ(::symlink("/proc/self/pagemap", endless.c_str()), 0);
  const std::string oversized = folder / "oversized.md";
  {
    // Sparse: the size is reported, no block is written.
    const FileDescriptor file(::open(oversized.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file);
    // One byte over the cap is the smallest size above it. ftruncate extends the empty file with a
    // hole that would read as zeros.
    ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(workspace_file_cap) + 1), 0);
  }
  const std::string status = folder / "status.md";
  ASSERT_EQ(::symlink("/proc/self/status", status.c_str()), 0);
  // 50 << 20 is 52,428,800 bytes. The number must fit under workspace_file_cap as it is but exceed
  // it at six bytes per NUL, so a change of the cap has to keep both true.
  constexpr std::size_t nul_bytes = std::size_t{50} << 20;
  const std::string nul_note = folder / "zeros.md";
  // Extending the empty note leaves a hole, which reads as NULs without 50 MiB being written.
  ASSERT_EQ(::truncate(folder.write("zeros.md", "").c_str(), static_cast<off_t>(nul_bytes)), 0);
  // Pairs a handler with its command name, so the same files go through all three reading
  // commands.
  struct Command {
    const char* name;
    framework::CommandResult (*handler)(framework::CommandCall&);
  };
  for (const Command& command : {Command{"read_text_file", &read_text_file_command},
                                 Command{"read_document", &read_document_command},
                                 Command{"read_file_bytes", &read_file_bytes_command}}) {
    for (const std::string& refused : {endless, oversized}) {
      EXPECT_EQ(harness.call(command.handler, command.name, path_args(refused)),
                "err " + refused + ": File too large (os error 27)")
          << command.name;
    }
    // 50 MiB of NULs is under the cap as read, but a text answer sends each as "\u0000": 300
    // MiB, past it. As bytes it is sent as it is.
    const Answer zeros = harness.answer(command.handler, command.name, path_args(nul_note));
    // The kind of answer picks the check: bytes must arrive in full length, while a text answer
    // must be the refusal.
    if (const auto* bytes = std::get_if<BytesAnswer>(&zeros)) {
      EXPECT_EQ(bytes->bytes.size(), nul_bytes);
    } else {
      // (cut short: were it answered, its 300 MiB would fill the log)
      EXPECT_EQ(yeru::testing::describe(zeros).substr(0, 200), "err " + nul_note + ": File too large (os error 27)")
          << command.name;
    }
    // Reports 0 bytes, ends after a page or two.
    const Answer read = harness.answer(command.handler, command.name, path_args(status));
    const auto* bytes = std::get_if<BytesAnswer>(&read);
    // Brings both kinds of answer to one string: raw bytes are copied, any other answer is
    // described as text. Either way the "Name:" field of the status file must appear in it.
    const std::string content = bytes != nullptr ? std::string(bytes->bytes.begin(), bytes->bytes.end())
                                                 : yeru::testing::describe(read);
    EXPECT_NE(content.find("Name:"), std::string::npos) << command.name << ": " << content.substr(0, 100);
  }
}

TEST_F(FileCommands, WriteTextFileCreatesParentsAndWritesInPlace) {
  // New file in new folders.
  const std::string nested = folder / "a/b/c.md";
  // Neither a nor a/b exists yet, and the command makes both. The mark is written as given,
  // neither dropped nor doubled.
  EXPECT_EQ(harness.call(&write_text_file_command, "write_text_file", Json{{"path", nested}, {"text", bom + "x"}}), "ok null");
  EXPECT_EQ(file_content(nested), bom + "x");

  // An existing note keeps its identity and its hard links.
  const std::string note = folder.write("note.md", "old text that is longer");
  const std::string link = folder / "link.md";
  // A save through a temporary file and a rename would give note.md a new inode and leave the old
  // text under link.md. The inode comparison and the read through the link both catch that.
  ASSERT_EQ(::link(note.c_str(), link.c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(note.c_str(), &before), 0);
  EXPECT_EQ(harness.call(&write_text_file_command, "write_text_file", Json{{"path", note}, {"text", "new"}}), "ok null");
  struct stat after {};
  ASSERT_EQ(::stat(note.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(file_content(link), "new");

  // A parent that cannot be made: the write's own error is answered.
  const std::string blocked = folder.write("file", "") + "/child.md";
  EXPECT_EQ(harness.call(&write_text_file_command, "write_text_file", Json{{"path", blocked}, {"text", "x"}}),
            "err " + blocked + ": Not a directory (os error 20)");

  // A FIFO without a reader is refused at once instead of waiting for one.
  const std::string fifo = folder / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(harness.call(&write_text_file_command, "write_text_file", Json{{"path", fifo}, {"text", "x"}}),
            "err " + fifo + ": not a regular file");

  // A missing text is an error and not a request to empty the note.
  EXPECT_EQ(harness.call(&write_text_file_command, "write_text_file", Json{{"path", note}}),
            "err invalid argument `text` for command `write_text_file`: missing required key");
}

TEST_F(FileCommands, BytesTravelBothWaysWithoutParentsBeingMade) {
  const std::string path = folder / "image.png";
  // Values that text handling tends to damage: 0 ends a C string, 255 never occurs in UTF-8, and
  // 10 and 13 are line ends that a translation could change.
  EXPECT_EQ(harness.call(&write_file_bytes_command, "write_file_bytes", Json{{"path", path}, {"bytes", {0, 255, 10, 13}}}),
            "ok null");
  const Answer read = harness.answer(&read_file_bytes_command, "read_file_bytes", path_args(path));
  // Must stop the test on failure, since std::get on the wrong alternative throws.
  ASSERT_TRUE(std::holds_alternative<BytesAnswer>(read)) << yeru::testing::describe(read);
  EXPECT_EQ(std::get<BytesAnswer>(read).bytes, (Bytes{0, 255, 10, 13}));

  // Unlike write_text_file, the bytes command makes no parent folder, so the missing one is
  // reported as error 2.
  const std::string orphan = folder / "missing/image.png";
  EXPECT_EQ(harness.call(&write_file_bytes_command, "write_file_bytes", Json{{"path", orphan}, {"bytes", {1}}}),
            "err " + orphan + ": No such file or directory (os error 2)");
  // Elements count from 0, so the 256 at fault is element 1. One value outside 0 to 255 refuses
  // the whole call.
  EXPECT_EQ(harness.call(&write_file_bytes_command, "write_file_bytes", Json{{"path", path}, {"bytes", {1, 256}}}),
            "err invalid argument `bytes` for command `write_file_bytes`: element 1: invalid value: integer `256`, "
            "expected u8");
  EXPECT_EQ(harness.call(&read_file_bytes_command, "read_file_bytes", path_args(orphan)),
            "err " + orphan + ": No such file or directory (os error 2)");
}

// Both writing commands save in place: no old tail after a shorter save, and anything but a
// regular file (or a link to one) refused with the path.
TEST_F(FileCommands, WritesReplaceTheWholeNoteAndRefuseWhatIsNoFile) {
  const std::string note = folder.write("note.md", "a much longer old text");
  const std::string link = folder / "link.md";
  std::filesystem::create_symlink(note, link);
  // 104 and 105 are "hi", replacing 22 bytes; the exact comparison fails if any of the old text is
  // left after them.
  EXPECT_EQ(harness.call(&write_file_bytes_command, "write_file_bytes", Json{{"path", note}, {"bytes", {104, 105}}}),
            "ok null");
  EXPECT_EQ(file_content(note), "hi");
  // Writing through the link must change its target and leave the link in place. Renaming a new
  // file over the link would turn it into a regular file and leave note.md with its old text.
  EXPECT_EQ(harness.call(&write_text_file_command, "write_text_file", Json{{"path", link}, {"text", "through"}}), "ok null");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(file_content(note), "through");

  const std::string sub = folder.make_dir("sub.md");
  // The folder gets the system's own error, the device the command's. /dev/null accepts any write,
  // so only a check of the file type can refuse it.
  const struct {
    const char* what;
    std::string path;
    std::string answer;
  } refused[] = {
      {"a folder", sub, "err " + sub + ": Is a directory (os error 21)"},
      {"a device", "/dev/null", "err /dev/null: not a regular file"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(harness.call(&write_text_file_command, "write_text_file", Json{{"path", c.path}, {"text", "x"}}), c.answer)
        << c.what;
    EXPECT_EQ(harness.call(&write_file_bytes_command, "write_file_bytes", Json{{"path", c.path}, {"bytes", {1}}}), c.answer)
        << c.what;
  }
}

// Both writing commands, growing a note on a full ext2 disk (no block reservation there):
// the system's text with the path, and the old note whole.
TEST_F(FileCommands, AGrowingWriteOnAFullDiskKeepsTheOldNote) {
  // The note grows from 307,204 to 409,604 bytes. The 100 KiB of growth is what the full disk
  // cannot hold.
  const std::string old_text = std::string(300 * 1024, 'o') + "end\n";
  const std::string new_text = std::string(400 * 1024, 'n') + "end\n";
  Json new_bytes = Json::array();
  // The cast keeps each element in the 0 to 255 range the command accepts, even where char is
  // signed.
  for (const char c : new_text) new_bytes.push_back(static_cast<unsigned char>(c));
  const struct {
    const char* command;
    CommandHarness::Handler handler;
    Json args;  // without the path
  } cases[] = {
      {"write_text_file", &write_text_file_command, Json{{"text", new_text}}},
      {"write_file_bytes", &write_file_bytes_command, Json{{"bytes", new_bytes}}},
  };
  for (const auto& c : cases) {
    // Each command gets its own disk, so the second does not start from what the first left
    // behind.
    yeru::testing::SmallDisk disk(yeru::testing::DiskKind::ext2, 2 * 1024 * 1024);
    YERU_REQUIRE_DISK(disk);
    ASSERT_TRUE(disk.write("note.md", old_text));
    // Filling comes after the note is written: the old text needs its blocks first, and only the
    // growth should find no space.
    disk.fill();
    // Copied because the table is const and the path is known only once this round's disk exists.
    Json args = c.args;
    args["path"] = disk / "note.md";
    EXPECT_EQ(harness.call(c.handler, c.command, args),
              "err " + (disk / "note.md") + ": No space left on device (os error 28)")
        << c.command;
    // Compares inside EXPECT_TRUE so that a failure does not print two texts of 300 KiB and more.
    EXPECT_TRUE(file_content(disk / "note.md") == old_text) << c.command << ": the old note was not kept whole";
    // Only the note may be listed: a failed save leaves no helper file beside it.
    EXPECT_EQ(disk.names(), std::vector<std::string>{"note.md"}) << c.command;
  }
}

TEST_F(FileCommands, StatFileFollowsLinksAndAnswersNullOnFailure) {
  const std::string file = folder.write("a.md", "12345");
  // UTIME_OMIT leaves the access time alone. The modification time is answered in whole
  // milliseconds: 1,700,000,000 s and 123,456,789 ns give 1700000000123, the last 456,789 ns being
  // dropped.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(harness.ok_json(&stat_file_command, "stat_file", path_args(file)),
            Json::parse(R"({"mtime":1700000000123,"size":5,"is_dir":false})"));

  const std::string old = folder.write("old.md", "");
  // One day before 1970 would be -86,400,000 ms; the command answers 0, so times before the epoch
  // are never negative.
  const timespec before_1970[2] = {{0, UTIME_OMIT}, {-86'400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), before_1970, 0), 0);
  EXPECT_EQ(harness.ok_json(&stat_file_command, "stat_file", path_args(old))["mtime"], 0);

  const std::string sub = folder.make_dir("sub");
  const std::string link = folder / "link";
  ASSERT_EQ(::symlink(sub.c_str(), link.c_str()), 0);
  // The link itself is no folder, so true shows that its target was examined.
  EXPECT_EQ(harness.ok_json(&stat_file_command, "stat_file", path_args(link))["is_dir"], true);
  // Failure is null here and not an error, and a path with NUL, which the reading commands refuse
  // with a message, gets the same null.
  EXPECT_EQ(harness.call(&stat_file_command, "stat_file", path_args(folder / "none")), "ok null");
  EXPECT_EQ(harness.call(&stat_file_command, "stat_file", path_args(nul_path)), "ok null");
}

TEST_F(FileCommands, MakeDirCreatesAncestorsAndRefusesAFile) {
  const std::string file = folder.write("file", "");
  // The rows run in order and the second relies on the first: x/y exists because x/y/z was made. A
  // regular file gives error 17 as the last part of the path and error 20 when something is asked
  // for below it.
  const struct {
    const char* what;
    std::string path;
    std::string answer;
  } cases[] = {
      {"new nested folders", folder / "x/y/z", "ok null"},
      {"an existing folder", folder / "x/y", "ok null"},
      {"a trailing slash", folder / "t/u/", "ok null"},
      {"a file at the path", file, "err " + file + ": File exists (os error 17)"},
      {"a file on the way", file + "/sub", "err " + file + "/sub: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness.call(&make_dir_command, "make_dir", path_args(c.path)), c.answer) << c.what;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder / "x/y/z"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "t/u"));
}

TEST_F(FileCommands, RenamePathReplacesATargetAndNamesBothPathsOnFailure) {
  const std::string from = folder.write("from.md", "new");
  const std::string to = folder.write("to.md", "old");
  EXPECT_EQ(harness.call(&rename_path_command, "rename_path", Json{{"from", from}, {"to", to}}), "ok null");
  EXPECT_EQ(file_content(to), "new");
  EXPECT_FALSE(std::filesystem::exists(from));
  // The same call again, now failing because the first one moved the source away. Error 2 alone
  // would not tell which path was at fault, so the message carries both.
  EXPECT_EQ(harness.call(&rename_path_command, "rename_path", Json{{"from", from}, {"to", to}}),
            "err " + from + " -> " + to + ": No such file or directory (os error 2)");
  EXPECT_EQ(harness.call(&rename_path_command, "rename_path", Json{{"to", to}}),
            "err invalid argument `from` for command `rename_path`: missing required key");
}

TEST_F(FileCommands, RemovePathTakesFoldersWholeAndLinksAsLinks) {
  // A folder outside the one removed, reached from inside it and through links.
  const std::string outside = folder.make_dir("outside");
  folder.write("outside/keep.md", "keep");
  folder.write("doomed/a/b.md", "x");
  // Removing doomed must delete this link without descending into it; following it would take
  // keep.md along.
  ASSERT_EQ(::symlink(outside.c_str(), (folder / "doomed/a/link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (folder / "link-to-outside").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (folder / "second-link").c_str()), 0);

  // `gone` is the name without a trailing slash. With the slash, the system would resolve the
  // link, and the later check would look at the outside folder, which still exists.
  const struct {
    const char* what;
    std::string path;
    std::string gone;
  } removed[] = {
      {"a folder with a link inside", folder / "doomed", folder / "doomed"},
      {"a link to a folder", folder / "link-to-outside", folder / "link-to-outside"},
      {"a link to a folder, with a trailing slash", folder / "second-link/", folder / "second-link"},
      {"a file", folder.write("file.md", ""), folder / "file.md"},
  };
  for (const auto& c : removed) {
    EXPECT_EQ(harness.call(&remove_path_command, "remove_path", path_args(c.path)), "ok null") << c.what;
    // symlink_status does not follow links, so this asks whether the name itself is gone; a plain
    // exists would also be false for a link left dangling.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(c.gone))) << c.what;
  }
  // Checked after all removals, since three of the four rows could have reached this file through
  // a link.
  EXPECT_EQ(file_content(outside + "/keep.md"), "keep");
  EXPECT_EQ(harness.call(&remove_path_command, "remove_path", path_args(folder / "none")),
            "err " + (folder / "none") + ": No such file or directory (os error 2)");
}

// A link whose target cannot be reached is still a link that can go: the link is removed,
// and whatever its target names is left alone.
TEST_F(FileCommands, RemovePathTakesALinkThatLeadsNowhere) {
  const std::string file = folder.write("file.md", "keep");
  const struct {
    const char* what;
    std::string link;
    std::string target;
  } cases[] = {
      // its target is missing
      {"a dangling link", folder / "dangling", folder / "missing.md"},
      // its target names a file as a folder
      {"a link through a file", folder / "through", file + "/inside.md"},
      // it points at itself
      {"a link to itself", folder / "self", folder / "self"},
      // two links point at each other
      {"a link loop", folder / "loop-a", folder / "loop-b"},
  };
  // Only loop-b is made ahead. The last row makes loop-a, which points back at it and closes the
  // loop.
  ASSERT_EQ(::symlink((folder / "loop-a").c_str(), (folder / "loop-b").c_str()), 0);
  for (const auto& c : cases) {
    // symlink stores the target without looking at it, which is why links to missing files and to
    // themselves can be made.
    ASSERT_EQ(::symlink(c.target.c_str(), c.link.c_str()), 0) << c.what;
    EXPECT_EQ(harness.call(&remove_path_command, "remove_path", path_args(c.link)), "ok null") << c.what;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(c.link))) << c.what;
  }
  // The dangling link named with a trailing slash, as a link to a folder may be.
  ASSERT_EQ(::symlink((folder / "missing").c_str(), (folder / "slashed").c_str()), 0);
  EXPECT_EQ(harness.call(&remove_path_command, "remove_path", path_args(folder / "slashed/")), "ok null");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "slashed")));

  EXPECT_EQ(file_content(file), "keep");
  // Removing loop-a leaves its partner: the target of a removed link is untouched even when it is
  // a link too.
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "loop-b"));
  // A link loop on the way to the path, not at its end, is never removed in its place.
  ASSERT_EQ(::symlink((folder / "ring-b").c_str(), (folder / "ring-a").c_str()), 0);
  ASSERT_EQ(::symlink((folder / "ring-a").c_str(), (folder / "ring-b").c_str()), 0);
  // The path ends in x, and the lookup fails earlier, while resolving ring-a. The same error 40
  // thus leads to removal when the link is the path itself and to a refusal when it lies on the
  // way.
  EXPECT_EQ(harness.call(&remove_path_command, "remove_path", path_args(folder / "ring-a/x")),
            "err " + (folder / "ring-a/x") + ": Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "ring-a"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "ring-b"));
}

TEST_F(FileCommands, CanonicalizePathResolvesLinksAndDots) {
  const std::string real = folder.make_dir("real");
  ASSERT_EQ(::symlink(real.c_str(), (folder / "alias").c_str()), 0);
  // The temporary folder may itself be reached through a link, so the expected path starts from
  // its canonical form.
  const std::string canonical = std::filesystem::canonical(folder.path()).string() + "/real";
  // alias leads to real, ".." goes from there up to the test folder, "real" comes back down and
  // "." changes nothing.
  EXPECT_EQ(harness.call(&canonicalize_path_command, "canonicalize_path", path_args(folder / "alias/../real/.")),
            "ok \"" + canonical + "\"");
  EXPECT_EQ(harness.call(&canonicalize_path_command, "canonicalize_path", path_args(folder / "alias")),
            "ok \"" + canonical + "\"");
  // The path has to exist; a missing one is an error, not a path tidied as text.
  EXPECT_EQ(harness.call(&canonicalize_path_command, "canonicalize_path", path_args(folder / "none")),
            "err " + (folder / "none") + ": No such file or directory (os error 2)");
}

TEST_F(FileCommands, PathPresenceSaysExistsMissingOrUnknown) {
  const std::string file = folder.write("a.md", "");
  // "missing" is kept for paths that surely have nothing there, including those below a regular
  // file. Any other failure is "unknown": a name of 300 bytes exceeds the usual Linux limit of
  // 255, so the lookup fails without settling the question.
  const struct {
    const char* what;
    std::string path;
    std::string word;
  } cases[] = {
      {"a file", file, "exists"},
      {"a folder", folder.path().string(), "exists"},
      {"a missing file", folder / "none.md", "missing"},
      {"a missing parent", folder / "none/a.md", "missing"},
      {"below a file", file + "/x", "missing"},
      {"a NUL in the path", nul_path, "unknown"},
      {"a name longer than the system allows", folder / std::string(300, 'n'), "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness.call(&path_presence_command, "path_presence", path_args(c.path)), "ok \"" + c.word + "\"") << c.what;
  }
}

TEST_F(FileCommands, PathPresenceOfAnUnsearchableFolderIsUnknown) {
  // Root passes permission checks on folders, so the file would be found and the answer would be
  // "exists".
  if (::geteuid() == 0) GTEST_SKIP() << "root searches every folder";
  const std::string locked = folder.make_dir("locked");
  folder.write("locked/a.md", "");
  // Comes after the file is written, as nothing can be created in a folder of mode 0. Without
  // search permission the lookup is denied, and though the file is there, the command may claim
  // neither "exists" nor "missing".
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  EXPECT_EQ(harness.call(&path_presence_command, "path_presence", path_args(locked + "/a.md")), "ok \"unknown\"");
}

TEST_F(FileCommands, FileIdentityFollowsTheFileAcrossNamesAndWrites) {
  const std::string note = folder.write("note.md", "x");
  const std::string hard_link = folder / "hard.md";
  ASSERT_EQ(::link(note.c_str(), hard_link.c_str()), 0);
  const Json identity = harness.ok_json(&file_identity_command, "file_identity", path_args(note));
  ASSERT_TRUE(identity.is_string());
  struct stat status {};
  ASSERT_EQ(::stat(note.c_str(), &status), 0);
  // Device and inode number make the identity: device 2049 and inode 131 would give
  // "vol:2049:131". Both are needed, since inode numbers repeat across file systems.
  EXPECT_EQ(identity, "vol:" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino));
  // Both names share one inode, so they are one file to the caller.
  EXPECT_EQ(harness.ok_json(&file_identity_command, "file_identity", path_args(hard_link)), identity);

  // Depends on write_text_file saving in place; a save that replaced the file would change the
  // inode and with it the identity checked after the rename.
  EXPECT_EQ(harness.call(&write_text_file_command, "write_text_file", Json{{"path", note}, {"text", "y"}}), "ok null");
  const std::string renamed = folder / "renamed.md";
  ASSERT_EQ(::rename(note.c_str(), renamed.c_str()), 0);
  EXPECT_EQ(harness.ok_json(&file_identity_command, "file_identity", path_args(renamed)), identity);

  EXPECT_TRUE(harness.ok_json(&file_identity_command, "file_identity", path_args(folder.path().string())).is_string());
  // The old name is gone after the rename, and a path without a file answers null, not an error.
  EXPECT_EQ(harness.call(&file_identity_command, "file_identity", path_args(note)), "ok null");
}

TEST_F(FileCommands, TempFileDirAnswersTheFrontEndsOwnFolderInThePrivateOneEachTime) {
  const std::string expected = platform::private_temp_dir_path(platform::current_temp_dir_sources()) + "/scratch";
  // The second call finds the folder already there and must give the same answer as the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(harness.call(&temp_file_dir_command, "temp_file_dir"), "ok \"" + expected + "\"");
  }
  struct stat status {};
  // lstat does not follow links, so a link to a folder at this path would fail the check below.
  ASSERT_EQ(::lstat(expected.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // The mask drops the file type bits. What remains must be exactly 0700: full access for the
  // owner and none for group or others.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace yeru::workspace
