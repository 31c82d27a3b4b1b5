// The inotify watcher on real folders. "Nothing reported" is proven with a sentinel: after
// the action under test a new file is created, and once its creation is reported, nothing
// else may have come before it.

#include "workspace/watch/folder_watcher.hpp"

#include "workspace/watch/detail/watch_arming.hpp"

#include "watch_test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string_view>
#include <sys/inotify.h>
#include <fstream>
#include <latch>
#include <thread>

namespace yeru::workspace {
namespace {

using yeru::testing::create_empty_file;
using yeru::testing::make_folders;
using yeru::testing::NotificationLog;
using yeru::testing::TempFolder;
using yeru::testing::write_file;
using Lines = std::vector<std::string>;

struct Watched {
  explicit Watched(WatchDepth depth = WatchDepth::recursive) : log(root.text()) {
    auto started = FolderWatcher::start(root.text(), depth, log.callback());
    if (!started) ADD_FAILURE() << started.error();
    else watcher = std::move(started).value();
  }
  // Creates a new sentinel file and answers what was reported before its creation.
  Lines until_sentinel() {
    const std::string name = "sentinel-" + std::to_string(++sentinels) + ".md";
    create_empty_file(root / name);
    return log.take_until("create " + name);
  }

  TempFolder outside;  // destroyed after the watcher
  TempFolder root;
  NotificationLog log;
  std::unique_ptr<FolderWatcher> watcher;
  int sentinels = 0;
};

TEST(FolderWatcher, ReportsFileChangesInOrderWithTheirKinds) {
  Watched watched;
  write_file(watched.root / "a.md", "one");
  write_file(watched.root / "a.md", "two");
  chmod((watched.root / "a.md").c_str(), 0600);
  std::rename((watched.root / "a.md").c_str(), (watched.root / "b.md").c_str());
  std::remove((watched.root / "b.md").c_str());
  EXPECT_EQ(watched.until_sentinel(), (Lines{"create a.md", "content a.md", "attributes a.md", "rename a.md",
                                             "rename b.md", "remove b.md"}));
}

TEST(FolderWatcher, ArmsFoldersCreatedLaterAndReportsWhatTheyAlreadyHeld) {
  Watched watched;
  // Built outside, then moved in whole: nothing inside it raised an event of the watcher.
  make_folders(watched.outside / "new/sub");
  write_file(watched.outside / "new/a.md", "a");
  write_file(watched.outside / "new/sub/b.md", "b");
  make_folders(watched.outside / "new/.git");
  write_file(watched.outside / "new/.git/config", "c");
  std::rename((watched.outside / "new").c_str(), (watched.root / "new").c_str());
  Lines reported = watched.until_sentinel();
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), "rename new");
  std::sort(reported.begin() + 1, reported.end());
  EXPECT_EQ(reported, (Lines{"rename new", "create new/a.md", "create new/sub", "create new/sub/b.md"}));

  // A chain of folders made at once, with a file written before the last one can be armed:
  // the file is reported, whether by its own event or by the scan of its new folder.
  make_folders(watched.root / "x/y/z");
  write_file(watched.root / "x/y/z/deep.md", "deep");
  reported = watched.until_sentinel();
  EXPECT_NE(std::find(reported.begin(), reported.end(), "create x/y/z/deep.md"), reported.end());

  // Every one of those folders is armed.
  write_file(watched.root / "new/sub/b.md", "changed");
  write_file(watched.root / "x/y/z/deep.md", "changed");
  EXPECT_EQ(watched.until_sentinel(), (Lines{"content new/sub/b.md", "content x/y/z/deep.md"}));
}

