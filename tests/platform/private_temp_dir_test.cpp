// The private temporary folder: where it is made, and what it refuses to trust.

#include "platform/private_temp_dir.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace yeru::platform {
namespace {

using yeru::testing::TempFolder;

// Uses lstat, so a symbolic link reports its own type and mode, not its target's. If the call
// fails, the test is marked failed but carries on with the zeroed mode.
mode_t mode_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

class PrivateTempDir : public ::testing::Test {
 protected:
  // The shared temporary folder is the test's own, so the machine's real one plays no part. Tests
  // copy this base and change the one field they are about.
  TempDirSources sources_without_runtime_dir() const {
    return TempDirSources{.runtime_dir = std::nullopt, .shared_temp = folder.path().string(), .uid = ::getuid()};
  }
  // Has to match the name the code under test builds from the uid: for uid 1000, "yeru-1000"
  // directly inside the shared folder.
  std::string fallback_path() const { return folder / ("yeru-" + std::to_string(::getuid())); }

  TempFolder folder;
};

TEST_F(PrivateTempDir, ChoosesTheRuntimeFolderOnlyWhenItIsUsable) {
  const std::string runtime = folder.make_dir("run");
  const struct {
    const char* what;
    std::optional<std::string> runtime_dir;
    std::string expected;
  } cases[] = {
      {"a runtime folder of the user", runtime, runtime + "/yeru"},
      {"no runtime folder", std::nullopt, fallback_path()},
      {"an empty value", std::string(), fallback_path()},
      {"a relative value", std::string("run"), fallback_path()},
      {"a runtime folder that is not there", folder / "gone", fallback_path()},
  };
  // Only the answered path is compared here. "run" exists and "gone" was never made, which is all
  // that separates the first case from the last.
  for (const auto& c : cases) {
    TempDirSources sources = sources_without_runtime_dir();
    sources.runtime_dir = c.runtime_dir;
    EXPECT_EQ(private_temp_dir_path(sources), c.expected) << c.what;
  }
}

TEST_F(PrivateTempDir, IsCreatedPrivateAndAnsweredAgain) {
  const auto sources = sources_without_runtime_dir();
  // The second pass meets the folder the first one made, so an existing private folder must count
  // as success.
  for (int i = 0; i < 2; ++i) {
    const auto made = ensure_private_temp_dir(sources);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, fallback_path());
  }
  EXPECT_TRUE(S_ISDIR(mode_of(fallback_path())));
  // The mask 07777 takes in setuid, setgid and sticky as well as the nine permission bits, so
  // those must be clear too.
  EXPECT_EQ(mode_of(fallback_path()) & 07777, 0700u);
}

TEST_F(PrivateTempDir, TightensAFolderOfTheUserWithLooserPermissions) {
  ASSERT_EQ(::mkdir(fallback_path().c_str(), 0755), 0);
  // The umask trims the mode given to mkdir but not the one given to chmod, so this really opens
  // the folder to everyone.
  ASSERT_EQ(::chmod(fallback_path().c_str(), 0777), 0);
  ASSERT_TRUE(ensure_private_temp_dir(sources_without_runtime_dir()));
  EXPECT_EQ(mode_of(fallback_path()) & 07777, 0700u);
}

// The front end's scratch folder: private like its parent, made again after the front end
// removed it, and never trusted through a link planted in its place.
TEST_F(PrivateTempDir, TheScratchFolderIsAPrivateFolderOfItsOwnInside) {
  const auto sources = sources_without_runtime_dir();
  const std::string scratch = fallback_path() + "/scratch";
  for (int i = 0; i < 2; ++i) {
    const auto made = ensure_scratch_dir(sources);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, scratch);
    EXPECT_TRUE(S_ISDIR(mode_of(scratch)));
    EXPECT_EQ(mode_of(scratch) & 07777, 0700u);
    EXPECT_EQ(mode_of(fallback_path()) & 07777, 0700u);
    // The next pass then finds the parent present and the scratch folder missing. After the last
    // pass this also frees the name for the link below.
    std::filesystem::remove_all(scratch);
  }
  const std::string elsewhere = folder.make_dir("elsewhere");
  ASSERT_EQ(::symlink(elsewhere.c_str(), scratch.c_str()), 0);
  const auto through_link = ensure_scratch_dir(sources);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), scratch + ": Not a directory (os error 20)");
}

TEST_F(PrivateTempDir, RefusesLinksFilesAndFoldersOfOtherUsers) {
  const std::string elsewhere = folder.make_dir("elsewhere");
  // A mode other than 0700 is needed here, so that tightening the link's target by mistake would
  // show.
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), fallback_path().c_str()), 0);
  auto through_link = ensure_private_temp_dir(sources_without_runtime_dir());
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), fallback_path() + ": Not a directory (os error 20)");  // O_NOFOLLOW with O_DIRECTORY
  EXPECT_EQ(mode_of(elsewhere) & 07777, 0755u) << "the link's target was changed";

  // unlink removes the link itself, not the folder it leads to, and frees the name for a plain
  // file.
  ASSERT_EQ(::unlink(fallback_path().c_str()), 0);
  folder.write("yeru-" + std::to_string(::getuid()), "");
  auto over_file = ensure_private_temp_dir(sources_without_runtime_dir());
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error(), fallback_path() + ": Not a directory (os error 20)");

  // A folder already there that belongs to someone else: seen from a user it does not
  // belong to.
  TempDirSources other_user = sources_without_runtime_dir();
  // Pretending to be the next uid avoids needing a second account: with uid 1000, "yeru-1001" is
  // looked for but belongs to 1000.
  other_user.uid = ::getuid() + 1;
  const std::string squatted = folder / ("yeru-" + std::to_string(other_user.uid));
  // The mode is already 0700, so ownership is the only ground left for refusal.
  ASSERT_EQ(::mkdir(squatted.c_str(), 0700), 0);
  auto foreign = ensure_private_temp_dir(other_user);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), squatted + ": the folder belongs to another user");
}

}  // namespace
}  // namespace yeru::platform
