// Listing, tree scan and batch reads on a small workspace the tests build: ignored folders,
// links to folders, a FIFO named like a note, a name that is not UTF-8, and depth limits.

#include "workspace/file_access.hpp"
#include "workspace/listing_commands.hpp"
#include "workspace/tree_scan.hpp"

#include "core/file_descriptor.hpp"
#include "core/inotify_events.hpp"
#include "support/command_harness.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <algorithm>
#include <map>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yeru::workspace {
namespace {

using yeru::testing::CommandHarness;
using yeru::testing::TempFolder;

const std::string fffd = "\xEF\xBF\xBD";

// root/
//   a/x.md  a/deep/y.md  a/deep/deeper/z.md  b/note.txt  Node_Modules/n.md
//   .git/config.md  node_modules/m.md  __MACOSX/k.md          (ignored folders)
//   .gitignore  .md  A.MD  b.Markdown  c.JPEG  d.md.bak  e  f.    (files)
//   link-dir -> a   link.md -> a   pipe.md (FIFO)   bad\xFF.md
class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"a/x.md", "a/deep/y.md", "a/deep/deeper/z.md", "b/note.txt", "Node_Modules/n.md",
                             ".git/config.md", "node_modules/m.md", "__MACOSX/k.md", ".gitignore", ".md", "A.MD",
                             "b.Markdown", "c.JPEG", "d.md.bak", "e", "f."}) {
      folder.write(file, "text");
    }
    folder.write("bad\xFF.md", "12345678");
    ASSERT_EQ(::symlink((folder / "a").c_str(), (folder / "link-dir").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "a").c_str(), (folder / "link.md").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder / "pipe.md").c_str(), 0600), 0);
  }

  std::string root() const { return folder.path().string(); }

  std::vector<TreeEntry> scan(std::uint32_t max_depth = default_scan_depth) {
    auto entries = scan_tree(root(), ScanOptions{.max_depth = max_depth});
    EXPECT_TRUE(entries) << entries.error();
    return entries ? *entries : std::vector<TreeEntry>{};
  }

  static std::set<std::string> paths_of(const std::vector<TreeEntry>& entries) {
    std::set<std::string> paths;
    for (const auto& entry : entries) paths.insert(entry.path);
    return paths;
  }

  CommandHarness harness;
  TempFolder folder;
};

TEST_F(Workspace, ScanTreeKeepsNotesAndFoldersAndDropsIgnoredSubtrees) {
  const auto entries = scan();
  const std::set<std::string> expected = {
      "a", "a/x.md", "a/deep", "a/deep/y.md", "a/deep/deeper", "a/deep/deeper/z.md", "b", "b/note.txt",
      "Node_Modules", "Node_Modules/n.md", "A.MD", "b.Markdown", "c.JPEG", "link.md", "pipe.md", "bad" + fffd + ".md",
  };
  EXPECT_EQ(paths_of(entries), expected);
  EXPECT_EQ(entries.size(), expected.size()) << "an entry is listed twice";
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.name, entry.path.substr(entry.path.rfind('/') + 1)) << entry.path;
    if (entry.is_dir) {
      EXPECT_EQ(entry.size, 0u) << entry.path;
    }
  }
  const auto find = [&](const std::string& path) {
    for (const auto& entry : entries) {
      if (entry.path == path) return entry;
    }
    return TreeEntry{};
  };
  // Links and FIFOs are files, never entered.
  EXPECT_FALSE(find("link.md").is_dir);
  EXPECT_FALSE(find("pipe.md").is_dir);
  EXPECT_TRUE(find("a/deep").is_dir);
  EXPECT_EQ(find("bad" + fffd + ".md").size, 8u);
  EXPECT_GT(find("a/x.md").mtime, 1'600'000'000'000u);
}

