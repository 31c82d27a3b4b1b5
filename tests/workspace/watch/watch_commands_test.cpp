// The watch commands on the in-memory desktop with real folders: events are read from what
// reached the main window's page. "Nothing emitted" is proven with a sentinel file, created
// after the action under test: once its event arrived, nothing else may have come before.

#include "workspace/watch/watch_commands.hpp"

#include "framework/headless/headless_backend.hpp"
#include "support/answers.hpp"
#include "support/headless_app.hpp"
#include "watch_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <latch>

namespace yeru::workspace {
namespace {

using yeru::testing::create_empty_file;
using yeru::testing::make_folders;
using yeru::testing::TempFolder;
using yeru::testing::write_file;
using Lines = std::vector<std::string>;

// One line per reported path: "workspace-fs <root> <path>" or "aux-fs <kind> <root> <path>".
class EventLog {
 public:
  void record(const std::string& event, const std::string& payload_json) {
    const Json payload = Json::parse(payload_json);
    std::lock_guard lock(m_mutex);
    for (const auto& path : payload["paths"]) {
      if (event == "yeru:workspace-fs") {
        m_lines.push_back("workspace-fs " + payload["root"].get<std::string>() + " " + path.get<std::string>());
      } else if (event == "yeru:aux-fs") {
        m_lines.push_back("aux-fs " + payload["kind"].get<std::string>() + " " + payload["root"].get<std::string>() +
                          " " + path.get<std::string>());
      }
    }
    m_changed.notify_all();
  }

  // Waits for `count` lines ending in `suffix`; answers the other lines before the last of
  // them and forgets everything up to it.
  Lines take_until(const std::string& suffix, int count = 1) {
    std::unique_lock lock(m_mutex);
    Lines before;
    const bool seen = m_changed.wait_for(lock, yeru::testing::default_deadline, [&] {
      before.clear();
      int found = 0;
      for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].ends_with(suffix)) {
          if (++found < count) continue;
          m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return true;
        }
        before.push_back(m_lines[i]);
      }
      return false;
    });
    if (!seen) {
      std::string all;
      for (const auto& line : m_lines) all += "[" + line + "] ";
      ADD_FAILURE() << "never emitted " << count << " times: " << suffix << "; emitted: " << all;
    }
    return before;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  Lines m_lines;
};