TEST(FolderWatcher, AFolderRenamedInsideTheTreeReportsItsNewPaths) {
  Watched watched;
  make_folders(watched.root / "old/deep");
  make_folders(watched.root / "other");
  EXPECT_EQ(watched.until_sentinel(), (Lines{"create old", "create old/deep", "create other"}));
  std::rename((watched.root / "old").c_str(), (watched.root / "other/renamed").c_str());
  EXPECT_EQ(watched.until_sentinel(), (Lines{"rename old", "rename other/renamed"}));
  write_file(watched.root / "other/renamed/deep/x.md", "x");
  EXPECT_EQ(watched.until_sentinel(), (Lines{"create other/renamed/deep/x.md", "content other/renamed/deep/x.md"}));
}

TEST(FolderWatcher, AFolderMovedIntoANewFolderBeforeItIsArmedKeepsItsWatch) {
  Watched watched;
  make_folders(watched.root / "old/deep");
  EXPECT_EQ(watched.until_sentinel(), (Lines{"create old", "create old/deep"}));
  // The new folder's scan may meet the moved folder before the move's second half arrives
  // (or instead of it, when the move came before the new folder was armed).
  make_folders(watched.root / "other");
  std::rename((watched.root / "old").c_str(), (watched.root / "other/renamed").c_str());
  const Lines reported = watched.until_sentinel();
  EXPECT_NE(std::find(reported.begin(), reported.end(), "rename old"), reported.end());
  write_file(watched.root / "other/renamed/deep/x.md", "x");
  EXPECT_EQ(watched.until_sentinel(), (Lines{"create other/renamed/deep/x.md", "content other/renamed/deep/x.md"}));
}

TEST(FolderWatcher, AFolderMovedOutIsForgotten) {
  Watched watched;
  make_folders(watched.root / "leaving/sub");
  EXPECT_EQ(watched.until_sentinel(), (Lines{"create leaving", "create leaving/sub"}));
  std::rename((watched.root / "leaving").c_str(), (watched.outside / "left").c_str());
  EXPECT_EQ(watched.until_sentinel(), (Lines{"rename leaving"}));
  write_file(watched.outside / "left/sub/x.md", "x");
  write_file(watched.outside / "left/y.md", "y");
  EXPECT_EQ(watched.until_sentinel(), Lines{});
}

TEST(FolderWatcher, NothingBelowIgnoredFoldersOrLinksIsReported) {
  TempFolder outside;
  Watched watched;
  make_folders(watched.root / "node_modules/pkg");
  make_folders(watched.root / ".git/objects");
  symlink(outside.text().c_str(), (watched.root / "link").c_str());
  EXPECT_EQ(watched.until_sentinel(), (Lines{"create node_modules", "create .git", "create link"}));
  write_file(watched.root / "node_modules/pkg/readme.md", "r");
  write_file(watched.root / ".git/objects/x.md", "x");
  write_file(outside / "through-link.md", "l");
  // A folder renamed to an ignored name is dropped from the watch as well.
  make_folders(watched.root / "trash-me");
  std::rename((watched.root / "trash-me").c_str(), (watched.root / ".trash").c_str());
  EXPECT_EQ(watched.until_sentinel(), (Lines{"create trash-me", "rename trash-me", "rename .trash"}));
  write_file(watched.root / ".trash/z.md", "z");
  EXPECT_EQ(watched.until_sentinel(), Lines{});
}

TEST(FolderWatcher, IgnoredAndLinkedFoldersPresentAtStartAreNotArmed) {
  TempFolder outside;
  TempFolder root;
  make_folders(root / ".obsidian");
  make_folders(root / "__pycache__");
  make_folders(root / "notes");
  symlink(outside.text().c_str(), (root / "linked").c_str());
  NotificationLog log(root.text());
  auto watcher = FolderWatcher::start(root.text(), WatchDepth::recursive, log.callback());
  ASSERT_TRUE(watcher) << watcher.error();
  write_file(root / ".obsidian/workspace.md", "w");
  write_file(root / "__pycache__/x.md", "x");
  write_file(outside / "y.md", "y");
  write_file(root / "notes/n.md", "n");
  EXPECT_EQ(log.take_until("content notes/n.md"), (Lines{"create notes/n.md"}));
}

