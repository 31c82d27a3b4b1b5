// Desktop registration against the desktop's own tools: desktop-file-validate, xdg-mime and
// gio read what the program writes, in a home of the test's own (system folders included).

#include "platform/xdg_desktop_registration.hpp"

#include "support/child_process.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace yeru::platform {
namespace {

using yeru::testing::ChildProcess;
using yeru::testing::TempHome;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view text, std::filesystem::perms perms = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, perms);
}

// Exit code and standard output and error of a desktop tool.
std::pair<int, std::string> run_tool(const std::vector<std::string>& args) {
  std::vector<std::string> shell = {"sh", "-c", "\"$@\" 2>&1", "sh"};
  shell.insert(shell.end(), args.begin(), args.end());
  ChildProcess child(shell);
  return child.finish();
}

std::string first_line(std::string text) { return text.substr(0, text.find('\n')); }

class Registration : public ::testing::Test {
 protected:
  Registration() {
    // The system folders are the test's too, so the machine's own entries never count.
    set_env("XDG_DATA_DIRS", m_home.folder().make_dir("system-data"));
    set_env("XDG_CONFIG_DIRS", m_home.folder().make_dir("system-config"));
    set_env("XDG_CURRENT_DESKTOP", "");
    program = make_program("bin/yeru");
  }
  void set_env(const char* name, const std::string& value) { m_home.set_variable(name, value); }

  // An executable file in the test's folder.
  std::string make_program(std::string_view relative, std::string_view script = "#!/bin/sh\nexit 0\n") {
    const auto path = m_home.folder().path() / relative;
    write_file(path, script, std::filesystem::perms::owner_all);
    return path.string();
  }

  std::filesystem::path applications() const { return m_home.data_home() / "applications"; }
  std::filesystem::path system_applications() const { return m_home.folder().path() / "system-data" / "applications"; }
  std::filesystem::path user_list() const { return m_home.config_home() / "mimeapps.list"; }

  // Another program's entry for a type.
  void install_other(const std::filesystem::path& folder, const std::string& id, const std::string& mime_type) {
    write_file(folder / id, "[Desktop Entry]\nType=Application\nName=Other\nExec=" + make_program("bin/other") +
                                " %u\nMimeType=" + mime_type + ";\n");
  }

  TempHome m_home;
  std::string program;
};

TEST_F(Registration, TheSchemeIsOursOnlyWhenItsEntryStartsThisVeryExecutable) {
  XdgDesktopRegistration ours({.executable = program});
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::none);
  // Withdrawing what was never registered is no error.
  EXPECT_TRUE(ours.set_uri_scheme(false).ok());

  ASSERT_TRUE(ours.set_uri_scheme(true).ok());
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::current);
  const auto entry = applications() / "com.yeru.editor-url.desktop";
  const auto [valid, complaints] = run_tool({"desktop-file-validate", entry.string()});
  EXPECT_EQ(valid, 0) << complaints;
  EXPECT_EQ(complaints, "");
  EXPECT_EQ(first_line(run_tool({"xdg-mime", "query", "default", "x-scheme-handler/yeru"}).second),
            "com.yeru.editor-url.desktop");

  // The executable moved: the entry names the old place.
  XdgDesktopRegistration moved({.executable = make_program("elsewhere/yeru")});
  EXPECT_EQ(moved.uri_scheme_state(), SchemeState::other);
  // A program whose path merely starts with the registered one is another program.
  XdgDesktopRegistration longer({.executable = make_program("bin/yeru-helper")});
  EXPECT_EQ(longer.uri_scheme_state(), SchemeState::other);
  // A link to the registered executable is the same program.
  std::filesystem::create_symlink(program, m_home.folder().path() / "link-to-yeru");
  XdgDesktopRegistration linked({.executable = (m_home.folder().path() / "link-to-yeru").string()});
  EXPECT_EQ(linked.uri_scheme_state(), SchemeState::current);

  ASSERT_TRUE(ours.set_uri_scheme(false).ok());
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::none);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(first_line(run_tool({"xdg-mime", "query", "default", "x-scheme-handler/yeru"}).second), "");
}

