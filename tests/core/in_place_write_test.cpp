// The in-place note writer: content, identity and mode after a save, the refusals that come
// before any byte is written, a full disk, and saves killed at random moments.

#include "core/in_place_write.hpp"

#include "support/kill_rounds.hpp"
#include "support/small_disk.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

namespace yeru {
namespace {

namespace fs = std::filesystem;
using yeru::testing::TempFolder;
using yeru::testing::DiskKind;
using yeru::testing::file_content;

class InPlaceWrite : public ::testing::Test {
 protected:
  TempFolder temp;
};

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

TEST_F(InPlaceWrite, ReplacesTheContentAndKeepsIdentityLinksAndMode) {
  const struct {
    const char* what;
    std::string old_text;
    std::string new_text;
  } cases[] = {
      {"shrinks", "a longer old text\n", "short\n"},
      {"grows", "old\n", std::string(300000, 'n')},
      {"keeps its length", "0123456789", "abcdefghij"},
      {"is emptied", "old text", ""},
      {"was empty", "", "new text"},
      {"binary bytes with NUL", "old", std::string("\0\xFF\r\n\0", 5)},
  };
  for (const auto& c : cases) {
    const std::string note = temp.write("note.md", c.old_text);
    const std::string hard_link = temp / "hard.md";
    fs::remove(hard_link);
    ASSERT_EQ(::link(note.c_str(), hard_link.c_str()), 0);
    ASSERT_EQ(::chmod(note.c_str(), 0640), 0);
    const struct stat before = status_of(note);

    ASSERT_TRUE(write_in_place(fs::path(note), c.new_text)) << c.what;

    const struct stat after = status_of(note);
    EXPECT_EQ(file_content(note), c.new_text) << c.what;
    EXPECT_EQ(file_content(hard_link), c.new_text) << c.what;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_nlink, 2u) << c.what;
    EXPECT_EQ(after.st_mode & 07777, 0640u) << c.what;
  }
}

TEST_F(InPlaceWrite, CreatesAMissingFileWithTheUmask) {
  const mode_t previous = ::umask(027);
  const std::string note = temp / "new.md";
  const Status written = write_in_place(fs::path(note), "text");
  ::umask(previous);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(file_content(note), "text");
  EXPECT_EQ(status_of(note).st_mode & 07777, 0640u);
}

TEST_F(InPlaceWrite, FollowsOrRefusesALinkAsAsked) {
  const std::string target = temp.write("target.md", "old");
  const std::string link = temp / "link.md";
  fs::create_symlink(target, link);

  // An editor's save through a link updates the note it points to.
  ASSERT_TRUE(write_in_place(fs::path(link), "new", LastLink::follow));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(file_content(target), "new");

  // A peer's write never goes through a link.
  const Status refused = write_in_place(fs::path(link), "other", LastLink::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(file_content(target), "new");
}

TEST_F(InPlaceWrite, WritesFromTheStartWhateverTheDescriptorOffset) {
  const std::string note = temp.write("note.md", "old old old");
  FileDescriptor file(::open(note.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(file);
  ASSERT_EQ(::lseek(file.get(), 7, SEEK_SET), 7);
  ASSERT_TRUE(write_in_place(file, "new"));
  EXPECT_EQ(file_content(note), "new");
  // The offset is the caller's: it is left alone.
  EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 7);

  // In append mode every write would land after the old text: refused, nothing written.
  FileDescriptor appending(::open(note.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(appending);
  const Status refused = write_in_place(appending, "longer new text");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid argument (os error 22)");
  EXPECT_EQ(file_content(note), "new");
}

TEST_F(InPlaceWrite, RefusesWhatIsNotARegularFileBeforeAnyByte) {
  const std::string folder = temp.make_dir("folder.md");
  const std::string fifo = temp / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader is waiting on the FIFO: a writer that opened it would hand it the bytes.
  FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);

  const struct {
    const char* what;
    std::string path;
    std::string error;
  } cases[] = {
      {"a folder", folder, "Is a directory (os error 21)"},
      {"a FIFO with a reader", fifo, "not a regular file"},
      {"a device", "/dev/null", "not a regular file"},
  };
  for (const auto& c : cases) {
    const Status written = write_in_place(fs::path(c.path), "bytes");
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error(), c.error) << c.what;
  }

  // The same through a descriptor someone else opened.
  FileDescriptor writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(writer);
  const Status written = write_in_place(writer, "bytes");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "not a regular file");

  char byte = 0;
  EXPECT_LT(::read(reader.get(), &byte, 1), 1) << "a byte reached the FIFO";
}

// A full disk must refuse a growing save while the old text is still whole. Needs a small
// file system of its own: a tmpfs mounted in a private mount namespace of a child process
// (root only; skipped elsewhere).
TEST_F(InPlaceWrite, AFullDiskFailsBeforeTheOldTextIsTouched) {
  const std::string disk = temp.make_dir("disk");
  const std::string old_text(16 * 1024, 'o');
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    auto finish = [&](const std::string& message) {
      (void)!::write(report[1], message.data(), message.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
      finish("skip");
    }
    const std::string note = disk + "/note.md";
    if (!yeru::testing::put_old_text(note, old_text)) finish("cannot write the old text");
    // Fill what is left of the disk.
    FileDescriptor filler(::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string block(4096, 'f');
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
    const Status written = write_in_place(fs::path(note), std::string(64 * 1024, 'n'));
    if (written) finish("the save succeeded on a full disk");
    if (written.error() != "No space left on device (os error 28)") finish("unexpected error: " + written.error());
    finish(yeru::testing::read_whole_file(note) == old_text ? "ok" : "the old text was touched");
  }
  ::close(report[1]);
  std::string message(256, '\0');
  const ssize_t got = ::read(report[0], message.data(), message.size());
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  message.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  if (message == "skip") GTEST_SKIP() << "no private tmpfs can be mounted here";
  EXPECT_EQ(message, "ok");
}

// A growing save on a disk with too little room fails with the system's text and leaves the
// old note whole, on a file system that reserves blocks ahead (tmpfs) and on one that cannot
// (ext2 answers fallocate with EOPNOTSUPP); with room enough it saves in place.
TEST(InPlaceWriteOnASmallDisk, AGrowingSaveKeepsTheOldNoteWholeOnEveryFileSystem) {
  const std::string old_text = std::string(300 * 1024, 'o') + "end of the old note\n";
  const std::string new_text = std::string(400 * 1024, 'n') + "end of the new note\n";
  const struct {
    const char* what;
    DiskKind kind;
    std::size_t leave_free;  // bytes given back after the disk was filled
    bool fits;
  } cases[] = {
      // no room at all for the growth
      {"tmpfs, full", DiskKind::tmpfs, 0, false},
      {"ext2, full", DiskKind::ext2, 0, false},
      // room for a part of the growth: the save must not stop halfway through
      {"tmpfs, room for a part", DiskKind::tmpfs, 40 * 1024, false},
      {"ext2, room for a part", DiskKind::ext2, 40 * 1024, false},
      // room enough: the note grows in place
      {"tmpfs, room enough", DiskKind::tmpfs, 200 * 1024, true},
      {"ext2, room enough", DiskKind::ext2, 200 * 1024, true},
  };
  for (const auto& c : cases) {
    yeru::testing::SmallDisk disk(c.kind, 2 * 1024 * 1024);
    YERU_REQUIRE_DISK(disk);
    const std::string note = disk / "note.md";
    ASSERT_TRUE(disk.write("note.md", old_text)) << c.what;
    ASSERT_EQ(::link(note.c_str(), (disk / "hard.md").c_str()), 0) << c.what;
    disk.fill(c.leave_free);
    const struct stat before = status_of(note);

    const Status written = write_in_place(fs::path(note), new_text);

    if (c.fits) {
      ASSERT_TRUE(written) << c.what << ": " << written.error();
      EXPECT_EQ(file_content(note), new_text) << c.what;
    } else {
      ASSERT_FALSE(written) << c.what << ": the save succeeded";
      EXPECT_EQ(written.error(), "No space left on device (os error 28)") << c.what;
      const std::string kept = file_content(note);
      EXPECT_EQ(kept.size(), old_text.size()) << c.what;
      EXPECT_TRUE(kept == old_text) << c.what << ": the old note was not kept whole";
    }
    EXPECT_EQ(status_of(note).st_ino, before.st_ino) << c.what;
    EXPECT_EQ(file_content(disk / "hard.md"), file_content(note)) << c.what;
  }
}

// Notes saved while a child process is killed at random moments within the save. Bounded:
// a few dozen rounds of each kind; bench/in_place_kill_bench counts hundreds.
TEST_F(InPlaceWrite, AKilledSaveNeverLeavesTheNoteEmptyOrCutShort) {
  std::mt19937 random(12345);
  const yeru::testing::NoteSaver save = [](const std::string& path, std::string_view bytes) {
    (void)write_in_place(fs::path(path), bytes);
  };
  auto text_of = [](char first, std::size_t size) {
    std::string text;
    while (text.size() < size) text += std::string(1, first) + " line " + std::to_string(text.size()) + "\n";
    text.resize(size);
    return text;
  };
  const struct {
    const char* what;
    std::size_t old_size;
    std::size_t new_size;
    bool whole_or_nothing;  // one write that does not shrink: the old or the new text, nothing else
  } cases[] = {
      {"a large note grows", 1024 * 1024, 2 * 1024 * 1024 - 4096, false},
      {"a large note shrinks", 2 * 1024 * 1024, 1024 * 1024 + 777, false},
      {"a short note grows", 300, 900, true},
      {"a short note keeps its length", 500, 500, true},
      {"a short note shrinks", 900, 200, false},
  };
  const std::string note = temp / "note.md";
  for (const auto& c : cases) {
    const std::string old_text = text_of('o', c.old_size);
    const std::string new_text = text_of('n', c.new_size);
    const auto median = yeru::testing::median_save_time(note, old_text, new_text, save);
    std::uniform_int_distribution<long> delay(0, median.count() * 6 / 5);
    yeru::testing::KillCounts counts;
    for (int round = 0; round < 25; ++round) {
      const auto outcome =
          yeru::testing::kill_round(note, old_text, new_text, save, std::chrono::microseconds(delay(random)));
      counts.add(outcome);
      // Nothing is cut first: short of the whole new text, the note is never shorter than
      // the old one (a kill inside a long write may leave the new text's start over it).
      if (outcome != yeru::testing::KillOutcome::new_text) {
        EXPECT_GE(fs::file_size(note), c.old_size) << c.what << " round " << round;
      }
      if (c.whole_or_nothing) {
        EXPECT_TRUE(outcome == yeru::testing::KillOutcome::old_text || outcome == yeru::testing::KillOutcome::new_text)
            << c.what << " round " << round;
      }
    }
    EXPECT_EQ(counts.empty, 0) << c.what << ": " << counts.text();
    EXPECT_EQ(counts.foreign, 0) << c.what << ": " << counts.text();
  }
}

}  // namespace
}  // namespace yeru