TEST_F(Workspace, ScanTreeIsPreOrder) {
  const auto entries = scan();
  // Everything below a folder comes right after it, before anything that is not below it.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].is_dir) continue;
    const std::string below = entries[i].path + "/";
    std::size_t end = i + 1;
    while (end < entries.size() && entries[end].path.starts_with(below)) ++end;
    for (std::size_t k = end; k < entries.size(); ++k) {
      EXPECT_FALSE(entries[k].path.starts_with(below)) << entries[k].path << " is apart from " << entries[i].path;
    }
  }
}

TEST_F(Workspace, ScanTreeStopsAtTheDepthLimit) {
  const struct {
    std::uint32_t max_depth;
    std::set<std::string> below_a;
  } cases[] = {
      {0, {}},
      {1, {"a/x.md", "a/deep"}},
      {2, {"a/x.md", "a/deep", "a/deep/y.md", "a/deep/deeper"}},
      {3, {"a/x.md", "a/deep", "a/deep/y.md", "a/deep/deeper", "a/deep/deeper/z.md"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> below_a;
    for (const auto& path : paths_of(scan(c.max_depth))) {
      if (path.starts_with("a/")) below_a.insert(path);
    }
    EXPECT_EQ(below_a, c.below_a) << "maxDepth " << c.max_depth;
  }
}

TEST_F(Workspace, ScanTreeRefusesWhatIsNotAFolder) {
  const std::string file = folder / "A.MD";
  const std::string missing = folder / "none";
  for (const std::string& bad_root : {file, missing, std::string("/tmp/a\0b", 8)}) {
    auto entries = scan_tree(bad_root);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), "not a directory: " + bad_root);
  }
  // A link to a folder is a fine root.
  auto through_link = scan_tree(folder / "link-dir");
  ASSERT_TRUE(through_link);
  EXPECT_EQ(paths_of(*through_link), (std::set<std::string>{"x.md", "deep", "deep/y.md", "deep/deeper", "deep/deeper/z.md"}));
}

TEST_F(Workspace, ScanTreeSkipsUnreadableSubfoldersButFailsOnAnUnreadableRoot) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  ASSERT_EQ(::chmod((folder / "a/deep").c_str(), 0), 0);
  const auto paths = paths_of(scan());
  EXPECT_TRUE(paths.count("a/deep"));
  EXPECT_FALSE(paths.count("a/deep/y.md"));
  EXPECT_TRUE(paths.count("b/note.txt"));

  const std::string locked = folder.make_dir("locked");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  auto entries = scan_tree(locked);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error(), locked + ": Permission denied (os error 13)");
}

int open_descriptor_count() {
  int count = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (::readdir(fds) != nullptr) ++count;
    ::closedir(fds);
  }
  return count;
}

TEST(ScanTreeDepth, DeepTreesNeedNeitherStackNorManyDescriptors) {
  TempFolder folder;
  std::string relative;
  for (int level = 0; level < 60; ++level) relative += (relative.empty() ? "" : "/") + std::string("d");
  folder.write(relative + "/leaf.md", "x");
  const int descriptors_before = open_descriptor_count();
  auto entries = scan_tree(folder.path().string(), ScanOptions{.max_depth = 1000, .held_descriptors = 4});
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 61u);
  std::string expected;
  for (int level = 0; level < 60; ++level) {
    expected += (expected.empty() ? "" : "/") + std::string("d");
    EXPECT_EQ((*entries)[level].path, expected);
  }
  EXPECT_EQ(entries->back().path, relative + "/leaf.md");
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

