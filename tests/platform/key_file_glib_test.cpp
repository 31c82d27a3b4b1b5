// Our line-by-line key files against GLib's own reader (g_key_file_load_from_data, then
// g_key_file_get_string_list, as GIO reads mimeapps.list): over thousands of generated files
// full of the blanks, escapes, line ends and odd headers that the two could read differently,
// both accept the same files and read the same lists, and our edits leave GLib reading what
// they mean to.

#include "platform/xdg/key_file_lines.hpp"
#include "platform/xdg/mimeapps_edit.hpp"

#include <glib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace yeru::platform::xdg {
namespace {

using List = std::optional<std::vector<std::string>>;

constexpr std::string_view ours = "com.yeru.editor-url.desktop";
constexpr std::string_view scheme = "x-scheme-handler/yeru";
const std::vector<std::string> groups = {"Default Applications", "Added Associations"};
const std::vector<std::string> keys = {std::string(scheme), "k"};

// What GLib reads: none when it refuses the file.
struct GlibFile {
  explicit GlibFile(const std::string& text) : file(g_key_file_new()) {
    GError* error = nullptr;
    loaded = g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, &error);
    if (error != nullptr) g_error_free(error);
  }
  ~GlibFile() { g_key_file_free(file); }
  GlibFile(const GlibFile&) = delete;
  GlibFile& operator=(const GlibFile&) = delete;

  // The list GIO would use: none when the key is absent or its value cannot be read as a list.
  List list(const std::string& group, const std::string& key) const {
    gsize count = 0;
    gchar** values = g_key_file_get_string_list(file, group.c_str(), key.c_str(), &count, nullptr);
    if (values == nullptr) return std::nullopt;
    std::vector<std::string> items(values, values + count);
    g_strfreev(values);
    return items;
  }

  GKeyFile* file;
  bool loaded = false;
};

List our_list(const KeyFileLines& file, const std::string& group, const std::string& key) {
  return file.list(group, key);
}

// To the desktop, a key with an empty list and no key at all both name nothing.
List named(List list) {
  if (list && list->empty()) return std::nullopt;
  return list;
}

List without_ours(List list) {
  if (list) std::erase(*list, std::string(ours));
  return list;
}

// A value can begin with no blank that GLib skips and that has no escape (a form feed): a
// withdrawal that would leave one at the front keeps an empty item before it, which names
// no program.
List as_withdrawn(List list) {
  list = without_ours(std::move(list));
  if (list && !list->empty() && list->front().starts_with('\f')) list->insert(list->begin(), "");
  return list;
}

std::string show(const List& list) {
  if (!list) return "(none)";
  std::string out;
  for (const auto& item : *list) out += "[" + item + "]";
  return out;
}

