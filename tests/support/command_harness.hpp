#pragma once
// Calls one command handler the way the dispatcher does, from a window's page or from no
// page, and waits (with a deadline) for its answer.

#include "core/json.hpp"
#include "framework/command_call.hpp"
#include "support/answers.hpp"
#include "support/headless_app.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace yeru::testing {

enum class Caller { main_window, no_page };

class CommandHarness {
 public:
  // A command handler, called as the dispatcher calls it: its answer settles the call.
  struct Handler {
    Handler(framework::CommandResult (*handler)(framework::CommandCall&)) : returning(handler) {}  // NOLINT
    void operator()(framework::CommandCall call) const { framework::settle(call.resolver, returning(call)); }
    framework::CommandResult (*returning)(framework::CommandCall&);
  };

  // The settled answer; an unsettled call fails the test.
  Answer answer(Handler handler, std::string command, Json args, Caller caller = Caller::main_window) {
    // Shared with the sink: a late answer after a missed deadline must not write into a
    // mailbox that is gone.
    auto box = std::make_shared<Mailbox<Answer>>();
    auto webview = caller == Caller::main_window ? fixture.main_window->webview() : nullptr;
    handler(framework::CommandCall{CommandArgs{command, std::move(args)}, fixture.app, std::move(webview),
                                   framework::make_resolver(command, [box](Answer a) { box->put(std::move(a)); })});
    auto settled = box->wait();
    if (!settled) {
      ADD_FAILURE() << command << " gave no answer";
      return ErrorAnswer{"no answer"};
    }
    return *settled;
  }

  // "ok <json>", "bytes <n>" or "err <text>".
  std::string call(Handler handler, std::string command, Json args = Json::object(), Caller caller = Caller::main_window) {
    return describe(answer(handler, std::move(command), std::move(args), caller));
  }

  // The JSON of a successful answer; null after a failed check.
  Json ok_json(Handler handler, std::string command, Json args = Json::object()) {
    const Answer settled = answer(handler, command, std::move(args));
    const auto* json = std::get_if<JsonAnswer>(&settled);
    if (json == nullptr) {
      ADD_FAILURE() << command << " answered " << describe(settled);
      return nullptr;
    }
    return Json::parse(json->text);
  }

  HeadlessApp fixture;
};

}  // namespace yeru::testing