// Consecutive repeats folded: a file's save may arrive as one change or several.
Lines folded(Lines lines) {
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

class WatchCommands : public ::testing::Test {
 protected:
  WatchCommands() {
    EXPECT_TRUE(fixture.app.manage(watchers));
    fixture.backend->set_event_observer([this](const std::string& label, const std::string& event, const std::string& payload) {
      if (label == "main") events.record(event, payload);
    });
  }
  ~WatchCommands() override {
    // The watchers' callbacks hold the application; stop them before it goes.
    watchers->clear();
  }

  // The watch commands are synchronous: the answer is there when the handler returns.
  std::string call(framework::CommandResult (*handler)(framework::CommandCall&), const std::string& name, Json args) {
    yeru::testing::Mailbox<std::string> answer;
    framework::CommandCall call{CommandArgs{name, std::move(args)}, fixture.app, fixture.main_window->webview(),
                                framework::make_resolver(name, [&](Answer a) { answer.put(yeru::testing::describe(a)); })};
    framework::settle(call.resolver, handler(call));
    return answer.wait().value_or("no answer");
  }
  std::string watch(const std::string& folder, std::optional<bool> recursive = std::nullopt) {
    Json args{{"root", folder}};
    if (recursive) args["recursive"] = *recursive;
    return call(&watch_workspace_command, "watch_workspace", std::move(args));
  }
  std::string unwatch(const std::string& folder) {
    return call(&unwatch_workspace_command, "unwatch_workspace", Json{{"root", folder}});
  }
  std::string watch_aux(const std::string& kind, const std::string& path) {
    return call(&watch_aux_dir_command, "watch_aux_dir", Json{{"kind", kind}, {"path", path}});
  }
  std::size_t watcher_count() const { return watchers->size(); }
  // Creates a sentinel note in `folder`; answers what was emitted before `count` events of it.
  Lines until_sentinel(const std::string& folder, int count = 1) {
    const std::string name = "sentinel-" + std::to_string(++m_sentinels) + ".md";
    create_empty_file(folder + "/" + name);
    return events.take_until(" " + name, count);
  }

  EventLog events;  // outlives the application, whose main thread may still deliver to it
  yeru::testing::HeadlessApp fixture;
  std::shared_ptr<WorkspaceWatchers> watchers = std::make_shared<WorkspaceWatchers>();
  TempFolder root;

 private:
  int m_sentinels = 0;
};

TEST_F(WatchCommands, TheWorkspaceFilterDecidesWhatIsEmitted) {
  write_file(root / "a.md", "old");
  write_file(root / "a.tmp", "old");
  make_folders(root / ".git");
  make_folders(root / "node_modules/pkg");
  ASSERT_EQ(watch(root.text()), "ok null");
  const std::string prefix = "workspace-fs " + root.text() + " ";

  write_file(root / "a.md", "saved");                  // a content change to a note
  write_file(root / "a.tmp", "saved");                 // ... to anything else: nothing
  make_folders(root / "drafts");                       // a folder created
  create_empty_file(root / "c.tmp");                   // a file of another kind: nothing
  make_folders(root / "old.notes");                    // a folder that looks like a file
  write_file(root / ".git/HEAD.md", "x");              // below ignored folders: nothing
  write_file(root / "node_modules/pkg/readme.md", "x");
  EXPECT_EQ(folded(until_sentinel(root.text())), (Lines{prefix + "a.md", prefix + "drafts", prefix + "old.notes"}));

  std::filesystem::remove(root / "old.notes");         // gone when filtered: nothing
  std::filesystem::remove(root / "drafts");            // no extension: passes
  EXPECT_EQ(until_sentinel(root.text()), (Lines{prefix + "drafts"}));
}

TEST_F(WatchCommands, OneWatcherPerCanonicalRootAndMode) {
  make_folders(root / "sub");
  symlink(root.text().c_str(), (root / "sub/link-to-root").c_str());
  ASSERT_EQ(watch(root.text()), "ok null");
  // Other spellings of the same folder: a trailing "/", a "..", a path through a link.
  ASSERT_EQ(watch(root.text() + "/"), "ok null");
  ASSERT_EQ(watch(root / "sub/.."), "ok null");
  ASSERT_EQ(watch(root / "sub/link-to-root", true), "ok null");
  EXPECT_EQ(watcher_count(), 1u);
  EXPECT_EQ(until_sentinel(root.text()), Lines{});  // one event for one change

  // Shallow is another key: a change among the root's own entries now gives two events.
  ASSERT_EQ(watch(root.text() + "/", false), "ok null");
  EXPECT_EQ(watcher_count(), 2u);
  create_empty_file(root / "both.md");
  Lines both = until_sentinel(root.text(), 2);
  std::sort(both.begin(), both.end());  // the two watchers' threads race
  EXPECT_EQ(both, (Lines{"workspace-fs " + root.text() + " both.md", "workspace-fs " + root.text() + "/ both.md"}));
}

TEST_F(WatchCommands, EventsCarryTheRootAsItWasSent) {
  const std::string sent = root.text() + "/./";
  ASSERT_EQ(watch(sent), "ok null");
  create_empty_file(root / "n.md");
  EXPECT_EQ(events.take_until(" n.md").size(), 0u);
  EXPECT_EQ(until_sentinel(root.text()), Lines{});
  create_empty_file(root / "m.md");
  EXPECT_EQ(until_sentinel(root.text()), (Lines{"workspace-fs " + sent + " m.md"}));
}

TEST_F(WatchCommands, UnwatchStopsBothModes) {
  ASSERT_EQ(watch(root.text()), "ok null");
  ASSERT_EQ(watch(root.text(), false), "ok null");
  ASSERT_EQ(unwatch(root.text() + "/"), "ok null");
  EXPECT_EQ(watcher_count(), 0u);
  ASSERT_EQ(unwatch(root.text()), "ok null");  // not watched: still fine

  // Nothing more from the root: a sentinel watcher on another folder proves it.
  TempFolder other;
  ASSERT_EQ(watch(other.text()), "ok null");
  create_empty_file(root / "after.md");
  EXPECT_EQ(until_sentinel(other.text()), Lines{});
}

TEST_F(WatchCommands, ErrorsAreTheSystemsTexts) {
  write_file(root / "file.md", "f");
  EXPECT_EQ(watch(root / "missing"), "err No such file or directory (os error 2)");
  EXPECT_EQ(unwatch(root / "missing"), "ok null");  // nothing is watched there
  EXPECT_EQ(watch_aux("k", root / "missing"), "err No such file or directory (os error 2)");
  EXPECT_EQ(watch(root / "file.md"), "err Not a directory (os error 20) about " + (root / "file.md"));
  EXPECT_EQ(watch(std::string("/tmp\0/x", 7)), "err Invalid argument (os error 22)");
  EXPECT_EQ(call(&watch_workspace_command, "watch_workspace", Json::object()),
            "err invalid argument `root` for command `watch_workspace`: missing required key");
  EXPECT_EQ(watcher_count(), 0u);
}

// A watcher whose folder was deleted reports nothing more: it is released, and unwatching
// that folder answers ok (there is nothing left to stop).
TEST_F(WatchCommands, UnwatchOfAFolderThatIsGoneSucceedsAndReleasesItsWatcher) {
  const std::string doomed = root / "doomed";
  make_folders(doomed);
  ASSERT_EQ(watch(doomed), "ok null");
  ASSERT_EQ(watch(doomed, false), "ok null");
  std::filesystem::remove(doomed);
  EXPECT_EQ(unwatch(doomed), "ok null");
  EXPECT_EQ(watcher_count(), 0u);
}

// Many watched workspaces deleted: their threads and descriptors are given back without any
// command, and unwatching each answers ok and leaves no entry.
TEST_F(WatchCommands, WatchersOfDeletedWorkspacesAreReleased) {
  using yeru::testing::ProcessResources;
  // The application's own threads are running once an event went through it.
  TempFolder warm_up;
  ASSERT_EQ(watch(warm_up.text()), "ok null");
  until_sentinel(warm_up.text());
  ASSERT_EQ(unwatch(warm_up.text()), "ok null");
  std::vector<std::string> workspaces;
  for (int i = 0; i < 40; ++i) workspaces.push_back(root.make_dir("ws-" + std::to_string(i) + "/notes/inner"));
  const ProcessResources before;
  for (std::size_t i = 0; i < workspaces.size(); ++i) {
    ASSERT_EQ(watch(workspaces[i], i % 2 == 0), "ok null");
  }
  ASSERT_EQ(watch_aux("theme", workspaces[0]), "ok null");
  EXPECT_EQ(watcher_count(), workspaces.size() + 1);
  for (int i = 0; i < 40; ++i) std::filesystem::remove_all(root / ("ws-" + std::to_string(i)));
  EXPECT_TRUE(yeru::testing::wait_until([&] { return ProcessResources{} == before; }))
      << "descriptors " << before.descriptors << " -> " << ProcessResources{}.descriptors << ", threads "
      << before.threads << " -> " << ProcessResources{}.threads;
  for (const auto& workspace : workspaces) EXPECT_EQ(unwatch(workspace), "ok null");
  EXPECT_EQ(watcher_count(), 0u);
}

TEST_F(WatchCommands, AWatcherWhoseRootWasReplacedIsReplacedByTheNextWatch) {
  const std::string workspace = root / "ws";
  make_folders(workspace);
  ASSERT_EQ(watch(workspace), "ok null");
  std::filesystem::remove_all(workspace);
  make_folders(workspace);
  ASSERT_EQ(watch(workspace), "ok null");
  EXPECT_EQ(watcher_count(), 1u);
  create_empty_file(workspace + "/new.md");
  EXPECT_EQ(until_sentinel(workspace), (Lines{"workspace-fs " + workspace + " new.md"}));

  // Moved away and another folder made in its place: the same.
  std::rename(workspace.c_str(), (root / "ws-old").c_str());
  make_folders(workspace);
  ASSERT_EQ(watch(workspace), "ok null");
  create_empty_file(workspace + "/again.md");
  EXPECT_EQ(until_sentinel(workspace), (Lines{"workspace-fs " + workspace + " again.md"}));
}

TEST_F(WatchCommands, AuxFoldersOneFolderPerKindEveryChangeKind) {
  TempFolder a;
  TempFolder b;
  TempFolder theme;
  make_folders(b / ".cache");
  ASSERT_EQ(watch_aux("snippets", a.text()), "ok null");
  ASSERT_EQ(watch_aux("themes", theme.text()), "ok null");
  ASSERT_EQ(watch_aux("snippets", b.text() + "/"), "ok null");
  EXPECT_EQ(watcher_count(), 2u);

  create_empty_file(a / "from-a.css");                 // A is no longer watched
  create_empty_file(b / "x.tmp");                      // no extension rule for aux folders
  write_file(b / ".cache/y.css", "y");                 // ignored names still drop
  EXPECT_EQ(until_sentinel(b.text()), (Lines{"aux-fs snippets " + b.text() + "/ x.tmp"}));
  create_empty_file(theme / "dark.css");               // the other kind is unaffected
  EXPECT_EQ(until_sentinel(theme.text()), (Lines{"aux-fs themes " + theme.text() + " dark.css"}));

  // A kind with a ":" in it is a kind of its own.
  ASSERT_EQ(watch_aux("snippets:extra", a.text()), "ok null");
  ASSERT_EQ(watch_aux("snippets", b.text()), "ok null");
  EXPECT_EQ(watcher_count(), 3u);
}

TEST_F(WatchCommands, AQueueOverflowIsEmittedAsAChangeOfTheRoot) {
  int queue_limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  if (queue_limit > 100000) GTEST_SKIP() << "the kernel queue holds " << queue_limit << " events";
  // A native listener runs on the watcher's thread: holding it lets the kernel queue fill.
  std::latch release(1);
  std::atomic<bool> first{true};
  fixture.app.listen("yeru:workspace-fs", [&](const std::string&) {
    if (first.exchange(false)) release.wait();
  });
  ASSERT_EQ(watch(root.text()), "ok null");
  create_empty_file(root / "hold.md");
  ASSERT_TRUE(yeru::testing::wait_until([&] { return !first.load(); }));
  for (int i = 0; i <= queue_limit; ++i) create_empty_file(root / ("flood-" + std::to_string(i) + ".md"));
  release.count_down();
  events.take_until("workspace-fs " + root.text() + " ");  // the root itself: ""
}

}  // namespace
}  // namespace yeru::workspace