TEST_F(Registration, AnotherProgramsHandlerIsOtherUntilOursIsRegisteredAndAgainAfter) {
  install_other(system_applications(), "other-links.desktop", "x-scheme-handler/yeru");
  XdgDesktopRegistration ours({.executable = program});
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::other);
  ASSERT_TRUE(ours.set_uri_scheme(true).ok());
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::current);
  ASSERT_TRUE(ours.set_uri_scheme(false).ok());
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::other);
  // A handler whose command is empty is there, and not ours.
  write_file(applications() / "empty.desktop", "[Desktop Entry]\nType=Application\nName=E\nExec=\nMimeType=x-scheme-handler/yeru;\n");
  write_file(user_list(), "[Default Applications]\nx-scheme-handler/yeru=empty.desktop;\n");
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::other);
}

TEST_F(Registration, OtherProgramsLinesAndCommentsSurviveOnAndOff) {
  const std::string original =
      "# managed by hand\n"
      "[Default Applications]\n"
      "text/html=firefox-esr.desktop;\n"
      "x-scheme-handler/yeru=other-links.desktop;\n"
      "\n"
      "# associations\n"
      "[Added Associations]\n"
      "image/png = eog.desktop;gimp.desktop;\n";
  write_file(user_list(), original);
  install_other(applications(), "other-links.desktop", "x-scheme-handler/yeru");
  XdgDesktopRegistration ours({.executable = program});
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::other);

  ASSERT_TRUE(ours.set_uri_scheme(true).ok());
  EXPECT_EQ(read_file(user_list()),
            "# managed by hand\n"
            "[Default Applications]\n"
            "text/html=firefox-esr.desktop;\n"
            "x-scheme-handler/yeru=com.yeru.editor-url.desktop;other-links.desktop;\n"
            "\n"
            "# associations\n"
            "[Added Associations]\n"
            "image/png = eog.desktop;gimp.desktop;\n");
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::current);
  EXPECT_EQ(first_line(run_tool({"xdg-mime", "query", "default", "x-scheme-handler/yeru"}).second),
            "com.yeru.editor-url.desktop");
  // The file keeps its permission bits.
  EXPECT_EQ(std::filesystem::status(user_list()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ASSERT_TRUE(ours.set_uri_scheme(false).ok());
  EXPECT_EQ(read_file(user_list()), original);
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::other);
}

// What the desktop's own key-file reader (GLib) makes of a list: none when it refuses the file
// or the value.
std::optional<std::vector<std::string>> glib_list(const std::string& text, const char* group, const char* key) {
  GKeyFile* file = g_key_file_new();
  std::optional<std::vector<std::string>> items;
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    gsize count = 0;
    if (gchar** values = g_key_file_get_string_list(file, group, key, &count, nullptr)) {
      items.emplace(values, values + count);
      g_strfreev(values);
    } else if (!g_key_file_has_key(file, group, key, nullptr)) {
      items.emplace();
    }
  }
  g_key_file_free(file);
  return items;
}

struct EscapeCase {
  std::string before;  // the user's list
  std::string after;   // once the scheme is ours
};

