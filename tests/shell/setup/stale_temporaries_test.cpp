// The start-up sweep reaches the folders that hold the program's records and nothing else.

#include "shell/setup/stale_temporaries.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>

namespace yeru::shell {
namespace {

namespace fs = std::filesystem;

void make_old_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "leftover";
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(StaleTemporaries, StartUpSweepsTheApplicationFolderAndTheCatalogCache) {
  yeru::testing::TempHome home;
  const fs::path app = home.app_data();
  const fs::path removed[] = {app / ".lan-devices.json.tmp-a1B2c3", app / ".window-state.json.tmp-Zz9Yy8",
                              app / "tools" / ".catalog.remote.json.tmp-000aaa"};
  // The web view's data and other folders are not the program's records.
  const fs::path kept[] = {app / "webview" / ".cookies.tmp-a1B2c3", home.data_home() / ".other.json.tmp-a1B2c3"};
  for (const auto& path : removed) make_old_file(path);
  for (const auto& path : kept) make_old_file(path);

  sweep_stale_temporaries(framework::PathResolver("com.yeru.editor"));

  for (const auto& path : removed) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

}  // namespace
}  // namespace yeru::shell
