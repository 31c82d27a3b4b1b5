#include "core/sibling_module.hpp"

#include "support/temp_folder.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where the built module's program headers and loadable segments lie in its file.
struct ModuleLayout {
  std::size_t headers_begin = 0;
  std::size_t headers_end = 0;
  std::vector<std::pair<std::size_t, std::size_t>> loadable;  // [offset, offset + file size)
};

ModuleLayout layout_of(const std::string& bytes) {
  ModuleLayout layout;
  if (bytes.size() < sizeof(ElfW(Ehdr))) return layout;
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(bytes.data());
  layout.headers_begin = header->e_phoff;
  layout.headers_end = header->e_phoff + std::size_t{header->e_phnum} * sizeof(ElfW(Phdr));
  for (int i = 0; i < header->e_phnum; ++i) {
    const auto* segment = reinterpret_cast<const ElfW(Phdr)*>(bytes.data() + header->e_phoff) + i;
    if (segment->p_type == PT_LOAD && segment->p_filesz > 0) {
      layout.loadable.emplace_back(segment->p_offset, segment->p_offset + segment->p_filesz);
    }
  }
  return layout;
}

// A module cut short inside a loadable segment is mapped by the loader all the same, and the
// first touch of a page it lacks ends the process with SIGBUS; the load is refused with a
// reason instead, at every attempt. Each load runs in a child process, so that a crash fails
// the case instead of the whole suite.
TEST(SiblingModuleDeathTest, AModuleCutShortIsRefusedBeforeTheLoaderMapsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string module = file_bytes(YERU_SAMPLE_MODULE);
  const ModuleLayout layout = layout_of(module);
  ASSERT_GE(layout.loadable.size(), 2U) << YERU_SAMPLE_MODULE;
  const auto middle = [](std::pair<std::size_t, std::size_t> range) { return (range.first + range.second) / 2; };
  struct Case {
    const char* name;
    std::size_t keep;   // bytes of the built module kept
    const char* error;  // a part of the error, or nullptr: it loads
  };
  const Case cases[] = {
      // the whole module
      {"whole", module.size(), nullptr},
      // cut in the middle of the last loadable segment (data the loader relocates)
      {"last-segment", middle(layout.loadable.back()), "a loadable segment ends at byte"},
      // cut in the middle of the first loadable segment (the symbol tables)
      {"first-segment", middle(layout.loadable.front()), "a loadable segment ends at byte"},
      // one byte missing at the end of the last loadable segment
      {"last-byte", layout.loadable.back().second - 1, "a loadable segment ends at byte"},
      // cut inside the program headers themselves
      {"headers", (layout.headers_begin + layout.headers_end) / 2, "its program headers end at byte"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    yeru::testing::TempFolder folder;
    const std::string path = folder.write("module.so", std::string_view(module).substr(0, row.keep));
    const auto load_twice = [&] {
      for (int attempt = 0; attempt < 2; ++attempt) {
        const auto loaded = load_module(path);
        if (loaded) {
          std::fprintf(stderr, "loaded\n");
          std::exit(row.error == nullptr ? 0 : 1);
        }
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
        if (row.error == nullptr || loaded.error().find(row.error) == std::string::npos ||
            !loaded.error().starts_with("cannot load " + path + ": " + path + ": the file is cut short: it has " +
                                        std::to_string(row.keep) + " bytes")) {
          std::exit(1);
        }
      }
      std::exit(0);
    };
    EXPECT_EXIT(load_twice(), ::testing::ExitedWithCode(0), "");
  }
}

// Files the check has nothing to say about keep the loader's own reason.
TEST(SiblingModule, FilesThatAreNoModuleKeepTheLoadersReason) {
  yeru::testing::TempFolder folder;
  const std::string text = folder.write("text.so", "not a module\n");
  const std::string empty = folder.write("empty.so", "");
  for (const std::string& path : {text, empty, folder / "missing.so", folder.make_dir("folder.so")}) {
    SCOPED_TRACE(path);
    const auto loaded = load_module(path);
    ASSERT_FALSE(loaded);
    void* direct = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_EQ(direct, nullptr);
    EXPECT_EQ(loaded.error(), "cannot load " + path + ": " + ::dlerror());
  }
}

}  // namespace
}  // namespace yeru
