#pragma once
// Calls a command handler on the desktop backend's main thread, as a page's call arrives, and
// waits (with a deadline) for its answer: "ok <json>", "bytes <n>" or "err <text>".

#include "framework/command_call.hpp"
#include "framework/gtk/gui_harness.hpp"
#include "support/answers.hpp"
#include "support/wait.hpp"

#include <memory>
#include <string>

namespace yeru::testing {

// True only for a query that answered true.
inline bool answered_true(const Result<bool>& answer) { return answer && *answer; }

inline std::string call_on_main(GuiHarness& harness, framework::CommandResult (*handler)(framework::CommandCall&),
                                const std::string& command, Json args = Json::object(),
                                std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  auto box = std::make_shared<Mailbox<Answer>>();
  const framework::App app = *harness.app;
  const bool posted = app.post_to_main([app, handler, command, args = std::move(args), box] {
    const Resolver resolver = framework::make_resolver(command, [box](Answer answer) { box->put(std::move(answer)); });
    framework::CommandCall call{CommandArgs{command, args}, app, nullptr, resolver};
    framework::settle(resolver, handler(call));
  });
  if (!posted) return "err the event loop is not running";
  const auto answer = box->wait(deadline);
  return answer ? describe(*answer) : "no answer";
}

}  // namespace yeru::testing
