/*
 * Checks how command lines and deep links become a pending path or URI, an event for the page and
 * a focused window. The first start only fills the pending slots, which the page empties through
 * the take commands. A second start is handled on the main thread; it may also emit an event, and
 * it shows the window even when its arguments ask for nothing. Taking a slot empties it, so each
 * check also prepares the next one.
 */
#include "shell/launch/launch_requests.hpp"

#include "shell/main_window/main_window.hpp"
#include "shell/setup/managed_states.hpp"
#include "support/shell_fixture.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

namespace yeru::shell {
namespace {

using yeru::testing::ShellFixture;
using yeru::testing::TempFolder;

// Flushes first, so that events already emitted have reached the headless page. Each text is the
// event's name, a space and the payload as JSON, which is why string payloads appear in quotes.
// The list is not cleared here, so it covers the whole test so far.
std::vector<std::string> event_texts(ShellFixture& shell) {
  shell.flush();
  std::vector<std::string> out;
  for (const auto& event : shell.main().headless_webview()->state().events) out.push_back(event.event + " " + event.payload_json);
  return out;
}

TEST(TakePending, AnswersTheRequestOnceThenNull) {
  ShellFixture shell;
  TempFolder folder;
  const std::string note = folder.write("a.md", "x");
  record_start_requests(shell.app(), std::vector<std::string>{"yeru", note});
  EXPECT_EQ(shell.harness.call(&take_pending_path_command, "take_pending_path"), "ok " + Json(note).dump());
  EXPECT_EQ(shell.harness.call(&take_pending_path_command, "take_pending_path"), "ok null");
  // A note's path fills only the path slot; the URI slot stays empty.
  EXPECT_EQ(shell.harness.call(&take_pending_uri_command, "take_pending_uri"), "ok null");
}

TEST(RecordStartRequests, AGotoReplacesTheDeepLinkAndNothingIsEmitted) {
  ShellFixture shell;
  record_start_requests(shell.app(), std::vector<std::string>{"yeru", "yeru://open?path=x"});
  EXPECT_EQ(shell.app().state<PendingUri>().take(), "yeru://open?path=x");
  record_start_requests(shell.app(), std::vector<std::string>{"yeru", "-g", "b.md:2"});
  EXPECT_EQ(shell.app().state<PendingUri>().take(), "yeru://open?path=b.md&line=2");
  // A bare `--goto` has no target and gives neither a link nor a path.
  record_start_requests(shell.app(), std::vector<std::string>{"yeru", "--goto"});
  EXPECT_EQ(shell.app().state<PendingUri>().take(), std::nullopt);
  EXPECT_EQ(shell.app().state<PendingPath>().take(), std::nullopt);
  // Unlike a second start, recording the first one neither emits an event nor shows the window.
  EXPECT_TRUE(event_texts(shell).empty());
  EXPECT_FALSE(shell.main().state().visible);
}

TEST(SecondStart, ResolvesARelativePathInItsOwnFolderRecordsEmitsAndFocusesWithItsToken) {
  ShellFixture shell;
  TempFolder folder;
  const std::string note = folder.write("sub/a.md", "x");
  const framework::LaunchMessage message{{"yeru", "sub/a.md"}, folder.text(), "id_TIME42"};
  shell.backend().run_on_main([&] { handle_second_start(shell.app(), message); });
  EXPECT_EQ(event_texts(shell), std::vector<std::string>{"yeru:open-path " + Json(note).dump()});
  EXPECT_EQ(shell.app().state<PendingPath>().take(), note);
  const auto calls = shell.main().calls();
  // Searched for in the whole list, because other window calls may be recorded around it.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_focus_with_token id_TIME42"), calls.end());
  EXPECT_TRUE(shell.main().state().visible);
  // The page's show_main_window a moment later still carries the start's token...
  shell.main().clear_calls();
  EXPECT_EQ(shell.harness.call(&show_main_window_command, "show_main_window"), "ok null");
  EXPECT_EQ(shell.main().calls().back(), "set_focus_with_token id_TIME42");
  // ...but not for ever.
  shell.clock->advance(activation_token_life_ms);
  // The token is gone once exactly its full life has passed. The focus call is then made with an
  // empty token, hence the expected text that ends in a space.
  EXPECT_EQ(shell.harness.call(&show_main_window_command, "show_main_window"), "ok null");
  EXPECT_EQ(shell.main().calls().back(), "set_focus_with_token ");
}

// Three starts give one event: the first has a goto target, the second has none, and the third
// names a file that does not exist. The link is emitted but not kept as pending, unlike the plain
// deep link in the next test.
TEST(SecondStart, EmitsAGotoLinkWithoutRecordingItAndOnlyFocusesForNothing) {
  ShellFixture shell;
  shell.backend().run_on_main([&] {
    handle_second_start(shell.app(), {{"yeru", "--goto", "/n/a.md:3"}, "/", ""});
    handle_second_start(shell.app(), {{"yeru", "--goto"}, "/", ""});
    handle_second_start(shell.app(), {{"yeru", "/no/such/file.md"}, "/", ""});
  });
  EXPECT_EQ(event_texts(shell), std::vector<std::string>{"yeru:open-uri \"yeru://open?path=/n/a.md&line=3\""});
  EXPECT_EQ(shell.app().state<PendingUri>().take(), std::nullopt);
  EXPECT_TRUE(shell.main().state().visible);
}

TEST(SecondStart, ADeepLinkIsRecordedAndEmittedOnce) {
  ShellFixture shell;
  shell.backend().run_on_main([&] { handle_second_start(shell.app(), {{"yeru", "YERU://open?path=a%20b"}, "/tmp", ""}); });
  // The scheme comes out in lower case, while the escaped space in the query stays as it was
  // given.
  EXPECT_EQ(event_texts(shell), std::vector<std::string>{"yeru:open-uri \"yeru://open?path=a%20b\""});
  EXPECT_EQ(shell.app().state<PendingUri>().take(), "yeru://open?path=a%20b");
}

TEST(DeepLinkListener, DropsListsThatAreNotAllDeepLinks) {
  ShellFixture shell;
  using Urls = std::vector<std::string>;
  for (const Urls& urls : {Urls{}, Urls{"not a url"}, Urls{"yeru://a", "::"}, Urls{"https://example.com/"}}) {
    shell.backend().run_on_main([&] { on_deep_link_urls(shell.app(), urls); });
  }
  EXPECT_TRUE(event_texts(shell).empty());
  EXPECT_EQ(shell.app().state<PendingUri>().take(), std::nullopt);
  const Urls two{"yeru://one", "yeru://two"};
  shell.backend().run_on_main([&] { on_deep_link_urls(shell.app(), two); });
  // Of several valid links only the first is emitted.
  EXPECT_EQ(event_texts(shell), std::vector<std::string>{"yeru:open-uri \"yeru://one\""});
}

}  // namespace
}  // namespace yeru::shell