// Other programs' items keep every byte, escapes included, and GLib reads the edited file as
// the old one with our entry first; withdrawing gives back the file as it was.
TEST_F(Registration, OtherItemsKeepTheirEscapesThroughOnAndOff) {
  const std::string defaults = "[Default Applications]\n";
  const std::string ours = "com.yeru.editor-url.desktop;";
  const std::string tail = "text/html=web\\sbrowser.desktop;\n";
  const std::vector<EscapeCase> cases = {
      // an escaped line feed stays escaped
      {defaults + "x-scheme-handler/yeru=other\\nname.desktop;\n" + tail,
       defaults + "x-scheme-handler/yeru=" + ours + "other\\nname.desktop;\n" + tail},
      // an escaped semicolon keeps one item whole
      {defaults + "x-scheme-handler/yeru=a\\;b.desktop;\n" + tail,
       defaults + "x-scheme-handler/yeru=" + ours + "a\\;b.desktop;\n" + tail},
      // an escaped backslash before a separator ends its item there
      {defaults + "x-scheme-handler/yeru=a\\\\;b.desktop;\n" + tail,
       defaults + "x-scheme-handler/yeru=" + ours + "a\\\\;b.desktop;\n" + tail},
      // space, tab and return escapes
      {defaults + "x-scheme-handler/yeru=\\sx\\ty\\rz.desktop;\n" + tail,
       defaults + "x-scheme-handler/yeru=" + ours + "\\sx\\ty\\rz.desktop;\n" + tail},
      // no separator after the last item, and an empty item in between
      {defaults + "x-scheme-handler/yeru=a.desktop;;b.desktop\n" + tail,
       defaults + "x-scheme-handler/yeru=" + ours + "a.desktop;;b.desktop\n" + tail},
      // the key given twice: the reader takes the last line, so that is the one edited
      {defaults + "x-scheme-handler/yeru=first.desktop;\nx-scheme-handler/yeru=second\\;x.desktop;\n" + tail,
       defaults + "x-scheme-handler/yeru=first.desktop;\nx-scheme-handler/yeru=" + ours + "second\\;x.desktop;\n" + tail},
      // the group given twice: the reader merges them, the later line wins
      {defaults + "x-scheme-handler/yeru=first.desktop;\n[Other]\nk=v\n" + defaults + "x-scheme-handler/yeru=b\\n.desktop;\n",
       defaults + "x-scheme-handler/yeru=first.desktop;\n[Other]\nk=v\n" + defaults + "x-scheme-handler/yeru=" + ours +
           "b\\n.desktop;\n"},
  };
  XdgDesktopRegistration registration({.executable = program});
  for (const auto& c : cases) {
    write_file(user_list(), c.before);
    const auto read_before = glib_list(c.before, "Default Applications", "x-scheme-handler/yeru");
    ASSERT_TRUE(read_before.has_value()) << c.before;

    ASSERT_TRUE(registration.set_uri_scheme(true).ok()) << c.before;
    const std::string written = read_file(user_list());
    EXPECT_EQ(written, c.after);
    auto expected = *read_before;
    expected.insert(expected.begin(), "com.yeru.editor-url.desktop");
    EXPECT_EQ(glib_list(written, "Default Applications", "x-scheme-handler/yeru"), expected) << written;
    EXPECT_EQ(glib_list(written, "Default Applications", "text/html"), glib_list(c.before, "Default Applications", "text/html"))
        << written;
    EXPECT_EQ(registration.uri_scheme_state(), SchemeState::current) << written;

    ASSERT_TRUE(registration.set_uri_scheme(false).ok()) << c.before;
    EXPECT_EQ(read_file(user_list()), c.before);
    EXPECT_EQ(registration.uri_scheme_state(), SchemeState::none) << c.before;
  }
}

struct ReadingCase {
  std::string list;  // the user's mimeapps.list before
  std::vector<std::string> while_on;   // what GLib reads for the scheme once ours is the default
  std::vector<std::string> once_off;   // and once it is withdrawn again
};

// What GLib reads from the list stays what it was, but for our entry, through on and off:
// the lines GLib reads are the ones edited, their blanks kept as GLib reads them.
TEST_F(Registration, GlibReadsTheSameListsThroughOnAndOff) {
  const std::string defaults = "[Default Applications]\n";
  const std::string key = "x-scheme-handler/yeru=";
  const std::string ours = "com.yeru.editor-url.desktop";
  const std::vector<ReadingCase> cases = {
      // a comment in Latin-1: GLib reads the file, so do we
      {"# caf\xE9\n" + defaults + key + "a.desktop;\n", {ours, "a.desktop"}, {"a.desktop"}},
      // an empty last line of the key is what GLib reads: it must not go and bring back the one
      // before it
      {defaults + key + "a.desktop;\n" + key + "\n", {ours}, {}},
      // withdrawing the first item must not leave a blank that GLib would skip
      {defaults + key + ours + "; b.desktop;\n", {ours, " b.desktop"}, {" b.desktop"}},
      {defaults + key + ours + ";\tb.desktop;\n", {ours, "\tb.desktop"}, {"\tb.desktop"}},
      // a trailing blank of the last item is the item's
      {defaults + key + "a.desktop;b.desktop \n", {ours, "a.desktop", "b.desktop "}, {"a.desktop", "b.desktop "}},
      // a vertical tab is no blank to GLib, at the start of a value or after a key
      {defaults + key + "\va.desktop;\n", {ours, "\va.desktop"}, {"\va.desktop"}},
      {defaults + "x-scheme-handler/yeru\v=a.desktop;\n" + key + "b.desktop;\n", {ours, "b.desktop"}, {"b.desktop"}},
      // a form feed is: it goes before the value
      {defaults + key + "\fa.desktop;\n", {ours, "a.desktop"}, {"a.desktop"}},
      // CRLF lines, the last without its line end: its return is part of the last item
      {"[Default Applications]\r\n" + key + "a.desktop;b.desktop\r", {ours, "a.desktop", "b.desktop\r"},
       {"a.desktop", "b.desktop\r"}},
  };
  XdgDesktopRegistration registration({.executable = program});
  for (const auto& c : cases) {
    write_file(user_list(), c.list);
    const auto on = registration.set_uri_scheme(true);
    ASSERT_TRUE(on.ok()) << on.error() << " for " << c.list;
    EXPECT_EQ(glib_list(read_file(user_list()), "Default Applications", "x-scheme-handler/yeru"), c.while_on) << c.list;
    const auto off = registration.set_uri_scheme(false);
    ASSERT_TRUE(off.ok()) << off.error() << " for " << c.list;
    EXPECT_EQ(glib_list(read_file(user_list()), "Default Applications", "x-scheme-handler/yeru"), c.once_off) << c.list;
  }
}

