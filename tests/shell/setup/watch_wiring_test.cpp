// The watch and search commands as the program wires them: through the dispatcher, with the
// managed state that start-up registers.

#include "shell/dispatcher.hpp"
#include "shell/setup/managed_states.hpp"
#include "support/answers.hpp"
#include "support/headless_app.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"
#include "workspace/watch/watch_registry.hpp"

#include <gtest/gtest.h>

namespace yeru::shell {
namespace {

TEST(WatchWiring, WatchAndSearchThroughTheDispatcher) {
  const yeru::testing::TempFolder temp;  // outlives the watchers
  const std::string folder = temp.text();
  yeru::testing::Mailbox<std::string> event;  // outlives the application's main thread
  yeru::testing::HeadlessApp fixture;
  ASSERT_TRUE(register_managed_states(fixture.app));
  fixture.backend->set_event_observer([&](const std::string&, const std::string& name, const std::string& payload) {
    if (name == "yeru:workspace-fs") event.put(payload);
  });
  auto call = [&](const std::string& name, Json args) {
    yeru::testing::Mailbox<std::string> answer;
    fixture.backend->run_on_main([&] {
      framework::CommandCall command_call{CommandArgs{name, std::move(args)}, fixture.app, fixture.main_window->webview(),
                                         framework::make_resolver(name, [&](Answer a) { answer.put(yeru::testing::describe(a)); })};
      framework::invoke_command(dispatch_command, command_call);
    });
    return answer.wait().value_or("no answer");
  };

  EXPECT_EQ(call("watch_workspace", Json{{"root", folder}}), "ok null");
  temp.write("hello.md", "hello hello");
  EXPECT_EQ(event.wait(), R"({"root":")" + folder + R"(","paths":["hello.md"]})");
  EXPECT_EQ(call("scan_workspace_text", Json{{"root", folder}, {"paths", {"hello.md"}}, {"source", "hel+o"}}),
            R"(ok {"files":[{"path":"hello.md","count":2}],"scanned":1,"skipped":0})");
  EXPECT_EQ(call("watch_aux_dir", Json{{"kind", "themes"}, {"path", folder}}), "ok null");
  EXPECT_EQ(call("unwatch_workspace", Json{{"root", folder}}), "ok null");

  // The watchers' callbacks hold the application: stop them before it goes.
  auto& watchers = fixture.app.state<workspace::WorkspaceWatchers>();
  EXPECT_EQ(watchers.size(), 1u);  // the aux folder's
  watchers.clear();
}

}  // namespace
}  // namespace yeru::shell
