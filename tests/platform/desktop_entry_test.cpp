#include "platform/xdg/desktop_entry.hpp"
#include "platform/xdg/key_file_lines.hpp"

#include <gio/gio.h>

#include <gtest/gtest.h>

namespace yeru::platform::xdg {
namespace {

struct ExecCase {
  std::string program;
  std::string exec;  // as it stands in the file
};

TEST(DesktopEntryExec, QuotesAndEscapesByTheDesktopEntryRulesAndReadsBack) {
  const std::vector<ExecCase> cases = {
      // a plain path is still quoted, so that no later character can split it
      {"/usr/bin/yeru", R"("/usr/bin/yeru" %u)"},
      // spaces need only the quotes
      {"/opt/My Apps/yeru", R"("/opt/My Apps/yeru" %u)"},
      // ", `, $ and \ get a backslash inside the quotes, and that backslash is doubled by the
      // string escape rule
      {R"(/a"b)", R"("/a\\"b" %u)"},
      {"/a`b", R"("/a\\`b" %u)"},
      {"/a$HOME", R"("/a\\$HOME" %u)"},
      {R"(/a\b)", R"("/a\\\\b" %u)"},
      // a single quote and other shell characters are safe inside double quotes
      {"/it's;a&b|c", R"("/it's;a&b|c" %u)"},
      // a percent sign would start a field code
      {"/100%/yeru", R"("/100%%/yeru" %u)"},
      // control characters take the string escapes
      {"/a\nb\tc", R"("/a\nb\tc" %u)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec_value(c.program, "%u"), c.exec) << c.program;
    const auto arguments = exec_arguments(c.exec);
    ASSERT_TRUE(arguments.has_value()) << c.exec;
    EXPECT_EQ(*arguments, (std::vector<std::string>{c.program, "%u"})) << c.exec;
  }
}

TEST(DesktopEntryExec, ReadsWhatOtherProgramsWrite) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      // unquoted arguments split at blanks
      {"gedit %U", {"gedit", "%U"}},
      {"  /usr/bin/env  FOO=1 prog  ", {"/usr/bin/env", "FOO=1", "prog"}},
      // a quoted part joins the unquoted text around it into one argument
      {R"(/opt/a" b"/c %f)", {"/opt/a b/c", "%f"}},
      // \s becomes a space before the quoting rules apply, so it separates arguments
      {R"(/opt/a\sb)", {"/opt/a", "b"}},
      {R"("/opt/a\sb")", {"/opt/a b"}},
  };
  for (const auto& [exec, expected] : cases) {
    EXPECT_EQ(exec_arguments(exec), expected) << exec;
  }
  // a quote left open reads as no program at all
  EXPECT_FALSE(exec_arguments(R"("/opt/yeru %u)").has_value());
}

TEST(KeyFileLines, RefusesWhatTheDesktopsReaderRefuses) {
  const std::vector<std::string> bad = {
      "x-scheme-handler/yeru=a.desktop\n",             // a key before any group
      "[Default Applications]\njust some words\n",      // neither key, group nor comment
      "[Default Applications\nfoo=bar\n",               // an unclosed group header
      "[Default Applications]\n=nameless\n",            // a key without a name
      "[Default Applications]\v\nfoo=bar\n",          // a vertical tab after a header
      "[Default Applications]\nfoo]=bar\n",            // "]" in a key
      "[Default\x01Applications]\nfoo=bar\n",         // a control byte in a group name
      "[Default Applications]\nEncoding=Latin1\n",     // an encoding other than UTF-8
      std::string("[Default Applications]\nfoo=b\0r\n", 26),  // a NUL byte
  };
  for (const auto& text : bad) {
    const auto parsed = KeyFileLines::parse(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_FALSE(parsed.error().empty());
  }
  // Values and comments that are not UTF-8 GLib reads the file with; such a value is no list.
  const auto latin1 = KeyFileLines::parse("# caf\xE9\n[Default Applications]\nfoo=\xff\xfe\nbar=a;\n");
  ASSERT_TRUE(latin1.ok()) << latin1.error();
  EXPECT_EQ(latin1->list("Default Applications", "foo"), std::nullopt);
  EXPECT_EQ(latin1->list("Default Applications", "bar"), std::vector<std::string>{"a"});
}

// The items of a list value as the desktop's own reader (GLib) gives them.
std::vector<std::string> glib_items(const std::string& raw) {
  const std::string text = "[G]\nk=" + raw + "\n";
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> items;
  gsize count = 0;
  gchar** values = nullptr;
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    values = g_key_file_get_string_list(file, "G", "k", &count, nullptr);
  }
  EXPECT_NE(values, nullptr) << raw;
  if (values != nullptr) items.assign(values, values + count);
  g_strfreev(values);
  g_key_file_free(file);
  return items;
}

TEST(KeyFileLines, ListItemsReadAsTheDesktopsReaderReadsThem) {
  const std::vector<std::string> values = {
      "a.desktop;b.desktop;",       // plain items
      "a\\;b.desktop;",             // an escaped separator inside an item
      "a\\\\;b.desktop;",           // an escaped backslash, then a separator
      "a\\\\\\;b;",                 // an escaped backslash, then an escaped separator
      "x\\ny\\tz\\rw\\s.desktop;",  // the line feed, tab, return and space escapes
      "a;;b",                       // an empty item, and none after the last separator
      "a; b ",                      // blanks inside items are theirs
  };
  for (const auto& raw : values) {
    EXPECT_EQ(list_items(raw), glib_items(raw)) << raw;
    // An item written back reads as itself.
    for (const auto& item : glib_items(raw)) {
      EXPECT_EQ(glib_items(escape_list_item(item).value() + ";"), std::vector<std::string>{item}) << raw;
    }
  }
  // A form feed where a value begins GLib skips, and it has no escape.
  EXPECT_FALSE(escape_list_item("\fa.desktop").ok());
}

TEST(KeyFileLines, AnEditChangesOnlyItsOwnLine) {
  const std::string original =
      "# kept by another program\n"
      "[Default Applications]\n"
      "text/html = firefox.desktop;\n"
      "x-scheme-handler/yeru=old.desktop;\n"
      "\n"
      "# a comment between the groups\n"
      "[Added Associations]\n"
      "image/png=eog.desktop;\n";
  auto file = KeyFileLines::parse(original);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->value("Default Applications", "text/html"), "firefox.desktop;");
  file->set_value("Default Applications", "x-scheme-handler/yeru", "new.desktop;");
  EXPECT_EQ(file->text(),
            "# kept by another program\n"
            "[Default Applications]\n"
            "text/html = firefox.desktop;\n"
            "x-scheme-handler/yeru=new.desktop;\n"
            "\n"
            "# a comment between the groups\n"
            "[Added Associations]\n"
            "image/png=eog.desktop;\n");
  // A new key goes after the group's last key, a new group at the end.
  ASSERT_TRUE(file->remove_key("Default Applications", "x-scheme-handler/yeru"));
  file->set_value("Added Associations", "text/markdown", "a.desktop;");
  file->set_value("Removed Associations", "text/plain", "b.desktop;");
  EXPECT_EQ(file->text(),
            "# kept by another program\n"
            "[Default Applications]\n"
            "text/html = firefox.desktop;\n"
            "\n"
            "# a comment between the groups\n"
            "[Added Associations]\n"
            "image/png=eog.desktop;\n"
            "text/markdown=a.desktop;\n"
            "\n"
            "[Removed Associations]\n"
            "text/plain=b.desktop;\n");
}

}  // namespace
}  // namespace yeru::platform::xdg