// A list GLib refuses is one GIO ignores: it is left byte for byte, the answer says why, and
// as long as it names our entry the entry's file stays, so no default points at nothing.
TEST_F(Registration, AListGlibRefusesIsLeftAloneAndOurEntryStaysWhileItIsNamed) {
  const std::string named = "x-scheme-handler/yeru=com.yeru.editor-url.desktop;\n";
  const std::vector<std::string> refused = {
      "[Default Applications]\v\n" + named,                                  // a vertical tab after a header
      "[Default Applications]\n" + named + "k]=v\n",                         // "]" in a key
      "[Default Applications]\n" + named + "[Bad\x01Group]\n",              // a control byte in a group name
      "[Default Applications]\nEncoding=Latin1\n" + named,                   // an encoding other than UTF-8
      "[Default Applications]\n" + named + "\v\n",                           // a line of only a vertical tab
  };
  XdgDesktopRegistration registration({.executable = program});
  const auto entry = applications() / "com.yeru.editor-url.desktop";
  for (const auto& list : refused) {
    write_file(user_list(), "");
    ASSERT_TRUE(registration.set_uri_scheme(true).ok());
    ASSERT_TRUE(std::filesystem::exists(entry));
    write_file(user_list(), list);
    ASSERT_FALSE(glib_list(list, "Default Applications", "x-scheme-handler/yeru").has_value()) << list;

    const auto on = registration.set_uri_scheme(true);
    ASSERT_FALSE(on.ok()) << list;
    EXPECT_NE(on.error().find("GLib"), std::string::npos) << on.error();
    EXPECT_EQ(read_file(user_list()), list);
    const auto off = registration.set_uri_scheme(false);
    ASSERT_FALSE(off.ok()) << list;
    EXPECT_NE(off.error().find("GLib"), std::string::npos) << off.error();
    EXPECT_EQ(read_file(user_list()), list);
    EXPECT_TRUE(std::filesystem::exists(entry)) << list;
  }
}

