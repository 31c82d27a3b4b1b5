// Tree answers kept while their folder reports no change: every change a listing shows
// reaches the next answer, whatever name it went through; the cache's own bounds; the folders
// listed on a connection's thread; and the statuses read in one batch.

#include "lan_share/share_state.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "lan_share/support/workspace_files.hpp"
#include "lan_share/support/test_devices.hpp"
#include "lan_share/workspace_access/recent_folders.hpp"
#include "lan_share/workspace_access/status_batch.hpp"
#include "lan_share/workspace_access/tree_answer_cache.hpp"
#include "lan_share/workspace_access/tree_listing.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

namespace yeru::lan_share {
namespace {

namespace fs = std::filesystem;
using testing::brief;
using testing::get;
using testing::reader;
using testing::ShareFixture;
using testing::write_file;
using testing::set_mtime;
using testing::TestDevice;



FileDescriptor open_folder(const fs::path& path) {
  return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FileKey key_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return FileKey::of(status);
}

// What a listing of the folder gives now, as the answer's body.
std::string listed_now(const fs::path& folder, std::string_view prefix) {
  return tree_answer_text(list_tree_folder(open_folder(folder), prefix).entries);
}

void append_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

// A file mounted over another for a while; taken away when it goes.
class BindMount {
 public:
  // Empty with the reason when the system does not let this process mount.
  std::string mount(const fs::path& source, const fs::path& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::strerror(errno);
    m_target = target;
    return {};
  }
  void unmount() {
    if (!m_target.empty()) ::umount2(m_target.c_str(), MNT_DETACH);
    m_target.clear();
  }
  ~BindMount() { unmount(); }

 private:
  fs::path m_target;
};

// A browser keeps asking for the same folder: its answer is kept, and every change that shows
// in a listing reaches the next answer, including the ones the folder's watch is not told of
// (a subfolder's own time, a file written through its name in another folder, whether that
// name was made before or after the listing, in the share or outside it, and a file mounted
// over an entry).
TEST(ReadApi, KeptTreeAnswersFollowEveryChangeToTheirFolder) {
  ShareFixture share(206);
  const TestDevice phone = reader(1);
  testing::store_devices(share, {phone});
  const fs::path notes = share.workspace / "notes";
  const fs::path other = share.workspace / "other";
  write_file(notes / "a.md", "a");
  write_file(notes / "B.md", "bb");
  write_file(notes / "sub" / "old.md", "o");
  set_mtime(notes / "sub", 1'500'000'000'000);
  write_file(other / "h.md", "h");
  fs::create_hard_link(other / "h.md", notes / "h.md");
  write_file(other / "m.md", "m");
  write_file(notes / "one.md", "1");
  write_file(notes / "two.md", "2");
  write_file(notes / "bound.md", "b");
  write_file(share.base / "source.md", "mounted");
  share.start();
  const auto state = share.share_state();
  const auto tree = [&] { return brief(get(share, "/api/tree?dir=notes", phone)); };
  BindMount mounted;
  std::string cannot_mount;

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a note written longer", [&] { write_file(notes / "a.md", "aaaa"); }},
      {"a note's time set", [&] { set_mtime(notes / "a.md", 1'600'000'000'000); }},
      {"a note truncated in place", [&] { ASSERT_EQ(::truncate((notes / "B.md").c_str(), 0), 0); }},
      {"a note made", [&] { write_file(notes / "c.md", "c"); }},
      {"a note renamed", [&] { fs::rename(notes / "c.md", notes / "d.md"); }},
      {"a note removed", [&] { fs::remove(notes / "d.md"); }},
      {"a note moved in", [&] { fs::rename(other / "m.md", notes / "m.md"); }},
      {"a note moved out", [&] { fs::rename(notes / "m.md", other / "m.md"); }},
      {"a subfolder made", [&] { fs::create_directory(notes / "new"); }},
      {"a note made in a subfolder", [&] { write_file(notes / "sub" / "x.md", "x"); }},
      {"a note written through its name in another folder", [&] { write_file(other / "h.md", "hhhh"); }},
      {"a name made in another folder after the listing, written through",
       [&] {
         fs::create_hard_link(notes / "one.md", other / "late.md");
         append_file(other / "late.md", "+");
       }},
      {"a name made outside the share after the listing, written through",
       [&] {
         fs::create_hard_link(notes / "two.md", share.base / "outside.md");
         append_file(share.base / "outside.md", "+");
       }},
      {"a file mounted over a note", [&] { cannot_mount = mounted.mount(share.base / "source.md", notes / "bound.md"); }},
      {"the mount taken away", [&] { mounted.unmount(); }},
      {"the folder replaced", [&] {
         fs::rename(notes, share.workspace / "gone");
         write_file(notes / "z.md", "z");
       }},
  };
  bool no_mount = false;
  for (const auto& c : cases) {
    if (no_mount && std::string_view(c.what).find("mount") != std::string_view::npos) continue;
    const std::string before = tree();
    ASSERT_EQ(before, "200 " + listed_now(notes, "notes")) << c.what;
    // Answered twice now: the second came from the kept answer.
    ASSERT_EQ(tree(), before) << c.what;
    EXPECT_TRUE(state->tree_answers.find(key_of(notes), "notes", state->clock->steady_now())) << c.what;

    c.change();
    if (!cannot_mount.empty()) {
      // Mounting needs privileges this run may not have; the other cases still count.
      std::cerr << "skipped the mount cases: cannot mount (" << cannot_mount << ")\n";
      cannot_mount.clear();
      no_mount = true;
      continue;
    }
    const std::string after = tree();
    EXPECT_NE(after, before) << c.what;
    EXPECT_EQ(after, "200 " + listed_now(notes, "notes")) << c.what;
  }

