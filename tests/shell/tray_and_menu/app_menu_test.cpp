/*
 * Tests how front end shortcut texts become menu accelerators, how the menu is built from them,
 * and how a command replaces that menu while the app runs. The first tests call the translating
 * and building functions directly and compare plain values. The later ones go through a fixture
 * that holds an app with an extra editor window and records the events the backend reports. They
 * read a call's effect back from the window's menu, from the command's answer or from the recorded
 * lines.
 */
#include "shell/tray_and_menu/app_menu.hpp"

#include "support/command_harness.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace yeru::shell {
namespace {

using framework::Menu;
using framework::MenuItem;
using yeru::testing::CommandHarness;
using yeru::testing::wait_until;

// An override replaces the default altogether. A text that cannot be translated leaves the item
// with no accelerator; it does not fall back to the default, as the "CmdOrCtrl+N" row shows.
TEST(MenuAccelerator, FrontEndNotationBecomesMenuNotation) {
  const struct {
    std::optional<std::string> override_text;  // none: no entry for the item
    std::optional<std::string> expected;
  } cases[] = {
      // no entry: the default, as it is
      {std::nullopt, "CmdOrCtrl+Shift+O"},
      // modifiers in the order written, repeated ones repeated, the key named for the menu
      {"Mod-Shift-o", "CmdOrCtrl+Shift+O"},
      {"Shift-ArrowUp", "Shift+Up"},
      {"Ctrl-Alt-F12", "Ctrl+Alt+F12"},
      {"Alt-Alt-x", "Alt+Alt+X"},
      {"Mod-F05", "CmdOrCtrl+F05"},
      {"F5", "F5"},
      {"  Mod-p\t", "CmdOrCtrl+P"},
      {"Mod-,", "CmdOrCtrl+,"},
      {"Mod-`", "CmdOrCtrl+`"},
      {"Mod-Backspace", "CmdOrCtrl+Backspace"},
      {"7", "7"},
      // empty or blank removes the accelerator
      {"", std::nullopt},
      {"   ", std::nullopt},
      // not the front end's notation, or keys it has no name for
      {"CmdOrCtrl+N", std::nullopt},
      {"Mod-", std::nullopt},
      {"Mod-f5", std::nullopt},
      {"Mod-F13", std::nullopt},
      {"Mod-F0", std::nullopt},
      {"Mod-\xC3\xA9", std::nullopt},
      {"Ctrl-\\", std::nullopt},
      {"mod-p", std::nullopt},
      {"Mod-arrowup", std::nullopt},
      {"Mod-pp", std::nullopt},
  };
  for (const auto& c : cases) {
    // The entry for another item must not leak into the result: the first row still expects the
    // default although other.item holds Mod-q.
    StringMap overrides{{"other.item", "Mod-q"}};
    // An empty text is stored as a real entry, so it differs from a missing one: "" expects no
    // accelerator, nullopt expects the default.
    if (c.override_text) overrides["file.open"] = *c.override_text;
    EXPECT_EQ(resolve_menu_accelerator(overrides, "file.open", "CmdOrCtrl+Shift+O"), c.expected)
        << c.override_text.value_or("(none)");
  }
}

// "File/file.new=CmdOrCtrl+N" lines for every custom item, "File/-" for separators and
// "File/*Exit" for predefined items.
std::vector<std::string> outline(const Menu& menu) {
  std::vector<std::string> lines;
  // Walks two levels, the top entries and their direct children, in menu order, so the position of
  // a line is the position of the item with separators counted.
  for (const auto& submenu : menu.items) {
    for (const auto& item : submenu.children) {
      std::string line = submenu.text + "/";
      if (item.kind == MenuItem::Kind::separator) {
        line += "-";
      } else if (item.kind == MenuItem::Kind::predefined) {
        line += "*" + item.text;
      } else {
        // Id, text and accelerator, as in "File/file.new New=CmdOrCtrl+N". An item without an
        // accelerator ends in a bare "=", the same as one whose accelerator is empty.
        line += item.id + " " + item.text + "=" + item.accelerator.value_or("");
      }
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(AppMenu, ItemsInOrderWithTheirDefaultsAndOverridesOnlyWhereThereIsADefault) {
  const std::vector<std::string> defaults = {
      "File/file.new New=CmdOrCtrl+N",
      "File/file.open Open\u2026=CmdOrCtrl+Shift+O",
      "File/file.openFolder Open Folder\u2026=",
      "File/-",
      "File/file.saveAs Save As\u2026=",
      "File/-",
      "File/export.image Image (PNG)\u2026=",
      "File/export.html HTML\u2026=",
      "File/export.docx Word (.docx)\u2026=",
      "File/export.pdf PDF (via Print)\u2026=",
      "File/export.markdown Markdown\u2026=",
      "File/-",
      "File/file.close Close Tab=CmdOrCtrl+W",
      "File/-",
      "File/*&Exit",
      "Edit/edit.undo Undo=CmdOrCtrl+Z",
      "Edit/edit.redo Redo=CmdOrCtrl+Shift+Z",
      "Edit/-",
      "Edit/*Cu&t",
      "Edit/*&Copy",
      "Edit/*&Paste",
      "Edit/-",
      "Edit/edit.selectAll Select All=CmdOrCtrl+A",
      "View/view.commandPalette Command Palette\u2026=CmdOrCtrl+P",
      "View/-",
      "View/app.preferences Settings\u2026=CmdOrCtrl+,",
      "Help/help.about About Yeru=",
      "Help/help.shortcuts Keyboard Shortcuts=",
  };
  // Comparing the whole list pins order, separators, texts and defaults together. A new menu item
  // has to be entered at its place, and it shifts the indexes used below.
  EXPECT_EQ(outline(build_app_menu({})), defaults);

  // Blank text takes a default away, valid text replaces one, and valid text for an item without a
  // default has no effect. An id the menu does not hold is passed along as well.
  const auto changed = build_app_menu({{"file.new", " "},
                                       {"file.saveAs", "Mod-s"},  // no default: stays without
                                       {"help.about", "F1"},
                                       {"view.commandPalette", "Mod-Shift-p"},
                                       {"unknown.item", "Mod-u"}});
  const auto lines = outline(changed);
  // Indexes count from 0 over the list above, separators included: 0 is New, 4 is Save As, 23 is
  // Command Palette and 26 is About.
  EXPECT_EQ(lines[0], "File/file.new New=");
  EXPECT_EQ(lines[4], "File/file.saveAs Save As\u2026=");
  EXPECT_EQ(lines[23], "View/view.commandPalette Command Palette\u2026=CmdOrCtrl+Shift+P");
  EXPECT_EQ(lines[26], "Help/help.about About Yeru=");
}

struct MenuFixture {
  MenuFixture() {
    install_app_menu_handler(harness.fixture.app);
    // The menu is set on the app before the editor window exists; the window is later expected to
    // carry it, since accelerator_of reads the window's menu.
    EXPECT_TRUE(harness.fixture.app.set_menu(build_app_menu({})));
    framework::WindowSpec spec;
    spec.label = "editor";
    window = harness.fixture.app.create_window(spec).value();
    // The observer keeps a pointer to this fixture, so the fixture has to stay where it was built.
    // Its mutex member already rules out copying and moving.
    harness.fixture.backend->set_event_observer([this](const std::string& label, const std::string& event, const std::string& payload) {
      std::lock_guard lock(mutex);
      // The payload is JSON, so an id arrives in quotes: main yeru:menu "file.new".
      events.push_back(label + " " + event + " " + payload);
    });
  }
  // Tells an item without an accelerator ("none") from an id the menu lacks ("missing"). The menu
  // is fetched from the window on each call, so a replaced menu is seen at once; the window must
  // have one.
  std::string accelerator_of(const std::string& id) {
    const auto* item = framework::find_menu_item(*window->menu(), id);
    return item ? item->accelerator.value_or("none") : "missing";
  }
  // Looks for the exact line in everything recorded so far, so a line once seen stays seen. The
  // lock is needed because tests poll this while the observer may be appending.
  bool saw(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), line) != events.end();
  }

  CommandHarness harness;
  std::shared_ptr<framework::Window> window;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST(SetMenuShortcuts, RebuildsTheMenuAndABadCallKeepsTheOldOne) {
  MenuFixture f;
  EXPECT_EQ(f.accelerator_of("file.new"), "CmdOrCtrl+N");
  EXPECT_EQ(f.harness.call(&set_menu_shortcuts_command, "set_menu_shortcuts",
                           {{"shortcuts", {{"file.new", "Mod-Alt-n"}, {"edit.undo", "CmdOrCtrl+Z"}}}}),
            "ok null");
  EXPECT_EQ(f.accelerator_of("file.new"), "CmdOrCtrl+Alt+N");
  EXPECT_EQ(f.accelerator_of("edit.undo"), "none");  // menu notation from the page is not understood
  // An item the call does not name keeps its default.
  EXPECT_EQ(f.accelerator_of("edit.redo"), "CmdOrCtrl+Shift+Z");

  // Arguments that cannot be read as a map of texts: the key missing, null, a number as a value,
  // and a list. Each answer must name the argument and the command first and give its own reason
  // after that.
  const std::pair<Json, const char*> refused[] = {
      {Json::object(), "missing required key"},
      {{{"shortcuts", nullptr}}, "invalid type: null"},
      {{{"shortcuts", {{"file.new", 5}}}}, "invalid type: integer `5`, expected a string"},
      {{{"shortcuts", Json::array()}}, "invalid type"},
  };
  for (const auto& [args, reason] : refused) {
    const auto answer = f.harness.call(&set_menu_shortcuts_command, "set_menu_shortcuts", args);
    EXPECT_TRUE(answer.starts_with("err invalid argument `shortcuts` for command `set_menu_shortcuts`")) << answer;
    EXPECT_NE(answer.find(reason), std::string::npos) << answer;
  }
  // Still the accelerator from the one accepted call, so none of the four refusals rebuilt the
  // menu.
  EXPECT_EQ(f.accelerator_of("file.new"), "CmdOrCtrl+Alt+N");

  // The event loop is gone: setting fails and says so; the window keeps what it had.
  f.harness.fixture.backend->stop();
  // An empty map is a valid argument that asks for the defaults. Had it been applied, file.new
  // would be back at CmdOrCtrl+N, so the check below can tell the difference.
  EXPECT_EQ(f.harness.call(&set_menu_shortcuts_command, "set_menu_shortcuts", {{"shortcuts", Json::object()}}),
            "err the event loop is not running");
  EXPECT_EQ(f.accelerator_of("file.new"), "CmdOrCtrl+Alt+N");
}

TEST(AppMenuEvents, EveryActivatedIdReachesThePagesAsMenuEvents) {
  MenuFixture f;
  auto editor = f.harness.fixture.backend->headless_window("editor");
  for (const char* id : {"file.new", "export.pdf", "app.preferences", "help.shortcuts"}) {
    editor->activate_menu_item_now(id);
    // The item is activated in the editor window, but the line looked for carries main's label:
    // the event also goes to windows other than the one whose menu was used.
    EXPECT_TRUE(wait_until([&] { return f.saw(std::string("main yeru:menu \"") + id + "\""); })) << id;
  }
  // Ids the menu does not hold never come from it.
  editor->activate_menu_item_now("file.delete");
  editor->activate_menu_item_now("file.new");
  // The window in which the item was chosen gets the event too.
  EXPECT_TRUE(wait_until([&] { return f.saw("editor yeru:menu \"file.new\""); }));
  EXPECT_FALSE(f.saw("main yeru:menu \"file.delete\""));
}

}  // namespace
}  // namespace yeru::shell
