#include "workspace/watch/watch_filters.hpp"

#include "watch_test_support.hpp"

#include <gtest/gtest.h>

namespace yeru::workspace {
namespace {

using yeru::testing::make_folders;
using yeru::testing::TempFolder;

TEST(WatchFilters, IgnoredComponents) {
  struct Case {
    std::string_view path;
    bool ignored;
  };
  for (const Case& c : {
           Case{"", false},                          // the root itself
           Case{"notes/a.md", false},                //
           Case{"Node_Modules/x.md", false},         // exact, case-sensitive names only
           Case{".git", true},                       //
           Case{"a/.trash/b/c.md", true},            // at any depth
           Case{"a/node_modules", true},             //
           Case{"__MACOSX/x.png", true},             //
           Case{"a/./b.md", true},                   // "." and ".." begin with "."
           Case{"a/../b.md", true},                  //
           Case{"a\\.git\\b.md", false},             // on Linux "\" is part of a name
       }) {
    EXPECT_EQ(has_ignored_component(c.path), c.ignored) << c.path;
  }
}

TEST(WatchFilters, RelativePaths) {
  struct Case {
    std::string_view root;
    std::string_view path;
    std::optional<std::string> relative;
  };
  for (const Case& c : {
           Case{"/home/u/notes", "/home/u/notes", ""},                   // the folder itself
           Case{"/home/u/notes", "/home/u/notes/a.md", "a.md"},          //
           Case{"/home/u/notes", "/home/u/notes/d/e/f.md", "d/e/f.md"},  //
           Case{"/home/u/notes", "/home/u/notes2/a.md", std::nullopt},   // whole components only
           Case{"/home/u/notes", "/home/u/other/a.md", std::nullopt},    //
           Case{"/home/u/notes", "/home/u/notes/.git/x", std::nullopt},  // ignored component
           Case{"/home/u/notes", "/home/u/notes/bad\xff.md", std::nullopt},  // not valid UTF-8
           Case{"/home/u/notes", "/home/u/notes/a\\b.md", "a\\b.md"},     // a "\" stays as it is
           Case{"/", "/a.md", "a.md"},                                    // the file-system root
       }) {
    EXPECT_EQ(workspace_relative_path(c.root, c.path), c.relative) << c.root << " " << c.path;
  }
}

// The workspace filter: notes and attachments always; structural changes also for names
// without extension and for whatever is a folder at the moment of filtering.
TEST(WatchFilters, WorkspaceEventPaths) {
  TempFolder root;
  make_folders(root / "old.notes");
  make_folders(root / "drafts");
  struct Case {
    std::string relative;
    bool structural;
    bool passes;
  };
  for (const Case& c : {
           Case{"a.md", false, true},          // a content change to a note
           Case{"A.MD", false, true},          //
           Case{"a.tmp", false, false},        // a content change to anything else
           Case{"drafts", true, true},         // a folder created
           Case{"drafts", false, false},       // its attributes changed
           Case{"c.tmp", true, false},         // a file created with another extension
           Case{"README", true, true},         // no extension: may be a folder that is gone
           Case{".md", true, false},           // a dot name is ignored
           Case{"old.notes", true, true},      // a folder with a dot in its name, present
           Case{"gone.notes", true, false},    // the same, no longer there
           Case{"img/photo.JPEG", true, true}, //
           Case{"f.", true, false},            // an empty extension is an extension
           Case{"", true, true},               // the root itself (an overflow)
           Case{"", false, false},             //
       }) {
    const std::string absolute = c.relative.empty() ? root.text() : root / c.relative;
    const auto filtered = filter_workspace_event_path(root.text(), c.structural, absolute);
    EXPECT_EQ(filtered.has_value(), c.passes) << c.relative << " structural " << c.structural;
    if (filtered) {
      EXPECT_EQ(*filtered, c.relative);
    }
  }
}

}  // namespace
}  // namespace yeru::workspace