  // The same folder by another name: its own answer, with its own paths.
  fs::create_directory_symlink("notes", share.workspace / "alias");
  const std::string alias = brief(get(share, "/api/tree?dir=alias", phone));
  EXPECT_EQ(alias, "200 " + listed_now(notes, "alias"));
  EXPECT_EQ(brief(get(share, "/api/tree?dir=alias", phone)), alias);
  EXPECT_EQ(tree(), "200 " + listed_now(notes, "notes"));
}

// The statuses read in one batch through io_uring are those one fstatat each gives: files,
// a folder, a link (not followed) and a name that is gone, past the ring's size so that the
// batch is sent in parts; and a listing read either way is the same.
TEST(StatusBatch, BatchedStatusesAreThoseOfOneQueryEach) {
  const fs::path folder = fs::temp_directory_path() / ("yeru-status-batch-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    names.push_back("n" + std::to_string(i) + ".md");
    write_file(folder / names.back(), std::string(static_cast<std::size_t>(i), 'x'));
  }
  fs::create_directory(folder / "sub");
  fs::create_symlink("n1.md", folder / "link.md");
  for (const char* extra : {"sub", "link.md", "missing.md"}) names.push_back(extra);
  std::vector<const char*> pointers;
  for (const auto& name : names) pointers.push_back(name.c_str());

  const FileDescriptor open = open_folder(folder);
  std::vector<EntryStatus> batched(names.size());
  std::vector<EntryStatus> one_each(names.size());
  std::thread([&] { status_beside(open.get(), pointers, batched, StatusWay::batched); }).join();
  status_beside(open.get(), pointers, one_each, StatusWay::one_each);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const EntryStatus& a = batched[i];
    const EntryStatus& b = one_each[i];
    EXPECT_EQ(a.error, b.error) << names[i];
    EXPECT_EQ(a.mode, b.mode) << names[i];
    EXPECT_EQ(a.device, b.device) << names[i];
    EXPECT_EQ(a.inode, b.inode) << names[i];
    EXPECT_EQ(a.mtime.tv_sec, b.mtime.tv_sec) << names[i];
    EXPECT_EQ(a.mtime.tv_nsec, b.mtime.tv_nsec) << names[i];
    EXPECT_EQ(a.size, b.size) << names[i];
  }
  EXPECT_EQ(one_each.back().error, ENOENT);
  EXPECT_TRUE(S_ISLNK(one_each[names.size() - 2].mode));

  const auto listed = [&](StatusWay way) {
    const FileDescriptor fresh = open_folder(folder);
    return tree_answer_text(list_tree_folder(fresh, "f", way).entries);
  };
  std::string by_batch;
  std::thread([&] { by_batch = listed(StatusWay::batched); }).join();
  EXPECT_EQ(by_batch, listed(StatusWay::one_each));
  fs::remove_all(folder);
}

