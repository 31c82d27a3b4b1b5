#include "shell/main_window.hpp"

#include "shell/dispatcher.hpp"
#include "support/answers.hpp"
#include "support/headless_app.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

namespace yeru::shell {
namespace {

using yeru::testing::describe;
using yeru::testing::HeadlessApp;
using yeru::testing::Mailbox;

std::string call_reveal(HeadlessApp& fixture) {
  Mailbox<std::string> answer;
  auto window = fixture.app.window("main");
  framework::CommandCall call{CommandArgs{"reveal_main_window", Json::object()}, fixture.app,
                              window ? window->webview() : nullptr,
                              framework::make_resolver("reveal_main_window",
                                                       [&](Answer settled) { answer.put(describe(settled)); })};
  fixture.backend->run_on_main([&] { framework::invoke_command(dispatch_command, std::move(call)); });
  return answer.wait().value_or("no answer");
}

// The reveal flag is process-wide, so the whole life of it is one test.
TEST(RevealMainWindow, ShowsAndFocusesMainOnceAndWaitsForAMainWindow) {
  HeadlessApp fixture;
  // Without a main window nothing happens, and the reveal stays possible.
  ASSERT_TRUE(fixture.app.window("main")->destroy());
  EXPECT_EQ(call_reveal(fixture), "ok null");

  framework::WindowSpec window_spec;
  window_spec.label = "main";
  window_spec.visible = false;
  ASSERT_TRUE(fixture.app.create_window(window_spec));
  auto main_window = fixture.backend->headless_window("main");
  EXPECT_EQ(call_reveal(fixture), "ok null");
  EXPECT_EQ(main_window->calls(), (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_TRUE(main_window->state().visible);

  // A second reveal, from the command or the fallback, changes nothing.
  ASSERT_TRUE(main_window->hide());
  main_window->clear_calls();
  EXPECT_EQ(call_reveal(fixture), "ok null");
  reveal_main_window_once(fixture.app);
  EXPECT_TRUE(main_window->calls().empty());
  EXPECT_FALSE(main_window->state().visible);
}

}  // namespace
}  // namespace yeru::shell