// A folder below the held descriptors is opened from its parent's open descriptor, not again
// from the deepest held ancestor one name at a time: each folder of a long chain is opened a
// bounded number of times, so the walk's cost grows with the depth, not with its square. The
// kernel itself counts the opens here (inotify's IN_OPEN on every folder of the chain).
TEST(ScanTreeDepth, EachFolderOfADeepChainIsOpenedAFewTimesOnly) {
  TempFolder folder;
  constexpr int levels = 120;  // the old walk's opens (levels squared / 2) fit the kernel's event queue
  std::vector<std::string> chain;
  std::string relative;
  for (int level = 0; level < levels; ++level) {
    relative += (relative.empty() ? "" : "/") + std::string("d");
    chain.push_back(folder / relative);
  }
  folder.write(relative + "/leaf.md", "x");
  const FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(inotify);
  std::map<int, int> level_of_watch;
  for (int level = 0; level < levels; ++level) {
    const int wd = ::inotify_add_watch(inotify.get(), chain[level].c_str(), IN_OPEN | IN_ONLYDIR);
    ASSERT_GE(wd, 0) << chain[level];
    level_of_watch[wd] = level;
  }
  for (const unsigned readers : {1u, 8u}) {
    auto entries = scan_tree(folder.text(), ScanOptions{.max_depth = 1000, .held_descriptors = 4, .readers = readers});
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), static_cast<std::size_t>(levels) + 1);

    std::vector<int> opens(levels, 0);
    bool overflowed = false;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t length = ::read(inotify.get(), buffer, sizeof buffer);
      if (length <= 0) break;
      visit_inotify_events(buffer, static_cast<std::size_t>(length), [&](const inotify_event& event, std::string_view name) {
        if (event.mask & IN_Q_OVERFLOW) overflowed = true;
        // The folder's own watch; its parent's reports the same open again under its name.
        if (name.empty() && level_of_watch.count(event.wd)) ++opens[level_of_watch[event.wd]];
        return true;
      });
    }
    EXPECT_FALSE(overflowed) << "more opens than the kernel queues";
    const auto most = std::max_element(opens.begin(), opens.end());
    EXPECT_LE(*most, 3) << "readers " << readers << ": the folder at level " << (most - opens.begin())
                        << " was opened " << *most << " times";
  }
}

// A deep folder that gave its descriptor up opens itself again through its subfolder's "..";
// when that subfolder was moved away meanwhile, ".." leads elsewhere, and the folder is found
// again by its names instead: its other subfolders are still listed, from the right place.
TEST(ScanTreeDepth, AFolderMovedAwayDuringTheScanDoesNotMisleadTheWalk) {
  TempFolder folder;
  folder.write("a/b/c/x.md", "x");
  std::set<std::string> expected = {"a", "a/b", "a/b/c", "a/b/c/x.md"};
  // Siblings of c; most are enumerated after it, and reached once c has moved.
  for (int i = 0; i < 20; ++i) {
    const std::string sibling = "a/b/s" + std::to_string(i);
    folder.write(sibling + "/n.md", "n");
    expected.insert(sibling);
    expected.insert(sibling + "/n.md");
  }
  std::set<std::string> listed;
  const Status status = scan_tree(folder.text(), ScanOptions{.max_depth = 10, .held_descriptors = 1, .readers = 1},
                                  [&](const TreeEntryView& entry) {
                                    listed.insert(std::string(entry.path));
                                    if (entry.path == "a/b/c/x.md") {
                                      ASSERT_EQ(::rename((folder / "a/b/c").c_str(), (folder / "c-moved").c_str()), 0);
                                    }
                                  });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(listed, expected);
}

// Subfolders are read ahead on helper threads; the walk takes them in its own order, so the
// answer is the one a single reader gives, at every depth limit and with deep folders that
// keep no descriptor (reached again from an ancestor).
TEST(ScanTreeReadAhead, HelpersChangeNeitherOrderNorContent) {
  TempFolder folder;
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 12; ++b) {
      const std::string below = "a" + std::to_string(a) + "/b" + std::to_string(b);
      for (int n = 0; n < 3; ++n) folder.write(below + "/c/note-" + std::to_string(n) + ".md", "x");
      folder.write(below + "/.git/hidden.md", "x");  // an ignored subtree
    }
  }
  ASSERT_EQ(::symlink((folder / "a0").c_str(), (folder / "a1/link-dir").c_str()), 0);
  for (const std::uint32_t max_depth : {0u, 1u, 2u, 10u}) {
    for (const std::uint32_t held : {32u, 2u}) {
      const ScanOptions single{.max_depth = max_depth, .held_descriptors = held, .readers = 1};
      const ScanOptions many{.max_depth = max_depth, .held_descriptors = held, .readers = 8};
      const auto expected = scan_tree(folder.path().string(), single);
      const auto got = scan_tree(folder.path().string(), many);
      ASSERT_TRUE(expected && got);
      EXPECT_EQ(tree_entries_json(*got), tree_entries_json(*expected)) << max_depth << " " << held;
    }
  }
  const auto all = scan_tree(folder.path().string(), ScanOptions{.readers = 8});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 12u + 12 * 12 * (1 + 1 + 3));  // a*, then b*, c, three notes each (not the link)
}

