// The shortcut bindings over a plugin that records what it is asked and refuses what the test
// says another program holds. The real grabs are tested on an X server in
// shortcut_desktop_test.cpp.

#include "shell/shortcuts/global_shortcuts.hpp"

#include "shell/setup/managed_states.hpp"
#include "shell/shortcuts/shortcut_commands.hpp"
#include "support/command_harness.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace yeru::shell {
namespace {

using framework::GlobalShortcut;
using framework::ShortcutEvent;
using framework::ShortcutState;
using yeru::testing::CommandHarness;
using yeru::testing::wait_until;

class RecordingShortcuts final : public framework::GlobalShortcuts {
 public:
  Status register_shortcut(const GlobalShortcut& shortcut) override {
    std::lock_guard lock(m_mutex);
    m_log.push_back("register " + shortcut.id);
    if (held_elsewhere.contains(shortcut.id)) return Error{"held by another program"};
    return {};
  }
  Status unregister_all() override {
    std::lock_guard lock(m_mutex);
    m_log.push_back("unregister all");
    return {};
  }
  std::vector<std::string> take_log() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_log, {});
  }
  std::set<std::string> held_elsewhere;

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_log;
};

struct ShortcutFixture {
  ShortcutFixture() {
    EXPECT_TRUE(manage_global_shortcuts(app(), plugin));
    EXPECT_TRUE(register_managed_states(app()));
  }
  const framework::App& app() { return harness.fixture.app; }
  std::string capture(Json text) { return harness.call(&set_capture_shortcut_command, "set_capture_shortcut", {{"shortcut", text}}); }
  std::string summon(Json text) { return harness.call(&set_summon_shortcut_command, "set_summon_shortcut", {{"shortcut", text}}); }
  void press(const std::string& text, ShortcutState state = ShortcutState::pressed) {
    const auto shortcut = framework::parse_global_shortcut(text).value();
    harness.fixture.backend->run_on_main([&] { on_global_shortcut(app(), ShortcutEvent{shortcut, state, 0}); });
  }

  CommandHarness harness;
  std::shared_ptr<RecordingShortcuts> plugin = std::make_shared<RecordingShortcuts>();
};

using Log = std::vector<std::string>;

TEST(ShortcutBindings, EachChangeReplacesTheRegistrationsWholeCaptureFirst) {
  ShortcutFixture f;
  EXPECT_EQ(f.capture("Ctrl+Alt+K"), "ok null");
  EXPECT_EQ(f.plugin->take_log(), (Log{"unregister all", "register Control+Alt+KeyK"}));
  EXPECT_EQ(f.summon("  Ctrl+Alt+Y\t"), "ok null");
  EXPECT_EQ(f.plugin->take_log(), (Log{"unregister all", "register Control+Alt+KeyK", "register Control+Alt+KeyY"}));
  // null, "" and white space (Unicode's too) clear the slot; the other is registered again
  for (const Json& cleared : {Json(nullptr), Json(""), Json(" \u3000 ")}) {
    EXPECT_EQ(f.capture(cleared), "ok null") << cleared.dump();
    EXPECT_EQ(f.plugin->take_log(), (Log{"unregister all", "register Control+Alt+KeyY"})) << cleared.dump();
  }
  // an absent argument is none as well
  EXPECT_EQ(f.harness.call(&set_summon_shortcut_command, "set_summon_shortcut", Json::object()), "ok null");
  EXPECT_EQ(f.plugin->take_log(), (Log{"unregister all"}));
}

