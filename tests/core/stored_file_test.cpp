#include "core/stored_file.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace yeru
