// Workspace watching on a tree of 20,000 folders: how long arming a recursive watcher takes,
// and how long a write takes to arrive, at the watcher's callback and as a
// "yeru:workspace-fs" event at the page of the in-memory desktop.
//   watch_bench [FOLDERS]      (default 20000; needs fs.inotify.max_user_watches above it)

#include "framework/headless/headless_backend.hpp"
#include "workspace/watch/watch_commands.hpp"
#include "workspace/watch/folder_watcher.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace yeru;
using namespace yeru::workspace;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value because it sorts them. A quantile is the element at q * (size - 1),
// rounded down: of 5 samples p90 is index 3 (3.6 cut), of 300 samples p99 is index 296. At least
// one sample is needed, since size() - 1 wraps on an empty vector.
void print_spread(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  std::printf("%s: median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms (%zu samples)\n", what, at(0.5), at(0.9),
              at(0.99), samples.back(), samples.size());
}

// Waits for a named path to be reported, from any thread.
struct Arrival {
  // Guards awaited and arrived, which the measuring thread and the reporting thread both touch.
  std::mutex mutex;
  std::condition_variable changed;
  std::string awaited;
  bool arrived = false;

  // Must run before the write it belongs to; an event reported while the old text is still awaited
  // would be missed, and the wait would time out.
  void expect(std::string path) {
    std::lock_guard lock(mutex);
    awaited = std::move(path);
    arrived = false;
  }
  // Matches by substring, so the same check serves a bare path from the watcher and a whole event
  // payload. Further reports of the same write only set the flag again.
  void report(const std::string& text) {
    std::lock_guard lock(mutex);
    if (!awaited.empty() && text.find(awaited) != std::string::npos) {
      arrived = true;
      changed.notify_all();
    }
  }
  // The predicate is tested before sleeping, so a report that came in between the write and this
  // call still counts. Answers false after five seconds without one.
  bool wait() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return arrived; });
  }
};

std::vector<std::string> make_tree(const fs::path& root, int folders) {
  std::vector<std::string> leaves;
  const int areas = 20;
  for (int i = 0; i < folders; ++i) {
    // Folder 45 becomes area-5/topic-45, which spreads the leaves evenly over the areas.
    const std::string leaf = "area-" + std::to_string(i % areas) + "/topic-" + std::to_string(i);
    fs::create_directories(root / leaf);
    leaves.push_back(leaf);
  }
  return leaves;
}

void write_note(const std::string& path, int round) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::string text = "round " + std::to_string(round) + "\n";
  if (fd >= 0) {
    (void)!write(fd, text.data(), text.size());
    close(fd);
  }
}

// Writes into existing notes across the tree and times each write until it is reported.
template <class Expect>
std::vector<double> time_writes(const fs::path& root, const std::vector<std::string>& leaves, Arrival& arrival,
                                Expect&& expect_text) {
  std::vector<double> samples;
  for (int round = 0; round < 300; ++round) {
    // The stride of 7919 is prime, so with the default 20,000 leaves all 300 rounds hit different
    // notes, far apart: round 1 takes leaf 7919, round 3 leaf 3757. A late event of one round then
    // cannot pass for the next.
    const std::string relative = leaves[static_cast<std::size_t>(round * 7919) % leaves.size()] + "/note.md";
    arrival.expect(expect_text(relative));
    // The clock starts before the file is opened, so a sample includes the cost of the write
    // itself.
    const auto started = Clock::now();
    write_note((root / relative).string(), round);
    if (!arrival.wait()) {
      std::fprintf(stderr, "no event for %s\n", relative.c_str());
      std::exit(1);
    }
    samples.push_back(ms_since(started));
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::string pattern = (fs::temp_directory_path() / "yeru-watch-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  // Resolves symbolic links in the temporary path once, so the tree, the watcher and the awaited
  // text share one spelling.
  const fs::path root = fs::canonical(pattern);
  const auto leaves = make_tree(root, folders);
  // Every note exists before a watcher starts, so the timed writes change content rather than
  // create files.
  for (const auto& leaf : leaves) write_note((root / leaf / "note.md").string(), -1);
  std::printf("tree: %d folders below %s\n", folders + 20, root.c_str());

  std::vector<double> arming;
  for (int i = 0; i < 5; ++i) {
    const auto started = Clock::now();
    auto watcher = FolderWatcher::start(root.string(), WatchDepth::recursive, [](const ChangeNotification&) {});
    // Sampled while the watcher is still alive; its teardown at the end of each pass stays out of
    // the figure.
    arming.push_back(ms_since(started));
    if (!watcher) {
      std::fprintf(stderr, "%s\n", watcher.error().c_str());
      return 1;
    }
  }
  print_spread("arming a recursive watcher", arming);

  {
    Arrival arrival;
    // Declared after arrival and so destroyed before it, which matters because the callback holds
    // a reference to it.
    auto watcher = FolderWatcher::start(root.string(), WatchDepth::recursive, [&](const ChangeNotification& n) {
      if (n.kind != ChangeKind::content) return;
      for (const auto& path : n.paths) arrival.report(path);
    });
    print_spread("write to callback", time_writes(root, leaves, arrival, [&](const std::string& relative) {
                   return (root / relative).string();
                 }));
  }

  {
    auto backend = framework::HeadlessBackend::create();
    auto app = framework::App::create(backend, {.runtime = {.worker_threads = 1, .blocking_threads = 1}});
    framework::WindowSpec window_spec;
    window_spec.label = "main";
    (void)app.create_window(window_spec);
    Arrival arrival;
    backend->set_event_observer([&](const std::string&, const std::string&, const std::string& payload) {
      arrival.report(payload);
    });
    WorkspaceWatchers watchers;
    if (auto watched = watch_workspace(app, watchers, root.string(), WatchDepth::recursive); !watched) {
      std::fprintf(stderr, "%s\n", watched.error().c_str());
      return 1;
    }
    // The quotes make the match cover one whole JSON string of the payload, not the tail of a
    // longer path.
    print_spread("write to page event", time_writes(root, leaves, arrival, [](const std::string& relative) {
                   return "\"" + relative + "\"";
                 }));
    // The watchers go first, then the app and the backend, all while the arrival that the observer
    // refers to still exists.
    watchers.clear();
    app.shutdown();
    backend->stop();
  }
  fs::remove_all(root);
  return 0;
}