// Withdrawing takes our entry out of every line that names it, wherever it stands among
// escaped items, and the answer is what the desktop then finds: another program's entry
// whose name holds a semicolon.
TEST_F(Registration, WithdrawingRemovesOurEntryAndAnswersWhatTheDesktopFinds) {
  install_other(applications(), "a;b.desktop", "x-scheme-handler/yeru");
  const std::string list =
      "[Default Applications]\n"
      "x-scheme-handler/yeru=a\\;b.desktop;com.yeru.editor-url.desktop;c\\nd.desktop\n"
      "[Added Associations]\n"
      "x-scheme-handler/yeru=com.yeru.editor-url.desktop;\n"
      "x-scheme-handler/yeru=x\\\\;com.yeru.editor-url.desktop;\n";
  write_file(user_list(), list);
  XdgDesktopRegistration registration({.executable = program});
  EXPECT_EQ(registration.uri_scheme_state(), SchemeState::other);
  ASSERT_TRUE(registration.set_uri_scheme(false).ok());
  const std::string written = read_file(user_list());
  EXPECT_EQ(written,
            "[Default Applications]\n"
            "x-scheme-handler/yeru=a\\;b.desktop;c\\nd.desktop\n"
            "[Added Associations]\n"
            "x-scheme-handler/yeru=x\\\\;\n");
  EXPECT_EQ(glib_list(written, "Default Applications", "x-scheme-handler/yeru"),
            (std::vector<std::string>{"a;b.desktop", "c\nd.desktop"}));
  EXPECT_EQ(registration.uri_scheme_state(), SchemeState::other);
  const auto [code, answer] = run_tool({"gio", "mime", "x-scheme-handler/yeru"});
  EXPECT_EQ(code, 0) << answer;
  EXPECT_NE(answer.find("Default application for “x-scheme-handler/yeru”: a;b.desktop"), std::string::npos) << answer;
}

// Each applications folder's mimeinfo.cache is what GIO and xdg-mime consult first: every
// change of our entries rebuilds it, so no tool names an entry that is gone.
TEST_F(Registration, EveryChangeOfOurEntriesRefreshesTheMimeCache) {
  XdgDesktopRegistration registration({.executable = program});
  const auto cache_lists = [&](std::string_view line) { return read_file(applications() / "mimeinfo.cache").find(line) != std::string::npos; };
  const std::string scheme_line = "x-scheme-handler/yeru=com.yeru.editor-url.desktop;";
  const std::string folder_line = "inode/directory=com.yeru.editor-folder.desktop;";
  struct Step {
    std::function<Status()> change;
    bool scheme_listed;
    bool folder_listed;
    std::string scheme_default;  // as xdg-mime names it
  };
  const std::vector<Step> steps = {
      // the scheme's entry is listed once written
      {[&] { return registration.set_uri_scheme(true); }, true, false, "com.yeru.editor-url.desktop"},
      // the folder entry joins it
      {[&] { return registration.set_folder_entry(true); }, true, true, "com.yeru.editor-url.desktop"},
      // the scheme's entry leaves with its file, and no tool names it any more
      {[&] { return registration.set_uri_scheme(false); }, false, true, ""},
      // and so does the folder entry
      {[&] { return registration.set_folder_entry(false); }, false, false, ""},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ASSERT_TRUE(steps[i].change().ok()) << "step " << i;
    EXPECT_EQ(cache_lists(scheme_line), steps[i].scheme_listed) << "step " << i;
    EXPECT_EQ(cache_lists(folder_line), steps[i].folder_listed) << "step " << i;
    EXPECT_EQ(first_line(run_tool({"xdg-mime", "query", "default", "x-scheme-handler/yeru"}).second), steps[i].scheme_default)
        << "step " << i;
  }
}

TEST_F(Registration, AListThatDoesNotParseIsRefusedAndLeftByteForByte) {
  const std::string broken = "[Default Applications]\nthis line is not a key\nx-scheme-handler/yeru=a.desktop;\n";
  write_file(user_list(), broken);
  XdgDesktopRegistration ours({.executable = program});
  const auto registered = ours.set_uri_scheme(true);
  ASSERT_FALSE(registered.ok());
  EXPECT_NE(registered.error().find("mimeapps.list is not a valid key file (GLib's key-file reader refuses it: Key file contains line “this line is not a key”"), std::string::npos)
      << registered.error();
  EXPECT_EQ(read_file(user_list()), broken);
  EXPECT_FALSE(std::filesystem::exists(applications() / "com.yeru.editor-url.desktop"));
  // Withdrawing leaves it alone too.
  EXPECT_TRUE(ours.set_uri_scheme(false).ok());
  EXPECT_EQ(read_file(user_list()), broken);
}