TEST(FolderWatcher, ShallowWatchesOnlyTheRootsOwnEntries) {
  Watched watched(WatchDepth::shallow);
  make_folders(watched.root / "sub");
  write_file(watched.root / "sub/inner.md", "i");
  write_file(watched.root / "top.md", "t");
  EXPECT_EQ(watched.until_sentinel(), (Lines{"create sub", "create top.md", "content top.md"}));
}

TEST(FolderWatcher, KnowsWhenItsRootIsGone) {
  {
    Watched watched;
    EXPECT_TRUE(watched.watcher->watches_root());
    std::filesystem::remove_all(watched.root.text());
    EXPECT_FALSE(watched.watcher->watches_root());
    make_folders(watched.root.text());  // a new folder at the same path is another folder
    EXPECT_FALSE(watched.watcher->watches_root());
  }
  {
    Watched watched;
    std::rename(watched.root.text().c_str(), (watched.outside / "moved").c_str());
    EXPECT_FALSE(watched.watcher->watches_root());
    std::rename((watched.outside / "moved").c_str(), watched.root.text().c_str());
    // Moved back, but the move was seen: the watcher stopped and stays stopped.
    EXPECT_TRUE(yeru::testing::wait_until([&] { return !watched.watcher->watches_root(); }));
  }
}

// A watcher whose root was deleted or moved away reports nothing more: it gives back its
// thread and its descriptors at once, without waiting to be dropped.
TEST(FolderWatcher, AWatcherWhoseRootIsGoneReleasesItsThreadAndDescriptors) {
  using yeru::testing::ProcessResources;
  const struct {
    const char* what;
    WatchDepth depth;
    bool moved;  // moved away rather than deleted
  } cases[] = {
      {"deleted, recursive", WatchDepth::recursive, false},
      {"deleted, shallow", WatchDepth::shallow, false},
      {"moved away, recursive", WatchDepth::recursive, true},
  };
  for (const auto& c : cases) {
    TempFolder outside;
    TempFolder root;
    make_folders(root / "sub/deeper");
    const ProcessResources before;
    NotificationLog log(root.text());
    auto watcher = FolderWatcher::start(root.text(), c.depth, log.callback());
    ASSERT_TRUE(watcher) << watcher.error();
    EXPECT_NE(ProcessResources{}, before) << c.what;
    if (c.moved) {
      ASSERT_EQ(std::rename(root.text().c_str(), (outside / "moved").c_str()), 0);
    } else {
      std::filesystem::remove_all(root.path());
    }
    EXPECT_TRUE(yeru::testing::wait_until([&] { return ProcessResources{} == before; }))
        << c.what << ": descriptors " << before.descriptors << " -> " << ProcessResources{}.descriptors
        << ", threads " << before.threads << " -> " << ProcessResources{}.threads;
    EXPECT_FALSE((*watcher)->watches_root()) << c.what;
  }
}

// Refuses to arm any folder named "unwatchable...", as a system whose limit of watches is
// reached refuses every new one.
int refuse_unwatchable_folders(int inotify, const char* path, std::uint32_t mask) {
  const std::string_view name = std::string_view(path).substr(std::string_view(path).rfind('/') + 1);
  if (name.starts_with("unwatchable")) {
    errno = ENOSPC;
    return -1;
  }
  return ::inotify_add_watch(inotify, path, mask);
}