TEST(TreeAnswerCache, KeepsAnAnswerOnlyUntilItsFolderChanges) {
  const fs::path base = fs::temp_directory_path() / ("yeru-tree-cache-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const SteadyTime start{};
  const auto answer = std::make_shared<const KeptTreeAnswer>(KeptTreeAnswer{"{}", {}});
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> while_listed;  // between the watch and the keep
    std::function<void(const fs::path&)> after_kept;
    std::chrono::milliseconds later;
    bool found;
  };
  const auto nothing = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {"unchanged", nothing, nothing, std::chrono::milliseconds(0), true},
      {"unchanged, nearly too old", nothing, nothing, TreeAnswerCache::keep_time - std::chrono::milliseconds(1), true},
      {"too old", nothing, nothing, TreeAnswerCache::keep_time, false},
      {"changed while listed", [](const fs::path& f) { write_file(f / "n.md", "1"); }, nothing,
       std::chrono::milliseconds(0), false},
      {"changed after it was kept", nothing, [](const fs::path& f) { write_file(f / "n.md", "1"); },
       std::chrono::milliseconds(0), false},
      {"folder removed", nothing, [](const fs::path& f) { fs::remove_all(f); }, std::chrono::milliseconds(0), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = base / std::to_string(n++);
    fs::create_directories(folder);
    const FileKey key = key_of(folder);
    TreeAnswerCache cache;
    {
      // Open only while it is listed, as a request holds it.
      const FileDescriptor open = open_folder(folder);
      const auto watch = cache.watch(open.get(), key, start);
      ASSERT_TRUE(watch) << c.what;
      c.while_listed(folder);
      cache.keep(*watch, key, "dir", answer, start);
    }
    c.after_kept(folder);
    EXPECT_EQ(cache.find(key, "dir", start + c.later) == answer, c.found) << c.what;
    EXPECT_FALSE(cache.find(key, "other", start)) << c.what;
  }

  // Past the most answers kept, the oldest is let go.
  TreeAnswerCache cache;
  std::vector<FileKey> keys;
  const auto folder_key = [&](std::size_t i) {
    const fs::path folder = base / ("many-" + std::to_string(i));
    fs::create_directories(folder);
    return key_of(folder);
  };
  for (std::size_t i = 0; i <= TreeAnswerCache::most_answers; ++i) {
    keys.push_back(folder_key(i));
    const auto watch =
        cache.watch(open_folder(base / ("many-" + std::to_string(i))).get(), keys.back(), start + std::chrono::milliseconds(i));
    ASSERT_TRUE(watch);
    cache.keep(*watch, keys.back(), "", answer, start + std::chrono::milliseconds(i));
  }
  EXPECT_FALSE(cache.find(keys.front(), "", start + std::chrono::seconds(1)));
  EXPECT_TRUE(cache.find(keys[1], "", start + std::chrono::seconds(1)));
  EXPECT_TRUE(cache.find(keys.back(), "", start + std::chrono::seconds(1)));

  // Past the most folders watched, the least recently used folder's watch is let go, and the
  // answer kept under it goes with it.
  TreeAnswerCache watched;
  {
    const auto watch = watched.watch(open_folder(base / "many-0").get(), keys[0], start);
    ASSERT_TRUE(watch);
    watched.keep(*watch, keys[0], "", answer, start);
  }
  EXPECT_TRUE(watched.find(keys[0], "", start));
  for (std::size_t i = 1; i <= TreeAnswerCache::most_folders; ++i) {
    const FileKey key = folder_key(i);
    ASSERT_TRUE(watched.watch(open_folder(base / ("many-" + std::to_string(i))).get(), key,
                              start + std::chrono::milliseconds(i)));
  }
  EXPECT_FALSE(watched.find(keys[0], "", start + std::chrono::seconds(1)));

  // Within the byte bound: the oldest answers make room, one larger than the bound is not kept.
  TreeAnswerCache sized;
  const auto answer_of = [](std::size_t bytes) {
    return std::make_shared<const KeptTreeAnswer>(KeptTreeAnswer{std::string(bytes, ' '), {}});
  };
  const std::vector<std::size_t> sizes = {TreeAnswerCache::most_bytes / 2, TreeAnswerCache::most_bytes / 2,
                                          TreeAnswerCache::most_bytes / 2, TreeAnswerCache::most_bytes + 1};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto watch = sized.watch(open_folder(base / ("many-" + std::to_string(i))).get(), keys[i], start);
    ASSERT_TRUE(watch);
    sized.keep(*watch, keys[i], "", answer_of(sizes[i]), start + std::chrono::milliseconds(i));
  }
  EXPECT_FALSE(sized.find(keys[0], "", start));
  EXPECT_TRUE(sized.find(keys[1], "", start));
  EXPECT_TRUE(sized.find(keys[2], "", start));
  EXPECT_FALSE(sized.find(keys[3], "", start));
  fs::remove_all(base);
}

TEST(RecentFolders, RememberSmallFoldersForAWhileAndNoMoreThanTheirNumber) {
  const SteadyTime start{};
  const FileKey folder{1, 2};
  struct Case {
    const char* what;
    std::size_t entries;
    std::chrono::milliseconds later;
    bool warm;
  };
  const std::vector<Case> cases = {
      {"just listed", 3, std::chrono::milliseconds(0), true},
      {"listed a moment ago", RecentFolders::most_entries, RecentFolders::warm_time - std::chrono::milliseconds(1), true},
      {"listed too long ago", 3, RecentFolders::warm_time, false},
      {"too large", RecentFolders::most_entries + 1, std::chrono::milliseconds(0), false},
  };
  for (const auto& c : cases) {
    RecentFolders recent;
    recent.listed(folder, c.entries, start);
    EXPECT_EQ(recent.is_warm(folder, start + c.later), c.warm) << c.what;
    EXPECT_FALSE(recent.is_warm(FileKey{1, 3}, start)) << c.what;
  }

  // A folder that grew past the bound is forgotten.
  RecentFolders recent;
  recent.listed(folder, 3, start);
  recent.listed(folder, RecentFolders::most_entries + 1, start);
  EXPECT_FALSE(recent.is_warm(folder, start));

  // Full of warm folders, a new one is not remembered; once they have cooled it is.
  for (ino_t i = 0; i < RecentFolders::most_folders; ++i) recent.listed(FileKey{9, i}, 1, start);
  recent.listed(folder, 3, start);
  EXPECT_FALSE(recent.is_warm(folder, start));
  recent.listed(folder, 3, start + RecentFolders::warm_time);
  EXPECT_TRUE(recent.is_warm(folder, start + RecentFolders::warm_time));
}

// The text answer is written as text too: the same bytes as its JSON value dumped.
}  // namespace
}  // namespace yeru::lan_share
