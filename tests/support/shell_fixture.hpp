#pragma once
// An application on the in-memory desktop with the shell's states, a hand-driven clock whose
// timers run on the main thread, and a temporary home for its folders.

#include "framework/window_state.hpp"
#include "shell/setup/managed_states.hpp"
#include "shell/setup/shell_setup.hpp"
#include "support/command_harness.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace yeru::testing {

struct ShellFixture {
  explicit ShellFixture(shell::LaunchFlags flags = {}, bool keep_window_state = false) {
    clock = std::make_shared<ManualClock>([this](const std::function<void()>& task) { harness.fixture.backend->run_on_main(task); });
    const auto& app = harness.fixture.app;
    if (keep_window_state) {
      window_state = framework::WindowStatePlugin::create(app, framework::WindowStateOptions{.file_name = ".window-state.json"});
    }
    EXPECT_TRUE(shell::register_managed_states(app));
    EXPECT_TRUE(shell::manage_shell_states(
        app, shell::ShellSetup{.clock = clock, .flags = flags, .window_state = window_state, .install_crash_log = false}));
  }

  const framework::App& app() const { return harness.fixture.app; }
  framework::HeadlessWindow& main() const { return *harness.fixture.main_window; }
  framework::HeadlessBackend& backend() const { return *harness.fixture.backend; }
  // Events reach pages through the main thread's queue; this waits until the queue has run.
  void flush() const { harness.fixture.backend->run_on_main([] {}); }

  TempHome home;  // first: the application's folders live in it
  CommandHarness harness;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<framework::WindowStatePlugin> window_state;
};

}  // namespace yeru::testing