TEST(ShortcutBindings, RefusalsChangeNothing) {
  ShortcutFixture f;
  ASSERT_EQ(f.summon("Ctrl+Alt+Y"), "ok null");
  ASSERT_EQ(f.capture("Ctrl+Alt+K"), "ok null");
  f.plugin->take_log();
  // the same shortcut in both slots, in another spelling too
  EXPECT_EQ(f.capture("alt + control + y"), "err 捕获快捷键和唤起快捷键不能相同");
  EXPECT_EQ(f.summon("Ctrl+Alt+KeyK"), "err 捕获快捷键和唤起快捷键不能相同");
  // text the parser does not take
  EXPECT_EQ(f.capture("Ctrl+Nope"), "err 无法识别的快捷键：\"Nope\" is neither a key nor a modifier");
  EXPECT_EQ(f.summon("Ctrl+"), "err 无法识别的快捷键：\"Ctrl+\" has an empty part");
  // an argument that is not a string
  EXPECT_EQ(f.capture(5).substr(0, 4), "err ");
  EXPECT_EQ(f.plugin->take_log(), Log{});
  // the old pair still acts
  f.press("Ctrl+Alt+K");
  EXPECT_TRUE(wait_until([&] { return f.app().window("capture") != nullptr; }));
}

TEST(ShortcutBindings, ARegistrationTheSystemRefusesRestoresTheOldPair) {
  ShortcutFixture f;
  ASSERT_EQ(f.capture("Ctrl+Alt+K"), "ok null");
  ASSERT_EQ(f.summon("Ctrl+Alt+Y"), "ok null");
  f.plugin->take_log();
  f.plugin->held_elsewhere = {"Control+Alt+KeyJ"};
  EXPECT_EQ(f.capture("Ctrl+Alt+J"), "err 注册失败（可能已被其他应用占用）：held by another program");
  // the summon shortcut was not tried after the refusal; then the old pair came back
  EXPECT_EQ(f.plugin->take_log(), (Log{"unregister all", "register Control+Alt+KeyJ", "unregister all",
                                       "register Control+Alt+KeyK", "register Control+Alt+KeyY"}));
  EXPECT_EQ(f.summon("Ctrl+Alt+J"), "err 注册失败（可能已被其他应用占用）：held by another program");
  EXPECT_EQ(f.plugin->take_log(), (Log{"unregister all", "register Control+Alt+KeyK", "register Control+Alt+KeyJ",
                                       "unregister all", "register Control+Alt+KeyK", "register Control+Alt+KeyY"}));
  // the bindings are unchanged: J does nothing, K still opens capture
  f.press("Ctrl+Alt+J");
  EXPECT_EQ(f.app().window("capture"), nullptr);
  f.press("Ctrl+Alt+K");
  EXPECT_TRUE(wait_until([&] { return f.app().window("capture") != nullptr; }));
}

TEST(ShortcutBindings, PressesActReleasesDoNot) {
  ShortcutFixture f;
  ASSERT_EQ(f.capture("Ctrl+Alt+K"), "ok null");
  ASSERT_EQ(f.summon("Ctrl+Alt+Y"), "ok null");
  f.app().state<CaptureSource>().replace(std::string("noted before"));
  auto main = f.harness.fixture.main_window;
  // a release of either does nothing
  f.press("Ctrl+Alt+Y", ShortcutState::released);
  f.press("Ctrl+Alt+K", ShortcutState::released);
  EXPECT_FALSE(main->state().visible);
  EXPECT_EQ(f.app().window("capture"), nullptr);
  // summon brings the main window forward and leaves the capture source alone
  f.press("Ctrl+Alt+Y");
  EXPECT_TRUE(main->state().visible);
  EXPECT_TRUE(main->state().focused);
  EXPECT_EQ(f.app().window("capture"), nullptr);
  EXPECT_EQ(f.app().state<CaptureSource>().take(), "noted before");
  // a shortcut that is not bound does nothing
  f.press("Ctrl+Alt+Q");
  EXPECT_EQ(f.app().window("capture"), nullptr);
  // capture opens the capture window
  f.press("Ctrl+Alt+K");
  EXPECT_TRUE(wait_until([&] { return f.app().window("capture") != nullptr; }));
}

}  // namespace
}  // namespace yeru::shell
