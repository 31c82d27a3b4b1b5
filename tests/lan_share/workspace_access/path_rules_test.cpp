/*
 * Checks how a client's path text becomes a place in the workspace: first the text rules alone,
 * then resolution against a real folder with links, then the opening of folders for writing.
 * WorkspaceFixture builds that folder and fills a ShareState by hand, without starting a server.
 * Most checks are tables that compare describe's one-line result, either the path or the status
 * and message, so a refusal for the wrong reason fails as well.
 */
#include "lan_share/workspace_access/path_rules.hpp"

#include "lan_share/share_state.hpp"
#include "lan_share/workspace_access/confined_open.hpp"
#include "lan_share/support/fake_clock.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "support/headless_app.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>

namespace yeru::lan_share {
namespace {

namespace fs = std::filesystem;

std::string describe(const Result<fs::path, ApiError>& result) {
  if (!result) return std::to_string(result.error().status_code) + " " + result.error().message;
  return result->string();
}

TEST(PathRules, SanitizingNormalisesOrRefusesTheClientsText) {
  // Refusals are judged on the text alone: "notes/../../x" is refused without a look at the disk.
  // The NUL case gives its length explicitly, since a plain literal would end at the NUL and pass
  // as "notes/a".
  const std::pair<std::string, std::string> cases[] = {
      // normalised
      {"notes/a.md", "notes/a.md"},
      {"notes\\sub\\a.md", "notes/sub/a.md"},
      {"./notes//./a.md", "notes/a.md"},
      {"  notes/a.md \t", "notes/a.md"},
      {"\u3000notes/a.md\u00a0", "notes/a.md"},  // Unicode blanks are trimmed too
      {"notes/a.md/", "notes/a.md"},
      {"", ""},
      {".", ""},
      {"   ", ""},
      {"./.", ""},
      {"名前/ノート.md", "名前/ノート.md"},
      // refused
      {"/etc/passwd", "400 非法路径"},
      {"\\etc", "400 非法路径"},
      {"C:/notes", "400 非法路径"},
      {"notes/a:b.md", "400 非法路径"},
      {"../x", "400 非法路径"},
      {"notes/../../x", "400 非法路径"},
      {"notes\\..\\x", "400 非法路径"},
      {".git/config", "400 非法路径"},
      {"notes/.hidden/a.md", "400 非法路径"},
      {std::string("notes/a\0b.md", 11), "400 非法路径"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(describe(sanitize_relative_path(text)), expected) << text;
}

TEST(PathRules, ContainmentComparesWholeComponents) {
  EXPECT_TRUE(is_inside("/a/b", "/a/b"));
  EXPECT_TRUE(is_inside("/a/b/c", "/a/b"));
  // "/a/bc" starts with the text "/a/b" but is a sibling of it, which a plain prefix comparison
  // would miss.
  EXPECT_FALSE(is_inside("/a/bc", "/a/b"));
  EXPECT_FALSE(is_inside("/a", "/a/b"));
  EXPECT_TRUE(is_inside("/anything", "/"));
}

// A workspace with a note, a folder, and links that lead in, out and nowhere.
struct WorkspaceFixture {
  // state is built from desktop.app, so desktop has to stay declared before it.
  WorkspaceFixture() : state(desktop.app, std::make_shared<testing::FakeShareClock>(), ServerLimits{}) {
    const fs::path root = base / "vault";
    fs::create_directories(root / "notes");
    fs::create_directories(base / "outside");
    std::ofstream(root / "notes" / "a.md") << "a";
    std::ofstream(base / "outside" / "secret.md") << "s";
    fs::create_symlink(base / "outside", root / "escape");
    fs::create_symlink(root / "notes", root / "state-link");
    // Its target is never created, so the link exists as an entry but leads to no file.
    fs::create_symlink(base / "outside" / "new.md", root / "dangling.md");
    fs::create_symlink(base / "outside" / "secret.md", root / "notes" / "secret-link.md");
    state.root = root;
    // Taken once the folder exists, as canonical() fails on a missing path. Expected paths are
    // built from it too, so a link in the temporary folder's own path makes no difference.
    state.canonical_root = fs::canonical(root);
    // O_PATH yields a handle that stands for the folder without opening it for reading.
    state.root_folder = FileDescriptor(::open(state.canonical_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  std::string canonical(const fs::path& relative) const { return (state.canonical_root / relative).string(); }

  yeru::testing::TempFolder temp;
  // Initialised from temp, which therefore comes first. "vault" and "outside" are siblings beneath
  // it, so "outside" is out of the root yet removed from no other place.
  fs::path base = temp.path();
  yeru::testing::HeadlessApp desktop;
  ShareState state;
};

TEST(PathRules, ExistingPathsResolveInsideTheRootOnly) {
  WorkspaceFixture fixture;
  // The three kinds of refusal differ: "../vault/notes/a.md" would lead back inside but fails on
  // its text (400), "escape" exists and leads out (403), and "dangling.md" has no target to judge
  // (404).
  const std::pair<std::string, std::string> cases[] = {
      {"notes/a.md", fixture.canonical("notes/a.md")},
      {"notes\\a.md", fixture.canonical("notes/a.md")},
      {"", fixture.canonical("")},
      {"state-link/a.md", fixture.canonical("notes/a.md")},  // a link that stays inside
      {"notes/missing.md", "404 文件不存在"},
      {"escape/secret.md", "403 路径越界"},
      {"escape", "403 路径越界"},
      {"notes/secret-link.md", "403 路径越界"},
      {"dangling.md", "404 文件不存在"},
      {"../vault/notes/a.md", "400 非法路径"},
  };
  for (const auto& [text, expected] : cases) {
    std::string want = expected;
    // Joining the root with "" leaves a trailing slash, "…/vault/", which the resolved path does
    // not have.
    if (want.ends_with("/")) want.pop_back();
    EXPECT_EQ(describe(resolve_existing_path(fixture.state, text)), want) << text;
  }
}

TEST(PathRules, WriteTargetsNeverLeaveTheRoot) {
  WorkspaceFixture fixture;
  // The last component may be missing but its folder may not, and that case has its own message,
  // different from the one for a missing file.
  const std::pair<std::string, std::string> cases[] = {
      {"notes/a.md", fixture.canonical("notes/a.md")},          // an existing file
      {"notes/new.md", fixture.canonical("notes/new.md")},      // a new file in an existing folder
      {"state-link/new.md", fixture.canonical("notes/new.md")},  // through a link that stays inside
      {"missing/new.md", "404 目录不存在"},
      {"escape/new.md", "403 路径越界"},
      {"notes/secret-link.md", "403 路径越界"},
      // A dangling link exists as an entry: it is not written through to where it points.
      {"dangling.md", "404 文件不存在"},
      {".hidden.md", "400 非法路径"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(describe(resolve_write_path(fixture.state, text)), expected) << text;
  }
  // The target of the dangling link must still be absent after all the resolving above.
  EXPECT_FALSE(fs::exists(fixture.base / "outside" / "new.md"));
}

TEST(PathRules, WriteFoldersAreOpenedBeneathTheRootWithoutFollowingALink) {
  WorkspaceFixture fixture;
  const auto describe_folder = [&](const std::string& relative) {
    const auto folder = open_folder_beneath(fixture.state, relative);
    return folder ? std::string("opened") : std::to_string(folder.error().status_code) + " " + folder.error().message;
  };
  // This function expects a path that is already resolved, so "state-link" is refused here
  // although resolve_write_path accepts it as part of a path.
  const std::pair<std::string, std::string> cases[] = {
      {"", "opened"},
      {"notes", "opened"},
      // Resolved paths hold no links: one found on the way was planted since.
      {"state-link", "403 路径越界"},
      {"escape", "403 路径越界"},
      {"notes/a.md", "403 路径越界"},
      {"missing", "404 目录不存在"},
  };
  for (const auto& [relative, expected] : cases) EXPECT_EQ(describe_folder(relative), expected) << relative;

  // A write through a link inside the root goes to the file the link reaches, under its own name.
  const auto target = open_write_target(fixture.state, "state-link/new.md");
  ASSERT_TRUE(target);
  // The request named "state-link/new.md"; the result names the real place, split into the folder
  // "notes" and the name "new.md".
  EXPECT_EQ(target->relative_path, "notes/new.md");
  EXPECT_EQ(target->relative_folder, "notes");
  EXPECT_EQ(target->name, "new.md");
  // One step up from "notes" is the root and the second leaves it. The answer is 403, not the 400
  // that sanitizing gives for "..".
  EXPECT_EQ(describe_folder("notes/../.."), "403 路径越界");
}

}  // namespace
}  // namespace yeru::lan_share