// Text that shows every byte: the failures name the file that made them.
std::string visible(const std::string& text) {
  gchar* escaped = g_strescape(text.c_str(), nullptr);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// A generated mimeapps.list: lines drawn from pools of what readers disagree on.
class FileMaker {
 public:
  explicit FileMaker(unsigned seed) : m_random(seed) {}

  std::string make() {
    std::string text;
    const int lines = pick(1, 9);
    const std::string newline = chance(4) ? "\r\n" : "\n";
    for (int i = 0; i < lines; ++i) {
      text += line(i == 0);
      // Now and then a line ends otherwise than the file's other lines.
      text += chance(12) ? (newline == "\n" ? "\r\n" : "\n") : newline;
    }
    // No final line end.
    if (chance(3)) text.resize(text.size() - (text.ends_with("\r\n") ? 2 : 1));
    return text;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
  bool chance(int one_in) { return pick(1, one_in) == 1; }
  template <class T>
  const T& any(const std::vector<T>& pool) { return pool[static_cast<std::size_t>(pick(0, static_cast<int>(pool.size()) - 1))]; }

  // Mostly what GLib reads; now and then what it refuses.
  const std::string& either(const std::vector<std::string>& read, const std::vector<std::string>& refused) {
    return chance(20) ? any(refused) : any(read);
  }

  std::string line(bool first) {
    if (first || chance(5)) return header();
    if (chance(6)) return either(comments, {"\v"});
    if (chance(25)) return any(std::vector<std::string>{"Encoding=UTF-8", "Encoding=Latin1", " Encoding = utf-8 "});
    return key_line();
  }

  std::string header() {
    static const std::vector<std::string> names = {
        "Default Applications", "Default Applications", "Added Associations", "Added Associations", "Other",
        "caf\xE9",  // not UTF-8: GLib does not check group names
    };
    static const std::vector<std::string> refused_names = {"a\x01" "b", "", "a[b"};
    static const std::vector<std::string> before = {"", "", "", " ", "\t", "\f", "\r"};
    // Only spaces and tabs may follow a header, and bytes that continue a UTF-8 sequence.
    static const std::vector<std::string> after = {"", "", "", " ", "\t \t", "\x80"};
    static const std::vector<std::string> refused_after = {"\v", "\f", " x", "]"};
    return any(before) + "[" + either(names, refused_names) + "]" + either(after, refused_after);
  }

  std::string key_line() {
    static const std::vector<std::string> names = {
        std::string(scheme), std::string(scheme), std::string(scheme), "k", "k",
        "k\v",       // not a blank to GLib: another key
        "k x",       // a blank inside a key is allowed
        "k[de]",     // a translation of k
        "caf\xE9",   // keys are not checked as UTF-8
    };
    static const std::vector<std::string> refused_names = {"k]", "k [de]"};
    static const std::vector<std::string> lead = {"", "", "", " ", "\t", "\f", "\r"};
    static const std::vector<std::string> blanks = {"", "", "", " ", "\t", "\f", "\v", "\r", " \f "};
    std::string text = either(lead, {"\v"}) + either(names, refused_names) + any(blanks) + "=" + any(blanks);
    const int items = pick(0, 4);
    for (int i = 0; i < items; ++i) {
      if (i > 0 || chance(10)) text += ";";
      text += item();
    }
    if (items > 0 && chance(2)) text += ";";
    if (chance(5)) text += any(std::vector<std::string>{" ", "\t", "\f", "\v", "\r", " ;"});
    return text;
  }

  std::string item() {
    static const std::vector<std::string> pool = {
        std::string(ours), std::string(ours), std::string(ours), "a.desktop", "b.desktop", "",
        " b.desktop", "b.desktop ", "\vc.desktop", "\fd.desktop", "\tt.desktop", "\re.desktop",
        "a\\;b.desktop", "x\\\\", "e\\s", "\\sf", "\\t", "\\n\\r",
        "f\\x",       // an escape GLib does not know: the list cannot be read
        "caf\xE9",    // not UTF-8: the list cannot be read
        "\xC3\xA9.desktop",
    };
    return any(pool);
  }

  const std::vector<std::string> comments = {"", "", "#", "# a comment", "  # caf\xE9 (Latin-1)", " ", "\f", "\t# x"};
  std::mt19937 m_random;
};

TEST(KeyFileAgainstGlib, ReadsAndEditsGeneratedFilesAsGlibReadsThem) {
  constexpr unsigned files = 4000;
  unsigned accepted = 0;
  unsigned failures = 0;
  const auto report = [&](const std::string& text, const std::string& what) {
    ADD_FAILURE() << what << "\n  file: \"" << visible(text) << "\"";
    ++failures;
  };
  FileMaker maker(20261218);
  for (unsigned n = 0; n < files && failures < 20; ++n) {
    const std::string text = maker.make();
    const GlibFile glib(text);
    auto file = KeyFileLines::parse(text);
    if (file.ok() != glib.loaded) {
      report(text, glib.loaded ? "GLib reads it, we refuse: " + file.error() : "GLib refuses it, we accept");
      continue;
    }
    if (!glib.loaded) continue;
    ++accepted;
    for (const auto& group : groups) {
      for (const auto& key : keys) {
        if (our_list(*file, group, key) != glib.list(group, key)) {
          report(text, group + "/" + key + ": GLib reads " + show(glib.list(group, key)) + ", we " +
                           show(our_list(*file, group, key)));
        }
      }
    }

    // Making ours the default puts it first and keeps the rest of the list as GLib read it;
    // a list GLib cannot read is refused and left alone.
    const List before = glib.list(groups[0], std::string(scheme));
    auto made = *file;
    const auto defaulted = make_default(made, scheme, ours);
    if (!before && file->value(groups[0], std::string(scheme))) {
      if (defaulted.ok()) report(text, "a list GLib cannot read was edited: \"" + visible(made.text()) + "\"");
      continue;
    }
    if (!defaulted.ok()) {
      report(text, "making ours the default failed: " + defaulted.error());
      continue;
    }
    const GlibFile after_default(made.text());
    List expected = without_ours(before).value_or(std::vector<std::string>{});
    expected->insert(expected->begin(), std::string(ours));
    if (!after_default.loaded || after_default.list(groups[0], std::string(scheme)) != expected) {
      report(text, "after making ours the default GLib reads " + show(after_default.list(groups[0], std::string(scheme))) +
                       " in \"" + visible(made.text()) + "\", not " + show(expected));
    }
    // Withdrawing, straight away or from the file just made: what GLib read before, without ours.
    for (const auto* start : {&*file, &made}) {
      auto withdrawn = *start;
      withdraw(withdrawn, scheme, ours);
      const GlibFile after(withdrawn.text());
      for (const auto& group : groups) {
        const List want = as_withdrawn(glib.list(group, std::string(scheme)));
        if (!after.loaded || named(after.list(group, std::string(scheme))) != named(want)) {
          report(text, group + ": after withdrawing GLib reads " + show(after.list(group, std::string(scheme))) + " in \"" +
                           visible(withdrawn.text()) + "\", not " + show(want));
        }
      }
    }
  }
  // The pools make both kinds common: a generator that drifted into one would prove nothing.
  if (failures > 0) return;
  EXPECT_GT(accepted, files / 4);
  EXPECT_LT(accepted, files * 3 / 4);
}

}  // namespace
}  // namespace yeru::platform::xdg