// A new folder that cannot be armed would lose its changes in silence: the root is reported
// as changed instead (as after an overflow), so that the page rescans, and the diagnostics
// log says why.
TEST(FolderWatcher, AFolderThatCannotBeArmedIsReportedAsAChangeOfTheRoot) {
  struct RestoreAddWatch {
    ~RestoreAddWatch() { detail::replace_add_watch_call(nullptr); }
  } restore;
  detail::replace_add_watch_call(&refuse_unwatchable_folders);
  const struct {
    const char* what;
    std::function<void(const TempFolder& root, const TempFolder& outside)> act;
  } cases[] = {
      {"a new folder", [](const TempFolder& root, const TempFolder&) { make_folders(root / "unwatchable"); }},
      {"a folder below a new one", [](const TempFolder& root, const TempFolder&) {
         make_folders(root / "fine/unwatchable-below");
       }},
      {"a folder moved in, with one below it that cannot be armed", [](const TempFolder& root, const TempFolder& outside) {
         make_folders(outside / "moving/unwatchable-inside");
         std::rename((outside / "moving").c_str(), (root / "moved-in").c_str());
       }},
  };
  for (const auto& c : cases) {
    Watched watched;
    ::testing::internal::CaptureStderr();
    c.act(watched.root, watched.outside);
    watched.log.take_until("changed .");
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find("[yeru] watch: the system's limit of file watches is reached"), std::string::npos)
        << c.what << ": " << diagnostics;
    EXPECT_NE(diagnostics.find(watched.root.text()), std::string::npos) << c.what << ": " << diagnostics;
  }
}

TEST(FolderWatcher, StartErrorsNameTheFolder) {
  TempFolder root;
  write_file(root / "file.md", "f");
  NotificationLog log(root.text());
  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c : {Case{root / "missing", "No such file or directory (os error 2) about " + (root / "missing")},
                        Case{root / "file.md", "Not a directory (os error 20) about " + (root / "file.md")}}) {
    auto watcher = FolderWatcher::start(c.path, WatchDepth::recursive, log.callback());
    ASSERT_FALSE(watcher) << c.path;
    EXPECT_EQ(watcher.error(), c.error);
  }
}

TEST(FolderWatcher, OverflowIsReportedAsAChangeOfTheRootAndTheTreeIsArmedAgain) {
  int queue_limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  if (queue_limit > 100000) GTEST_SKIP() << "the kernel queue holds " << queue_limit << " events";

  TempFolder root;
  NotificationLog log(root.text());
  std::latch release(1);
  std::atomic<bool> first{true};
  auto watcher = FolderWatcher::start(root.text(), WatchDepth::recursive, [&](const ChangeNotification& n) {
    // The first notification holds the watcher's thread until the kernel queue has overflowed.
    if (first.exchange(false)) release.wait();
    log.record(n);
  });
  ASSERT_TRUE(watcher) << watcher.error();
  create_empty_file(root / "hold.md");
  ASSERT_TRUE(yeru::testing::wait_until([&] { return !first.load(); }));
  for (int i = 0; i <= queue_limit; ++i) create_empty_file(root / ("flood-" + std::to_string(i)));
  // The queue is full: this folder's creation is lost, yet it must be armed afterwards.
  make_folders(root / "made-after-overflow");
  release.count_down();
  const Lines before = log.take_until("changed .");
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.front(), "create hold.md");
  write_file(root / "made-after-overflow/x.md", "x");
  EXPECT_EQ(log.take_until("content made-after-overflow/x.md"), (Lines{"create made-after-overflow/x.md"}));
}

TEST(FolderWatcher, OverflowMapsToTheRoot) {
  const auto notification = overflow_notification("/home/u/notes");
  EXPECT_EQ(notification.kind, ChangeKind::unspecified);
  EXPECT_TRUE(is_structural(notification.kind));
  EXPECT_EQ(notification.paths, (std::vector<std::string>{"/home/u/notes"}));
}

TEST(FolderWatcher, StopsAndJoinsPromptlyWhenDropped) {
  TempFolder root;
  std::atomic<int> calls{0};
  for (int i = 0; i < 20; ++i) {
    auto watcher = FolderWatcher::start(root.text(), WatchDepth::recursive, [&](const ChangeNotification&) { ++calls; });
    ASSERT_TRUE(watcher) << watcher.error();
  }
  write_file(root / "after.md", "a");
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace yeru::workspace
