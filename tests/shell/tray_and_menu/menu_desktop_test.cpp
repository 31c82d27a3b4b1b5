#include "shell/tray_and_menu/app_menu.hpp"

#include "support/child_process.hpp"
#include "support/desktop_calls.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace yeru::shell {
namespace {

using yeru::testing::answered_true;
using yeru::testing::GuiHarness;
using yeru::testing::GuiOptions;
using yeru::testing::run_program;
using yeru::testing::wait_until;

// A page that notes every key it sees and keeps Ctrl+P for itself.
constexpr const char* keys_page =
    "<!doctype html><html><head><title>keys</title><script>"
    "window.keys = [];"
    "addEventListener('keydown', (e) => {"
    "  keys.push((e.ctrlKey ? 'Ctrl+' : '') + e.key);"
    "  if (e.ctrlKey && e.key === 'p') e.preventDefault();"
    "});"
    "</script></head><body><p>keys</p></body></html>";

TEST(AppMenuOnTheDesktop, ThePageSeesKeysFirstAndUnhandledOnesReachTheMenu) {
  GuiHarness harness(GuiOptions{.pages = {{"/keys.html", keys_page}}});
  std::mutex mutex;
  std::vector<std::string> activated;
  harness.app->on_menu_event([&](const std::string& id) {
    std::lock_guard lock(mutex);
    activated.push_back(id);
  });
  const auto seen = [&] {
    std::lock_guard lock(mutex);
    return activated;
  };
  harness.run([&] {
    ASSERT_TRUE(harness.app->set_menu(build_app_menu({{"view.commandPalette", "Mod-p"}})));
    auto window = harness.open_window("editor", "keys.html", true);
    ASSERT_TRUE(window);
    ASSERT_NE(window->menu(), nullptr);
    ASSERT_TRUE(window->set_focus());
    ASSERT_TRUE(wait_until([&] { return answered_true(window->is_focused()); }));

    // Ctrl+N: the page does not keep it, so the menu's New gets it.
    run_program({"xdotool", "key", "--clearmodifiers", "ctrl+n"});
    EXPECT_TRUE(wait_until([&] { return seen() == std::vector<std::string>{"file.new"}; }));
    // Ctrl+P: the page keeps it; the menu's accelerator must not take it away.
    run_program({"xdotool", "key", "--clearmodifiers", "ctrl+p"});
    EXPECT_TRUE(wait_until([&] {
      const auto keys = harness.page("editor", "return window.keys;");
      return keys.is_array() && keys.size() >= 2 && keys.back() == "Ctrl+p";
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(seen(), std::vector<std::string>{"file.new"});
    // The page saw both, the one the menu took included.
    const auto keys = harness.page("editor", "return window.keys.filter((k) => !k.endsWith('Control'));");
    EXPECT_EQ(keys, (Json{"Ctrl+n", "Ctrl+p"}));

    // Without its menu the window's accelerators are gone too.
    ASSERT_TRUE(window->remove_menu());
    run_program({"xdotool", "key", "--clearmodifiers", "ctrl+w"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(seen(), std::vector<std::string>{"file.new"});
  });
}

}  // namespace
}  // namespace yeru::shell
