#include "core/stored_file.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace yeru {
namespace {

namespace fs = std::filesystem;

class StoredFile : public ::testing::Test {
 protected:
  yeru::testing::TempFolder temp;
  const fs::path& folder = temp.path();
};

TEST_F(StoredFile, WritesAtomicallyWithTheModeAndCreatesFolders) {
  const fs::path file = folder / "a" / "b" / "devices.json";
  ASSERT_TRUE(write_file_atomically(file, "first", 0600));
  ASSERT_TRUE(write_file_atomically(file, "second", 0600));
  EXPECT_EQ(read_regular_file(file).value(), "second");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Only the file itself remains: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(StoredFile, ReplacesALinkInsteadOfWritingThroughIt) {
  const fs::path outside = folder / "outside.txt";
  std::ofstream(outside) << "keep";
  const fs::path file = folder / "devices.json";
  fs::create_symlink(outside, file);
  ASSERT_TRUE(write_file_atomically(file, "new", 0600));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_regular_file(outside).value(), "keep");
  EXPECT_EQ(read_regular_file(file).value(), "new");
}

TEST_F(StoredFile, ReadsOnlyRegularFilesAndNeverBlocksOnAFifo) {
  const fs::path fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_regular_file(fifo));
  EXPECT_FALSE(read_regular_file(folder));
  EXPECT_FALSE(read_regular_file(folder / "missing"));
}

TEST_F(StoredFile, ReadsWithinALimitAndNeverPastIt) {
  const fs::path file = folder / "record.json";
  std::ofstream(file) << "0123456789";
  EXPECT_EQ(read_regular_file(file, 10).value(), "0123456789");
  EXPECT_EQ(read_regular_file(file, 9).error(), file_too_large_text());
  // A sparse file of 1 GiB is refused by its size, unread.
  const fs::path sparse = folder / "sparse";
  std::ofstream(sparse).close();
  fs::resize_file(sparse, std::uintmax_t{1} << 30);
  EXPECT_EQ(read_regular_file(sparse, 1 << 20).error(), file_too_large_text());
  // A file that holds more than its size says (as the kernel's files do) is cut off by the
  // read itself.
  EXPECT_EQ(fs::file_size("/proc/self/maps"), 0u);
  EXPECT_EQ(read_regular_file("/proc/self/maps", 16).error(), file_too_large_text());
  EXPECT_GT(read_regular_file("/proc/self/maps", 1 << 20).value().size(), 16u);
}

TEST_F(StoredFile, AFailedRenameLeavesNoTemporaryFile) {
  const fs::path file = folder / "devices.json";
  ASSERT_TRUE(write_file_atomically(file, "old", 0600));
  // The target is now a folder: the rename fails and the temporary file is removed.
  fs::remove(file);
  fs::create_directory(file);
  fs::create_directory(file / "inside");
  EXPECT_FALSE(write_file_atomically(file, "new", 0600));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Leftovers of saves killed before their rename, beside look-alikes that must stay.
class StaleTemporaries : public StoredFile {
 protected:
  // Sets an entry's (or a link's own) modification time this many seconds back.
  void age(const std::string& name, int seconds) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  std::string make_file(const std::string& name, int seconds_old) {
    std::ofstream(folder / name) << "leftover";
    age(name, seconds_old);
    return name;
  }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
  }

  // Look-alikes that no save and no sweep may remove.
  std::set<std::string> make_keepers() {
    std::set<std::string> kept;
    kept.insert(make_file(".devices.json.tmp-Young1", 5));       // a save in progress elsewhere
    kept.insert(make_file(".devices.json.tmp-Ab12", 600));       // suffix too short
    kept.insert(make_file(".devices.json.tmp-Ab1234x", 600));    // suffix too long
    kept.insert(make_file(".devices.json.tmp-Ab_123", 600));     // not what mkostemp makes
    kept.insert(make_file("devices.json.tmp-Ab1234", 600));      // no leading dot
    kept.insert(make_file("..tmp-Ab1234", 600));                 // no record name
    fs::create_directory(folder / ".devices.json.tmp-Folder");   // a folder
    age(".devices.json.tmp-Folder", 600);
    kept.insert(".devices.json.tmp-Folder");
    EXPECT_EQ(::mkfifo((folder / ".devices.json.tmp-Fifo12").c_str(), 0600), 0);  // a FIFO
    age(".devices.json.tmp-Fifo12", 600);
    kept.insert(".devices.json.tmp-Fifo12");
    std::ofstream(folder / "target") << "kept";                  // a link's target stays...
    kept.insert("target");
    fs::create_symlink(folder / "target", folder / ".devices.json.tmp-Link12");  // ...and so does the link
    age(".devices.json.tmp-Link12", 600);
    kept.insert(".devices.json.tmp-Link12");
    if (::geteuid() == 0) {                                      // another user's file
      kept.insert(make_file(".devices.json.tmp-Other1", 600));
      EXPECT_EQ(::chown((folder / ".devices.json.tmp-Other1").c_str(), 65534, 65534), 0);
    }
    return kept;
  }
};

TEST_F(StaleTemporaries, ASaveRemovesItsOwnRecordsOldLeftoversOnly) {
  std::set<std::string> kept = make_keepers();
  make_file(".devices.json.tmp-aB3dE9", 120);
  make_file(".devices.json.tmp-ZZZZZZ", 3600);
  kept.insert(make_file(".window-state.json.tmp-Qw12er", 600));  // another record's: left to the sweep
  kept.insert("devices.json");

  ASSERT_TRUE(write_file_atomically(folder / "devices.json", "{}", 0600));
  EXPECT_EQ(names(), kept);
  EXPECT_EQ(read_regular_file(folder / "target").value(), "kept");
}

TEST_F(StaleTemporaries, TheSweepRemovesEveryRecordsOldLeftovers) {
  const std::set<std::string> kept = make_keepers();
  make_file(".devices.json.tmp-aB3dE9", 120);
  make_file(".window-state.json.tmp-Qw12er", 600);
  make_file(".a.tmp-000000", 600);

  EXPECT_EQ(remove_stale_temporaries(folder), 3u);
  EXPECT_EQ(names(), kept);
  EXPECT_EQ(remove_stale_temporaries(folder / "missing"), 0u);
}

}  // namespace
}  // namespace yeru