// Reads done ahead may hold their folder's descriptor only while some are to spare: a folder
// with hundreds of subfolders does not open them all at once.
TEST(ScanTreeReadAhead, DescriptorsStayBoundedInWideFolders) {
  TempFolder folder;
  for (int i = 0; i < 400; ++i) folder.write("f" + std::to_string(i) + "/g/n.md", "x");
  const int before = open_descriptor_count();
  int most = before;
  std::size_t seen = 0;
  const Status status = scan_tree(folder.path().string(), ScanOptions{.readers = 8}, [&](const TreeEntryView&) {
    if (++seen % 10 == 0) most = std::max(most, open_descriptor_count());
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(seen, 400u * 3);
  // 64 kept by finished reads, one per helper reading, the walk's stack, the count's own.
  EXPECT_LE(most - before, 64 + 8 + 4 + 1);
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST(ScanTreeJson, WritesWhatTheJsonLibraryWouldForEveryName) {
  TempFolder folder;
  // Names that need escaping, or repair, in JSON.
  for (const char* name : {"quote\"d.md", "back\\slash.md", "new\nline.md", "tab\tand\x01control.md", "del\x7F.md",
                           "bad\xFF\xFEname.md", "\xE4\xBD\xA0\xE5\xA5\xBD.md"}) {
    folder.write(std::string("dir \"x\"/") + name, "");
  }
  auto entries = scan_tree(folder.path().string());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 8u);
  auto text = scan_tree_json(folder.path().string());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, dump_json(tree_entries_json(*entries)));
  EXPECT_EQ(*scan_tree_json(folder.make_dir("empty")), "[]");
}

TEST_F(Workspace, ListDirListsOneLevelWithFilesOfEveryName) {
  const Json listing = harness.ok_json(&list_dir_command, "list_dir", Json{{"path", root()}});
  std::map<std::string, Json> by_name;
  for (const auto& entry : listing) by_name[entry["name"]] = entry;
  std::set<std::string> names;
  for (const auto& [name, entry] : by_name) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "Node_Modules", ".gitignore", ".md", "A.MD", "b.Markdown", "c.JPEG",
                                          "d.md.bak", "e", "f.", "link-dir", "link.md", "pipe.md", "bad" + fffd + ".md"}));
  EXPECT_EQ(by_name["link-dir"]["is_dir"], false);
  EXPECT_EQ(by_name["a"]["is_dir"], true);
  EXPECT_EQ(by_name["a"]["size"], 0);
  EXPECT_EQ(by_name["e"]["size"], 4);
  // Field order is part of the answer.
  EXPECT_EQ(by_name["e"].begin().key(), "name");
  std::vector<std::string> keys;
  for (const auto& [key, value] : by_name["e"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "is_dir", "mtime", "size"}));

  EXPECT_EQ(harness.call(&list_dir_command, "list_dir", Json{{"path", folder / "none"}}),
            "err " + (folder / "none") + ": No such file or directory (os error 2)");
  EXPECT_EQ(harness.call(&list_dir_command, "list_dir", Json{{"path", folder / "e"}}),
            "err " + (folder / "e") + ": Not a directory (os error 20)");
  // A FIFO is refused without waiting for a writer.
  EXPECT_EQ(harness.call(&list_dir_command, "list_dir", Json{{"path", folder / "pipe.md"}}),
            "err " + (folder / "pipe.md") + ": Not a directory (os error 20)");
}

