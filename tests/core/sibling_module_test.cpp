#include "core/sibling_module.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

namespace yeru {
namespace {

std::filesystem::path own_folder() {
  char buffer[PATH_MAX];
  const auto size = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return std::filesystem::path(std::string(buffer, size > 0 ? static_cast<std::size_t>(size) : 0)).parent_path();
}

TEST(SiblingModule, IsLookedUpBesideTheExecutableAndNeverOnTheLibraryPath) {
  const auto path = path_beside_executable("libc.so.6");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, own_folder() / "libc.so.6");
  // libc is on the library path but not beside this test: a bare name must not find it there.
  const auto loaded = load_module_beside_executable("libc.so.6");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find((own_folder() / "libc.so.6").string()), std::string::npos) << loaded.error();
}

TEST(SiblingModule, AMissingEntryPointIsAnErrorNamingIt) {
  void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr);
  const auto missing = module_entry(libc, "yeru_no_such_entry");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the module has no entry point yeru_no_such_entry");
  EXPECT_TRUE(module_entry(libc, "malloc"));
}

}  // namespace
}  // namespace yeru
