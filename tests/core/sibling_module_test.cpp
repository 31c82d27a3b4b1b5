#include "core/sibling_module.hpp"

#include "support/temp_folder.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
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
  for (const std::string& path : {text, empty, folder / "missing.so"}) {
    SCOPED_TRACE(path);
    const auto loaded = load_module(path);
    ASSERT_FALSE(loaded);
    void* direct = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_EQ(direct, nullptr);
    EXPECT_EQ(loaded.error(), "cannot load " + path + ": " + ::dlerror());
  }
}


// A module's name that holds no regular file (a FIFO someone put there, a folder, a device, a
// socket) gives at once what a missing module gives: opening a FIFO for reading would wait
// for a writer, holding every later load behind it. Each load has a deadline; one stuck
// past it is let go by opening the FIFO for writing.
TEST(SiblingModule, ANameThatHoldsNoRegularFileIsRefusedAtOnce) {
  yeru::testing::TempFolder folder;
  const std::string fifo = folder / "fifo.so";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = folder / "socket.so";
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string missing = folder / "missing.so";
  struct Case {
    std::string path;
    std::string reason;  // after "cannot load {path}: {path}: cannot open shared object file: "
  };
  const Case cases[] = {
      // nothing there: the loader's own words
      {missing, "No such file or directory"},
      // a FIFO, a folder, a character device, a socket
      {fifo, "not a regular file"},
      {folder.make_dir("folder.so"), "not a regular file"},
      {"/dev/null", "not a regular file"},
      {socket_path, "not a regular file"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path);
    auto answer = std::make_shared<std::promise<std::string>>();
    auto answered = answer->get_future();
    std::thread([answer, path = row.path] {
      const auto loaded = load_module(path);
      answer->set_value(loaded ? "loaded" : loaded.error());
    }).detach();
    if (answered.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the load did not answer within 5 s";
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (answered.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
             std::chrono::steady_clock::now() < until) {
        ::close(::open(row.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      }
      continue;
    }
    EXPECT_EQ(answered.get(), "cannot load " + row.path + ": " + row.path + ": cannot open shared object file: " + row.reason);
  }
  ::close(listening);
}

}  // namespace
}  // namespace yeru
