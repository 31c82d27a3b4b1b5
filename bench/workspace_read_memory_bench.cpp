// Peak memory of the workspace's whole-file reads, measured as the growth of the process's
// peak resident set (VmHWM, reset through /proc/self/clear_refs before each run):
//   workspace_read_memory_bench read_text_many [FILES] [MIB]
//       read_text_many of FILES notes of MIB MiB of text each (default 16 x 64), through the
//       command and its blocking pool, the answer kept as the bridge keeps it; prints the
//       bytes answered, the peak growth and their ratio
//   workspace_read_memory_bench read_text_many_nul [FILES] [MIB]
//       the same over FILES sparse notes of MIB MiB of NULs each (default 5 x 40), each sent as
//       six bytes ("\u0000"): the answer's bound counts them as sent
//   workspace_read_memory_bench search_endless
//       scan_workspace_text's search over 200 small notes and one note that is a link to
//       /proc/self/pagemap (reports 0 bytes, never ends)
//   workspace_read_memory_bench search_large [FILES] [MIB]
//       the search over FILES sparse notes of MIB MiB each (default 8 x 256)
// The bench limits its own address space to 8 GiB, so that a read that never ends fails
// here instead of taking the machine's memory.

#include "framework/command_call.hpp"
#include "framework/headless/headless_backend.hpp"
#include "workspace/listing_commands.hpp"
#include "workspace/search/text_search.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace yeru;
using namespace yeru::framework;
namespace fs = std::filesystem;

constexpr std::size_t mib = std::size_t{1} << 20;

// "VmHWM" or "VmRSS" of this process, in bytes.
std::size_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
  }
  return 0;
}

// Starts a measurement: the peak is reset to the current resident set, which is answered.
std::size_t reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_bytes("VmRSS");
}

double as_mib(std::size_t bytes) { return static_cast<double>(bytes) / static_cast<double>(mib); }

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "yeru-read-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// A note of `bytes` bytes of plain text (nothing to escape in JSON).
void write_text_note(const fs::path& file, std::size_t bytes) {
  std::string line = "the quick brown fox jumps over the lazy dog, note text for the bench\n";
  std::ofstream out(file, std::ios::binary);
  for (std::size_t written = 0; written < bytes; written += line.size()) {
    out.write(line.data(), static_cast<std::streamsize>(std::min(line.size(), bytes - written)));
  }
}

// A sparse note of `bytes` NULs: zeros are valid UTF-8, and nothing is written to disk.
void write_sparse_note(const fs::path& file, std::size_t bytes) {
  std::ofstream(file).close();
  fs::resize_file(file, bytes);
}

int read_text_many_bench(std::size_t files, std::size_t size_mib, void (*write_note)(const fs::path&, std::size_t)) {
  Folder folder;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < files; ++i) {
    paths.push_back((folder.path / ("note-" + std::to_string(i) + ".md")).string());
    write_note(paths.back(), size_mib * mib);
  }
  auto backend = HeadlessBackend::create();
  App app = App::create(backend);
  std::size_t answered = 0;
  std::string outcome = "no answer";
  {
    const std::size_t before = reset_peak();
    std::promise<void> settled;
    Resolver resolver = make_resolver("read_text_many", [&](Answer answer) {
      if (const auto* json = std::get_if<JsonAnswer>(&answer)) {
        answered = json->text.size();
        outcome = "ok";
      } else if (const auto* error = std::get_if<ErrorAnswer>(&answer)) {
        outcome = "error: " + error->text;
      }
      settled.set_value();
    });
    const auto started = std::chrono::steady_clock::now();
    CommandCall call{CommandArgs{"read_text_many", Json{{"paths", paths}}}, app, nullptr, resolver, 0};
    settle(call.resolver, workspace::read_text_many_command(call));
    if (settled.get_future().wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      std::printf("read_text_many of %zu x %zu MiB: no answer within 120 s, peak growth so far %.1f MiB\n", files,
                  size_mib, as_mib(status_bytes("VmHWM") - before));
      std::_Exit(1);  // the command still runs and holds what it answers into
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::size_t peak = status_bytes("VmHWM") - before;
    std::printf("read_text_many of %zu x %zu MiB: %s, %.1f MiB answered, peak growth %.1f MiB, %.2fx the answer, %.2f s\n",
                files, size_mib, outcome.c_str(), as_mib(answered), as_mib(peak),
                answered == 0 ? 0.0 : static_cast<double>(peak) / static_cast<double>(answered), seconds);
  }
  app.shutdown();
  backend->stop();
  return 0;
}

void run_search(const fs::path& root, const std::vector<std::string>& paths, const char* what) {
  const std::size_t before = reset_peak();
  const auto started = std::chrono::steady_clock::now();
  const auto result = workspace::search_workspace_text({root.string(), paths, "note", 100000},
                                                       workspace::default_search_workers());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::size_t peak = status_bytes("VmHWM") - before;
  if (!result) {
    std::printf("%s: failed: %s\n", what, result.error().c_str());
    return;
  }
  std::printf("%s: scanned %u, skipped %u, peak growth %.1f MiB, %.2f s\n", what, result->scanned, result->skipped,
              as_mib(peak), seconds);
}

int search_endless_bench() {
  Folder folder;
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i) {
    paths.push_back("note-" + std::to_string(i) + ".md");
    write_text_note(folder.path / paths.back(), 4096);
  }
  fs::create_symlink("/proc/self/pagemap", folder.path / "endless.md");
  paths.push_back("endless.md");
  run_search(folder.path, paths, "search of 200 notes and a link to /proc/self/pagemap");
  return 0;
}

int search_large_bench(std::size_t files, std::size_t size_mib) {
  Folder folder;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < files; ++i) {
    paths.push_back("large-" + std::to_string(i) + ".md");
    write_sparse_note(folder.path / paths.back(), size_mib * mib);
  }
  const std::string what = "search of " + std::to_string(files) + " notes of " + std::to_string(size_mib) + " MiB";
  run_search(folder.path, paths, what.c_str());
  return 0;
}

std::size_t number_arg(int argc, char** argv, int index, std::size_t fallback) {
  return argc > index ? std::strtoull(argv[index], nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const rlimit address_space{std::size_t{8} << 30, std::size_t{8} << 30};
  setrlimit(RLIMIT_AS, &address_space);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "read_text_many") {
    return read_text_many_bench(number_arg(argc, argv, 2, 16), number_arg(argc, argv, 3, 64), write_text_note);
  }
  if (mode == "read_text_many_nul") {
    return read_text_many_bench(number_arg(argc, argv, 2, 5), number_arg(argc, argv, 3, 40), write_sparse_note);
  }
  if (mode == "search_endless") return search_endless_bench();
  if (mode == "search_large") return search_large_bench(number_arg(argc, argv, 2, 8), number_arg(argc, argv, 3, 256));
  std::fprintf(stderr,
               "usage: %s read_text_many [FILES] [MIB] | read_text_many_nul [FILES] [MIB] | search_endless | "
               "search_large [FILES] [MIB]\n",
               argv[0]);
  return 2;
}
