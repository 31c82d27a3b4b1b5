/*
 * Follows menus from their notation to a click: accelerator text is parsed, a menu tree is checked
 * and prepared, and the result is carried by windows or a tray whose activations reach a handler
 * by item id. Ids tie these steps together, which is why a missing or repeated one refuses the
 * whole menu while a bad accelerator costs only the shortcut. The application tests use a headless
 * backend, which lets them activate items directly.
 */
#include "framework/accelerator.hpp"
#include "framework/menu.hpp"

#include "support/headless_app.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

namespace yeru::framework {
namespace {

using yeru::testing::HeadlessApp;
using yeru::testing::Mailbox;

// One text to parse; an expected nullopt means the text must be refused.
struct AcceleratorCase {
  const char* text;
  std::optional<Accelerator> expected;
};

TEST(Accelerator, ParsesMenuNotation) {
  const AcceleratorCase cases[] = {
      // CmdOrCtrl and its spellings are Control here; names ignore letter case
      {"CmdOrCtrl+Shift+O", Accelerator{.control = true, .shift = true, .key = "O"}},
      {"commandorcontrol+n", Accelerator{.control = true, .key = "N"}},
      {"Ctrl+Alt+F12", Accelerator{.control = true, .alt = true, .key = "F12"}},
      {"Alt+Up", Accelerator{.alt = true, .key = "Up"}},
      {"Super+ArrowLeft", Accelerator{.super = true, .key = "Left"}},
      {"F5", Accelerator{.key = "F5"}},
      {"CmdOrCtrl+,", Accelerator{.control = true, .key = ","}},
      {"Shift+'", Accelerator{.shift = true, .key = "'"}},
      {"CmdOrCtrl+Plus", Accelerator{.control = true, .key = "Plus"}},
      {"Option+esc", Accelerator{.alt = true, .key = "Escape"}},
      // not accelerators: no key, an empty part, two keys, unknown names, out of range
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl", std::nullopt},
      {"+N", std::nullopt},
      {"Ctrl+N+M", std::nullopt},
      {"Hyper+N", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+\xC3\xA9", std::nullopt},
      {"Mod-Shift-p", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.expected) << c.text;
}

// A valid menu with the ids file.new and help.about. The separator and the predefined quit item
// are given no id and still pass, so the id rule does not cover them.
Menu sample_menu(std::optional<std::string> new_accelerator = "CmdOrCtrl+N") {
  return Menu{{MenuItem::submenu("File", {MenuItem::custom("file.new", "New", std::move(new_accelerator)),
                                          MenuItem::separator(), MenuItem::predefined(PredefinedAction::quit, "&Exit")}),
               MenuItem::submenu("Help", {MenuItem::custom("help.about", "About")})}};
}

TEST(Menu, PrepareRefusesMissingAndRepeatedIdsAndDropsAcceleratorsThatDoNotParse) {
  auto repeated = sample_menu();
  // The first file.new sits under File and this one under Help: ids must be unique across the
  // whole tree, not just within a submenu.
  repeated.items[1].children.push_back(MenuItem::custom("file.new", "Again"));
  EXPECT_EQ(prepare_menu(repeated).error(), "the menu item id file.new is used twice");
  auto unnamed = sample_menu();
  // An empty id counts as missing, so the refusal has to name the item by its label.
  unnamed.items[1].children.push_back(MenuItem::custom("", "Nameless"));
  EXPECT_EQ(prepare_menu(unnamed).error(), "the menu item \"Nameless\" has no id");

  // Ctrl+Nope does not parse, yet preparing succeeds: the item stays and only its accelerator
  // becomes nullopt.
  const auto prepared = prepare_menu(sample_menu("Ctrl+Nope")).value();
  EXPECT_EQ(find_menu_item(*prepared, "file.new")->accelerator, std::nullopt);
  // An accelerator that parses keeps its text as written; CmdOrCtrl is not rewritten to Control.
  EXPECT_EQ(find_menu_item(*prepare_menu(sample_menu()).value(), "file.new")->accelerator, "CmdOrCtrl+N");
  EXPECT_EQ(find_menu_item(*prepared, "nope"), nullptr);
}

TEST(AppMenu, FollowsWindowsThatCarryItAndReachesTheHandler) {
  HeadlessApp fixture;
  Mailbox<std::string> activated;
  fixture.app.on_menu_event([&](const std::string& id) { activated.put(id); });

  ASSERT_TRUE(fixture.app.set_menu(sample_menu()));
  // The main window existed before; it gets the menu only from windows created later.
  EXPECT_EQ(fixture.main_window->menu(), nullptr);
  WindowSpec spec;
  spec.label = "second";
  auto second = fixture.app.create_window(spec).value();
  const auto first_menu = second->menu();
  ASSERT_NE(first_menu, nullptr);
  // Compares pointers: the window shares the application's menu and has no copy of its own.
  EXPECT_EQ(first_menu, fixture.app.menu());

  // A new menu replaces it on the window that carries it...
  ASSERT_TRUE(fixture.app.set_menu(sample_menu("CmdOrCtrl+Shift+N")));
  EXPECT_EQ(find_menu_item(*second->menu(), "file.new")->accelerator, "CmdOrCtrl+Shift+N");
  // ...and one that does not check out leaves it in place.
  auto broken = sample_menu();
  // help.about already exists under Help, so set_menu must refuse this one before it changes any
  // window.
  broken.items[0].children.push_back(MenuItem::custom("help.about", "Twice"));
  EXPECT_FALSE(fixture.app.set_menu(broken));
  EXPECT_EQ(find_menu_item(*second->menu(), "file.new")->accelerator, "CmdOrCtrl+Shift+N");

  // The item is activated on the window, but its id has to arrive at the handler registered on the
  // application.
  fixture.backend->headless_window("second")->activate_menu_item_now("help.about");
  EXPECT_EQ(activated.wait(), "help.about");

  // A window whose menu was removed no longer follows the application's.
  ASSERT_TRUE(second->remove_menu());
  EXPECT_EQ(second->menu(), nullptr);
  // Setting a menu updates windows that carry one at that moment. This window carries none, so it
  // stays without, just as the main window did at the start.
  ASSERT_TRUE(fixture.app.set_menu(sample_menu()));
  EXPECT_EQ(second->menu(), nullptr);
}

TEST(AppTray, KeepsItsSpecAndRunsHandlersOnTheMainThread) {
  HeadlessApp fixture;
  Mailbox<bool> clicked_on_main;
  TraySpec spec;
  spec.tooltip = "tip";
  spec.menu = {MenuItem::custom("a", "A"), MenuItem::separator(), MenuItem::custom("b", "B")};
  // One bool carries both checks: it is false if the wrong id arrives or if the handler runs off
  // the main thread.
  spec.on_menu_item = [&](const std::string& id) { clicked_on_main.put(id == "b" && fixture.app.on_main_thread()); };
  ASSERT_TRUE(fixture.app.create_tray(spec));
  const auto trays = fixture.backend->trays();
  ASSERT_EQ(trays.size(), 1u);
  // The spec sets no id here, so the tray must have been given one.
  EXPECT_FALSE(trays[0]->id().empty());
  EXPECT_EQ(trays[0]->spec().tooltip, "tip");
  trays[0]->click_menu_item("b");
  EXPECT_EQ(clicked_on_main.wait(), true);

  // Now a, separator, b, a: the id rule for menus holds for the tray's flat list too, and the
  // refused call must leave no second tray behind.
  spec.menu.push_back(MenuItem::custom("a", "again"));
  EXPECT_EQ(fixture.app.create_tray(spec).error(), "the menu item id a is used twice");
  EXPECT_EQ(fixture.backend->trays().size(), 1u);
}

}  // namespace
}  // namespace yeru::framework