// Dot-file managers keep mimeapps.list elsewhere and link it into place: the edit goes to
// the file the link names, and the link stays; a link to nothing is an error that says so.
TEST_F(Registration, ALinkedListIsEditedWhereItLeadsAndADanglingOneIsRefused) {
  const auto kept = m_home.folder().path() / "dotfiles" / "mimeapps.list";
  write_file(kept, "[Default Applications]\ntext/html=firefox-esr.desktop;\n");
  std::filesystem::create_symlink("../dotfiles/mimeapps.list", user_list());
  XdgDesktopRegistration ours({.executable = program});
  ASSERT_TRUE(ours.set_uri_scheme(true).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(user_list()));
  EXPECT_EQ(read_file(kept),
            "[Default Applications]\ntext/html=firefox-esr.desktop;\n"
            "x-scheme-handler/yeru=com.yeru.editor-url.desktop;\n");
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::current);
  ASSERT_TRUE(ours.set_uri_scheme(false).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(user_list()));
  EXPECT_EQ(read_file(kept), "[Default Applications]\ntext/html=firefox-esr.desktop;\n");

  std::filesystem::remove(kept);
  const auto dangling = ours.set_uri_scheme(true);
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error(), user_list().string() + " is a link to ../dotfiles/mimeapps.list, which does not exist");
  EXPECT_TRUE(std::filesystem::is_symlink(user_list()));
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_FALSE(std::filesystem::exists(applications() / "com.yeru.editor-url.desktop"));
}

// A desktop entry is UTF-8 text: a program whose path is not cannot be named in one, so
// registering it is refused with the reason rather than answered with an entry that cannot work.
TEST_F(Registration, AnExecutablePathThatIsNotUtf8IsRefused) {
  const auto odd = make_program("bin/caf\xE9/yeru");
  XdgDesktopRegistration ours({.executable = odd});
  const std::string reason = "the program's path " + m_home.folder().text() +
                             "/bin/caf\xEF\xBF\xBD/yeru is not UTF-8 text, which a desktop entry cannot name";
  const auto scheme = ours.set_uri_scheme(true);
  ASSERT_FALSE(scheme.ok());
  EXPECT_EQ(scheme.error(), reason);
  const auto folder = ours.set_folder_entry(true);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), reason);
  EXPECT_FALSE(std::filesystem::exists(applications() / "com.yeru.editor-url.desktop"));
  EXPECT_FALSE(std::filesystem::exists(applications() / "com.yeru.editor-folder.desktop"));
  EXPECT_FALSE(std::filesystem::exists(user_list()));
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::none);
  // Withdrawing needs no path and still works.
  EXPECT_TRUE(ours.set_uri_scheme(false).ok());
  EXPECT_TRUE(ours.set_folder_entry(false).ok());
}