TEST_F(Workspace, ScanTreeCommandReadsItsArgumentsAndAnswersRecords) {
  const Json tree = harness.ok_json(&scan_tree_command, "scan_tree", Json{{"root", root()}, {"maxDepth", nullptr}});
  ASSERT_TRUE(tree.is_array());
  EXPECT_EQ(tree.size(), 16u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "is_dir", "mtime", "size", "limit_hit"}));
  for (const auto& entry : tree) EXPECT_EQ(entry["limit_hit"], false);

  const Json shallow = harness.ok_json(&scan_tree_command, "scan_tree", Json{{"root", root()}, {"maxDepth", 0}});
  EXPECT_EQ(shallow.size(), 9u);
  EXPECT_EQ(harness.call(&scan_tree_command, "scan_tree", Json{{"root", root()}, {"maxDepth", -1}}),
            "err invalid argument `maxDepth` for command `scan_tree`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(harness.call(&scan_tree_command, "scan_tree", Json{{"root", folder / "e"}}),
            "err not a directory: " + (folder / "e"));
}

TEST_F(Workspace, ReadTextManyAnswersTextOrNullInOrder) {
  folder.write("gbk.md", "\xC4\xE3");
  folder.write("bom.md", "\xEF\xBB\xBFhi");
  const Json texts = harness.ok_json(
      &read_text_many_command, "read_text_many",
      Json{{"paths", {folder / "none.md", folder / "gbk.md", folder / "A.MD", folder / "pipe.md", folder / "a",
                      folder / "bom.md", std::string("/tmp/a\0b", 8)}}});
  EXPECT_EQ(texts, Json::parse(R"([null, null, "text", null, null, "\ufeffhi", null])"));
  // A link to an endless file of /proc, and a file that reports more than any note: null.
  const std::string endless = folder / "endless.md";
  ASSERT_EQ(::symlink("/proc/self/pagemap", endless.c_str()), 0);
  const std::string oversized = folder / "oversized.md";
  ASSERT_EQ(::truncate(folder.write("oversized.md", "").c_str(), static_cast<off_t>(workspace_file_cap) + 1), 0);
  EXPECT_EQ(harness.ok_json(&read_text_many_command, "read_text_many",
                            Json{{"paths", {endless, folder / "A.MD", oversized, folder / "bom.md"}}}),
            Json::parse(R"([null, "text", null, "\ufeffhi"])"));
  EXPECT_EQ(harness.call(&read_text_many_command, "read_text_many", Json{{"paths", {1}}}),
            "err invalid argument `paths` for command `read_text_many`: element 0: invalid type: integer `1`, "
            "expected a string");
}

// The whole answer is bounded as it is sent: a NUL goes out as six bytes, so two notes of
// 22 MiB of NULs are 264 MiB of answer. The note that would pass the bound answers null, as an
// unreadable one does, and the notes after it that still fit are read.
TEST_F(Workspace, ReadTextManyBoundsItsWholeAnswerAsSent) {
  constexpr std::size_t nul_bytes = std::size_t{22} << 20;
  for (const char* name : {"zeros-1.md", "zeros-2.md"}) {
    ASSERT_EQ(::truncate(folder.write(name, "").c_str(), static_cast<off_t>(nul_bytes)), 0);
  }
  const Json texts = harness.ok_json(
      &read_text_many_command, "read_text_many",
      Json{{"paths", {folder / "zeros-1.md", folder / "zeros-2.md", folder / "A.MD", folder / "none.md"}}});
  ASSERT_EQ(texts.size(), 4u);
  ASSERT_TRUE(texts[0].is_string());
  EXPECT_EQ(texts[0].get_ref<const std::string&>(), std::string(nul_bytes, '\0'));
  EXPECT_TRUE(texts[1].is_null());
  EXPECT_EQ(texts[2], "text");
  EXPECT_TRUE(texts[3].is_null());
}

}  // namespace
}  // namespace yeru::workspace
