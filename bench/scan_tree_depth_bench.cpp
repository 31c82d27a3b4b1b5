// scan_tree (its JSON answer, as the command gives it) over one chain of folders d/d/d/...
// with a note at the bottom, maxDepth above the depth, warm cache; the median of 3 runs per
// depth. The chain is built and removed with *at() calls, one level at a time (paths that
// deep are longer than the system takes in one call).
//   build/bench/scan_tree_depth_bench [LEVELS...]     (default 1000 2000 4000 10000)

#include "core/file_descriptor.hpp"
#include "workspace/tree_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using yeru::FileDescriptor;
namespace fs = std::filesystem;

constexpr int open_folder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool build_chain(const fs::path& root, int levels) {
  FileDescriptor at(::open(root.c_str(), open_folder));
  for (int level = 0; level < levels && at; ++level) {
    if (::mkdirat(at.get(), "d", 0755) != 0) return false;
    at = FileDescriptor(::openat(at.get(), "d", open_folder));
  }
  if (!at) return false;
  const FileDescriptor note(::openat(at.get(), "leaf.md", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  return static_cast<bool>(note);
}

// Down to the bottom, then up through "..", removing each level on the way.
void remove_chain(const fs::path& root) {
  FileDescriptor at(::open(root.c_str(), open_folder));
  int depth = 0;
  while (at) {
    FileDescriptor below(::openat(at.get(), "d", open_folder | O_NOFOLLOW));
    if (!below) break;
    at = std::move(below);
    ++depth;
  }
  if (!at) return;
  ::unlinkat(at.get(), "leaf.md", 0);
  for (; depth > 0; --depth) {
    at = FileDescriptor(::openat(at.get(), "..", open_folder));
    if (!at || ::unlinkat(at.get(), "d", AT_REMOVEDIR) != 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> depths;
  for (int i = 1; i < argc; ++i) depths.push_back(std::atoi(argv[i]));
  if (depths.empty()) depths = {1000, 2000, 4000, 10000};
  std::string pattern = (fs::temp_directory_path() / "yeru-depth-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  for (const int levels : depths) {
    if (!build_chain(root, levels)) {
      std::fprintf(stderr, "could not build a chain of %d levels\n", levels);
      remove_chain(root);
      break;
    }
    const yeru::workspace::ScanOptions options{.max_depth = static_cast<std::uint32_t>(levels) + 1};
    std::vector<double> seconds;
    std::size_t bytes = 0;
    for (int run = 0; run < 3; ++run) {
      const auto started = std::chrono::steady_clock::now();
      const auto answer = yeru::workspace::scan_tree_json(root.string(), options);
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().c_str());
        return 1;
      }
      bytes = answer->size();
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%6d levels: %.3f s (median of 3; %.3f-%.3f), answer %.1f MB\n", levels, seconds[1], seconds[0],
                seconds[2], static_cast<double>(bytes) / 1e6);
    std::fflush(stdout);
    remove_chain(root);
  }
  ::rmdir(root.c_str());
  return 0;
}