TEST_F(Registration, AnApplicationsFolderThatCannotBeWrittenAnswersTheSystemsError) {
  // A file where the folder should be stops even the superuser.
  write_file(applications(), "not a folder");
  write_file(user_list(), "[Default Applications]\ntext/html=firefox-esr.desktop;\n");
  XdgDesktopRegistration ours({.executable = program});
  const auto scheme = ours.set_uri_scheme(true);
  ASSERT_FALSE(scheme.ok());
  EXPECT_NE(scheme.error().find("(os error 20)"), std::string::npos) << scheme.error();
  EXPECT_EQ(read_file(user_list()), "[Default Applications]\ntext/html=firefox-esr.desktop;\n");
  const auto folder = ours.set_folder_entry(true);
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().find("(os error 20)"), std::string::npos) << folder.error();
  EXPECT_TRUE(ours.set_folder_entry(false).ok());

  if (::geteuid() == 0) return;  // root writes into read-only folders
  std::filesystem::remove(applications());
  std::filesystem::create_directories(applications());
  std::filesystem::permissions(applications(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const auto denied = ours.set_uri_scheme(true);
  ASSERT_FALSE(denied.ok());
  EXPECT_NE(denied.error().find("(os error 13)"), std::string::npos) << denied.error();
}

TEST_F(Registration, TheFolderEntryIsOfferedForFoldersButNeverTheirDefault) {
  // The system's file manager is the folders' default.
  install_other(system_applications(), "files.desktop", "inode/directory");
  write_file(m_home.folder().path() / "system-config" / "mimeapps.list", "[Default Applications]\ninode/directory=files.desktop;\n");
  XdgDesktopRegistration ours({.executable = program});
  ASSERT_TRUE(ours.set_folder_entry(true).ok());
  const auto entry = applications() / "com.yeru.editor-folder.desktop";
  const auto [valid, complaints] = run_tool({"desktop-file-validate", entry.string()});
  EXPECT_EQ(valid, 0) << complaints;
  EXPECT_EQ(complaints, "");
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("Name=用 Yeru 打开\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=inode/directory;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=\"" + program + "\" %f\n"), std::string::npos) << text;
  // GIO (what file managers build "Open With" from) recommends it for folders; no default was
  // set. GIO reads the folders once per process, which is why only this test asks it.
  bool recommended = false;
  GList* apps = g_app_info_get_recommended_for_type("inode/directory");
  for (GList* app = apps; app != nullptr; app = app->next) {
    if (std::string_view(g_app_info_get_id(G_APP_INFO(app->data))) == "com.yeru.editor-folder.desktop") recommended = true;
  }
  g_list_free_full(apps, g_object_unref);
  EXPECT_TRUE(recommended);
  GAppInfo* folder_default = g_app_info_get_default_for_type("inode/directory", FALSE);
  ASSERT_NE(folder_default, nullptr);
  EXPECT_STREQ(g_app_info_get_id(folder_default), "files.desktop");
  g_object_unref(folder_default);
  EXPECT_EQ(first_line(run_tool({"xdg-mime", "query", "default", "inode/directory"}).second), "files.desktop");
  EXPECT_FALSE(std::filesystem::exists(user_list()));

  ASSERT_TRUE(ours.set_folder_entry(false).ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(ours.set_folder_entry(false).ok());
}

TEST_F(Registration, TheMarkdownDefaultIsOursOnlyWhenItStartsThisExecutable) {
  XdgDesktopRegistration ours({.executable = program});
  // no reader at all
  EXPECT_FALSE(ours.is_default_markdown_reader());
  // another program's reader
  install_other(system_applications(), "other-reader.desktop", "text/markdown");
  EXPECT_FALSE(ours.is_default_markdown_reader());
  // our executable, found on $PATH through a link, made the default
  std::filesystem::create_directories(m_home.folder().path() / "path");
  std::filesystem::create_symlink(program, m_home.folder().path() / "path" / "yeru-reader");
  set_env("PATH", (m_home.folder().path() / "path").string() + ":/usr/bin:/bin");
  write_file(applications() / "reader.desktop",
             "[Desktop Entry]\nType=Application\nName=Reader\nExec=yeru-reader %f\nMimeType=text/markdown;\n");
  write_file(user_list(), "[Default Applications]\ntext/markdown=reader.desktop;\n");
  EXPECT_TRUE(ours.is_default_markdown_reader());
  // a default that is not installed gives way to the installed ones
  write_file(user_list(), "[Default Applications]\ntext/markdown=gone.desktop;other-reader.desktop;\n");
  EXPECT_FALSE(ours.is_default_markdown_reader());
  // a hidden entry counts as removed
  write_file(user_list(), "[Default Applications]\ntext/markdown=reader.desktop;\n");
  write_file(applications() / "reader.desktop", "[Desktop Entry]\nType=Application\nName=Reader\nExec=yeru-reader %f\nHidden=true\n");
  EXPECT_FALSE(ours.is_default_markdown_reader());
}

TEST_F(Registration, ALinkOpenedByTheDesktopReachesTheRegisteredProgramWhateverItsPath) {
  // The program's path has blanks, both quotes, a dollar sign and a backtick.
  const auto handler = make_program("odd \"folder\" $HOME `x`/it's handler.sh",
                                    "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.received\"\n");
  XdgDesktopRegistration ours({.executable = handler});
  ASSERT_TRUE(ours.set_uri_scheme(true).ok());
  EXPECT_EQ(ours.uri_scheme_state(), SchemeState::current);
  const auto [valid, complaints] = run_tool({"desktop-file-validate", (applications() / "com.yeru.editor-url.desktop").string()});
  EXPECT_EQ(valid, 0) << complaints;

  const std::string link = "yeru://open?path=%2Ftmp%2Fa%20b.md&x=$HOME";
  const auto [opened, output] = run_tool({"gio", "open", link});
  EXPECT_EQ(opened, 0) << output;
  const auto received = handler + ".received";
  EXPECT_TRUE(yeru::testing::wait_until([&] { return read_file(received) == link; })) << read_file(received);
}

}  // namespace
}  // namespace yeru::platform
