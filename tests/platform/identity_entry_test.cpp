// The identity entry start-up writes: when it is written, what it holds, and what it never
// touches, checked with the desktop's own validator.

#include "platform/xdg/identity_entry.hpp"

#include "support/child_process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace yeru::platform::xdg {
namespace {

namespace fs = std::filesystem;
using yeru::testing::ChildProcess;
using yeru::testing::file_content;
using yeru::testing::TempHome;

// The tests need only bytes that can be compared one by one with the icon file, not a picture that
// can be shown.
constexpr std::uint8_t icon_bytes[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};

class IdentityEntry : public ::testing::Test {
 protected:
  // The search path is set before `dirs` is read, so the system-wide folder the tests see is the
  // one inside the temporary home.
  IdentityEntry() {
    home.set_variable("XDG_DATA_DIRS", home.folder().make_dir("system-data"));
    dirs = current_xdg_dirs();
    program = home.folder().write("bin/yeru", "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  fs::path user_entry() const { return home.data_home() / "applications" / "com.yeru.editor.desktop"; }
  fs::path system_entry() const { return home.folder().path() / "system-data" / "applications" / "com.yeru.editor.desktop"; }
  // Replaces whatever the file held. The temporary stream closes at the end of its statement, so
  // the text is in the file before `ensure` looks at it.
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  Result<IdentityEntryOutcome> ensure(const std::string& executable) {
    return ensure_identity_entry(dirs, identity, executable);
  }

  // Declared first, so it exists before the constructor body uses it and outlives the other
  // members.
  TempHome home;
  XdgDirs dirs;
  std::string program;
  const ProgramIdentity identity{.id = "com.yeru.editor", .name = "Yeru", .window_class = "com.yeru.editor", .icon_png = icon_bytes};
};

TEST_F(IdentityEntry, IsWrittenWhenNoneIsInstalledAndPassesTheValidator) {
  ASSERT_EQ(*ensure(program), IdentityEntryOutcome::written);
  const fs::path icon = home.data_home() / "icons" / "com.yeru.editor.png";
  // The whole file is compared, so an added, missing or reordered key fails here. The
  // X-Yeru-Identity line is the mark by which the next test's entries count as ours.
  EXPECT_EQ(file_content(user_entry().string()),
            "[Desktop Entry]\nType=Application\nName=Yeru\nExec=\"" + program + "\"\nIcon=" + icon.string() +
                "\nStartupWMClass=com.yeru.editor\nNoDisplay=true\nX-Yeru-Identity=true\n");
  // The array has no terminating zero, so the string is built from its two ends.
  EXPECT_EQ(file_content(icon.string()), std::string(std::begin(icon_bytes), std::end(icon_bytes)));
  // That is mode 0644: readable by everyone, writable by the owner, executable by no one.
  EXPECT_EQ(fs::status(user_entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The second "sh" fills $0 and the path arrives as $1, so the shell never parses the path as
  // code. Error output is merged in, so `complaints` holds both streams.
  ChildProcess validate({"sh", "-c", "desktop-file-validate \"$1\" 2>&1", "sh", user_entry().string()});
  const auto [code, complaints] = validate.finish();
  EXPECT_EQ(code, 0);
  // Stricter than the exit code alone: a hint or warning that still exits with 0 fails here.
  EXPECT_EQ(complaints, "");
  // Started again from the same place, it stays as it is.
  EXPECT_EQ(*ensure(program), IdentityEntryOutcome::current);
}

TEST_F(IdentityEntry, IsRenewedOnlyWhenItIsOursAndNamesAnotherExecutable) {
  const std::string ours_elsewhere = "[Desktop Entry]\nType=Application\nName=Yeru\nExec=\"/old/place/yeru\"\nX-Yeru-Identity=true\n";
  // Name=Kept differs from the identity's name, so a needless rewrite would show in the text.
  const std::string ours_here = "[Desktop Entry]\nType=Application\nName=Kept\nExec=\"" + program + "\"\nX-Yeru-Identity=true\n";
  const std::string users_own = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/home/u/bin/wrapper %U\n";
  // It bears our mark and names another executable, as the first case does, yet Hidden=true must
  // keep it from being renewed.
  const std::string hidden = "[Desktop Entry]\nType=Application\nName=Yeru\nExec=/old/yeru\nHidden=true\nX-Yeru-Identity=true\n";
  const struct {
    const char* what;
    std::string text;
    IdentityEntryOutcome outcome;
  } cases[] = {
      {"ours, for an executable that moved", ours_elsewhere, IdentityEntryOutcome::written},
      {"ours, for this executable", ours_here, IdentityEntryOutcome::current},
      {"the user's own, for another program", users_own, IdentityEntryOutcome::installed},
      {"ours, hidden by the user", hidden, IdentityEntryOutcome::installed},
      {"not a key file", "garbage", IdentityEntryOutcome::installed},
  };
  // The cases share one home, each overwriting the entry the last one left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(user_entry(), c.text);
    const auto outcome = ensure(program);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, c.outcome);
    const std::string now = file_content(user_entry().string());
    if (c.outcome == IdentityEntryOutcome::written) {
      EXPECT_NE(now.find("\nExec=\"" + program + "\"\n"), std::string::npos) << now;
    } else {
      EXPECT_EQ(now, c.text);
    }
  }
  // A link in its place (a dot-file manager's) is left alone.
  fs::remove(user_entry());
  // As a plain file this same text is renewed, as the first case shows, so only the link can make
  // the outcome differ.
  write(home.folder().path() / "dotfiles" / "yeru.desktop", ours_elsewhere);
  fs::create_symlink(home.folder().path() / "dotfiles" / "yeru.desktop", user_entry());
  EXPECT_EQ(*ensure(program), IdentityEntryOutcome::installed);
  // Checks the link itself, while the next line reads through it: the entry was neither replaced
  // by a file nor written through to its target.
  EXPECT_TRUE(fs::is_symlink(user_entry()));
  EXPECT_EQ(file_content(user_entry().string()), ours_elsewhere);
}

TEST_F(IdentityEntry, AnEntryInstalledSystemWideIsNeitherTouchedNorShadowed) {
  const std::string package = "[Desktop Entry]\nType=Application\nName=Yeru\nExec=/usr/bin/yeru %U\nIcon=yeru\n";
  write(system_entry(), package);
  EXPECT_EQ(*ensure(program), IdentityEntryOutcome::installed);
  EXPECT_EQ(file_content(system_entry().string()), package);
  // An entry in the user's data folder would take precedence over the system's one with the same
  // name.
  EXPECT_FALSE(fs::exists(user_entry()));
  EXPECT_FALSE(fs::exists(home.data_home() / "icons"));
}

TEST_F(IdentityEntry, NamesAnyExecutablePathTheEntryCanHoldAndRefusesOneThatIsNotUtf8) {
  const std::string odd = home.folder().write("odd \"dir\" $x `y` 100%/yeru", "#!/bin/sh\n");
  ASSERT_EQ(*ensure(odd), IdentityEntryOutcome::written);
  const std::string text = file_content(user_entry().string());
  // Two layers of escaping meet here. Quoting in Exec turns " into \", and the key file's string
  // escaping doubles that backslash, giving \\" in the file; $ and ` go the same way. The percent
  // sign is doubled instead, so 100% becomes 100%%.
  EXPECT_NE(text.find("\nExec=\"" + home.folder().text() + "/odd \\\\\"dir\\\\\" \\\\$x \\\\`y\\\\` 100%%/yeru\"\n"),
            std::string::npos)
      << text;
  ChildProcess validate({"sh", "-c", "desktop-file-validate \"$1\" 2>&1", "sh", user_entry().string()});
  EXPECT_EQ(validate.finish(), (std::pair<int, std::string>{0, ""}));

  // Without this, the entry written above would still be there and the last check could not show
  // that the refused call wrote nothing.
  fs::remove(user_entry());
  // The byte E9 opens a three-byte UTF-8 sequence, but a slash follows it, so the path is not
  // valid text.
  const auto refused = ensure(home.folder().text() + "/caf\xE9/yeru");
  ASSERT_FALSE(refused);
  // The bad byte appears as U+FFFD, the replacement character, so the message itself remains valid
  // UTF-8.
  EXPECT_EQ(refused.error(), "the program's path " + home.folder().text() +
                                 "/caf\xEF\xBF\xBD/yeru is not UTF-8 text, which a desktop entry cannot name");
  EXPECT_FALSE(fs::exists(user_entry()));
}

}  // namespace
}  // namespace yeru::platform::xdg
