/*
 * Tests the file layer of the sign-in on a real file system in a temporary home. Finding the path
 * also creates or tightens the private folder, so the tests obtain it first and then write, read
 * and delete through it. A missing file is a successful empty read, while a link or file in the
 * folder's place is an error. The last test kills a writing process at varied moments to show that
 * a reader meets a whole old or new file.
 */
#include "gorun_auth/sign_in_file.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

namespace yeru::gorun_auth {
namespace {

using yeru::testing::file_content;
using yeru::testing::TempHome;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type bits.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(SignInFile, PathIsInAPrivateLicenseFolderMadeEveryTime) {
  TempHome home;
  const framework::PathResolver paths("com.yeru.editor");
  const auto folder = home.app_data() / "license";
  const auto path = auth_file_path(paths);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, folder / "gorun-auth.json");
  EXPECT_EQ(mode_of(folder), 0700u);
  // A folder left with a looser mode is tightened.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_exec);
  ASSERT_TRUE(auth_file_path(paths));
  EXPECT_EQ(mode_of(folder), 0700u);
  // Removed in between: made again.
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(auth_file_path(paths));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(SignInFile, ALinkOrAFileInPlaceOfTheFolderIsRefused) {
  TempHome home;
  const framework::PathResolver paths("com.yeru.editor");
  const auto folder = home.app_data() / "license";
  // The parent has to exist before the link can be put where the license folder belongs.
  std::filesystem::create_directories(home.app_data());
  const auto elsewhere = home.folder().make_dir("elsewhere");
  std::filesystem::create_directory_symlink(elsewhere, folder);
  const auto linked = auth_file_path(paths);
  ASSERT_FALSE(linked);
  // The texts end in Linux error numbers: 40 is ELOOP for the link, and 20 is ENOTDIR for the
  // plain file below.
  EXPECT_EQ(linked.error(), "无法创建授权目录：Too many levels of symbolic links (os error 40)");
  // Removes the link itself, not the folder it points to, and frees the name for the plain file.
  std::filesystem::remove(folder);
  home.folder().write("data/com.yeru.editor/license", "x");
  const auto file = auth_file_path(paths);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "无法创建授权目录：Not a directory (os error 20)");
}

TEST(SignInFile, WrittenWholeWithMode0600AndDeletedOnce) {
  TempHome home;
  const auto path = *auth_file_path(framework::PathResolver("com.yeru.editor"));
  EXPECT_EQ(read_auth_file(path).value(), std::nullopt);
  // A file another program left readable by everyone is replaced by a private one.
  home.folder().write("data/com.yeru.editor/license/gorun-auth.json", "old");
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  ASSERT_TRUE(write_auth_file(path, "new"));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_auth_file(path).value(), "new");
  ASSERT_TRUE(delete_auth_file(path));
  ASSERT_TRUE(delete_auth_file(path));  // a missing file counts as deleted
  EXPECT_EQ(read_auth_file(path).value(), std::nullopt);
  // Only the file itself is in the folder: no temporary file stays behind.
  ASSERT_TRUE(write_auth_file(path, "again"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(SignInFile, KilledDuringASaveLeavesTheOldOrTheNewFileNeverAPart) {
  TempHome home;
  const auto path = *auth_file_path(framework::PathResolver("com.yeru.editor"));
  // Large enough that a write takes several system calls.
  const std::string old_content(256 * 1024, 'o');
  // The two contents differ in letter and in length, so a cut-off or mixed file equals neither.
  const std::string new_content(300 * 1024, 'n');
  ASSERT_TRUE(write_auth_file(path, old_content));
  // The fixed seed gives the same series of delays in every run, though the scheduler still varies
  // where the kill lands.
  std::mt19937 random(7);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child stays in this loop until the signal, so it cannot go on into the parent's checks
    // or start children of its own.
    if (child == 0) {
      // Saves without end, alternating, until killed.
      for (int i = 0;; ++i) (void)write_auth_file(path, i % 2 == 0 ? new_content : old_content);
    }
    // Waits 200 to 3199 microseconds, so that the kills fall at different points of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child has been reaped by now, so nothing writes to the file while it is read.
    const auto content = file_content(path.string());
    EXPECT_TRUE(content == old_content || content == new_content) << "round " << round << ": " << content.size();
  }
}

}  // namespace
}  // namespace yeru::gorun_auth
