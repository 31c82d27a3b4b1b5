// The command bridge as pages see it: the injected script, the IPC scheme and the checks.

#include "framework/command_call.hpp"

#include "gui_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace yeru::framework {
namespace {

using yeru::testing::blank_page;
using yeru::testing::GuiHarness;
using yeru::testing::GuiOptions;
using yeru::testing::wait_until;

// Keys that an object literal would read as its prototype, at the top and further down.
// And a text with every character a script's string literal must take care of.
Json proto_payload() {
  Json payload = Json::parse(R"({"__proto__": {"polluted": true}, "a": 1, "inner": {"__proto__": [1, 2]}})");
  payload["text"] = "it's a \"quote\", a \\ backslash, a\nline, a\rreturn, \u2028 and \u2029 and 中文";
  return payload;
}

// The program side of these tests: a few commands and a count of calls that reached it.
struct TestProgram {
  std::atomic<int> calls{0};

  InvokeHandler handler() {
    return [this](CommandCall& call) {
      ++calls;
      const auto& name = call.command();
      if (name == "echo") return call.resolver.resolve(std::get<Json>(call.args.body)), true;
      if (name == "bytes") return call.resolver.resolve_bytes(Bytes{0, 7, 255}), true;
      if (name == "empty_bytes") return call.resolver.resolve_bytes(Bytes{}), true;
      if (name == "fail") return call.resolver.reject("失败：reason"), true;
      if (name == "later") {
        // Settles from another thread, after the call has returned.
        call.app.runtime().spawn([resolver = call.resolver] { resolver.resolve(Json("done later")); });
        return true;
      }
      if (name == "proto_message") {
        auto channel = call.channel_arg("onEvent");
        if (!channel) return call.resolver.reject(channel.error()), true;
        (void)channel->send(proto_payload());
        return call.resolver.resolve_null(), true;
      }
      if (name == "stream") {
        auto channel = call.channel_arg("onEvent");
        if (!channel) return call.resolver.reject(channel.error()), true;
        call.app.runtime().spawn([channel = *channel, resolver = call.resolver] {
          for (int i = 0; i < 300; ++i) (void)channel.send(Json{{"n", i}});
          resolver.resolve_null();
        });
        return true;
      }
      return false;
    };
  }
};

PluginCommandCheck event_plugin_granted() {
  return [](std::string_view window, std::string_view command) {
    return window == "main" && command.starts_with("plugin:event|");
  };
}

// One blank application page, the test program, and the grants of `check` (none by default).
GuiOptions one_page(TestProgram& program, PluginCommandCheck check = GuiOptions{}.check_plugin_command) {
  return GuiOptions{.pages = {{"/index.html", blank_page}},
                    .invoke_handler = program.handler(),
                    .check_plugin_command = std::move(check)};
}

TEST(BridgePage, InvokeAnswersJsonBytesAndErrors) {
  TestProgram program;
  GuiHarness harness(one_page(program));
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    const Json answers = harness.page("main", R"JS(
      const bridge = window.__YERU__;
      const settle = async (promise) => {
        try {
          const value = await promise;
          return value instanceof ArrayBuffer ? { bytes: Array.from(new Uint8Array(value)) } : { ok: value };
        } catch (error) {
          return { err: error };
        }
      };
      return [
        await settle(bridge.invoke("echo", { text: "ü\u2028\"", list: [1, null, { deep: true }] })),
        await settle(bridge.invoke("echo")),
        await settle(bridge.invoke("bytes")),
        await settle(bridge.invoke("empty_bytes")),
        await settle(bridge.invoke("fail")),
        await settle(bridge.invoke("later")),
        await settle(bridge.invoke("no_such_command")),
        await settle(bridge.invoke("plugin:dialog|open")),
      ];
    )JS");
    const Json expected = Json::array({
        {{"ok", {{"text", "ü\u2028\""}, {"list", {1, nullptr, {{"deep", true}}}}}}},
        {{"ok", Json::object()}},
        {{"bytes", {0, 7, 255}}},
        {{"bytes", Json::array()}},
        {{"err", "失败：reason"}},
        {{"ok", "done later"}},
        {{"err", "command no_such_command not found"}},
        {{"err", "Command plugin:dialog|open not allowed by ACL"}},
    });
    EXPECT_EQ(answers, expected) << answers.dump(1);
    EXPECT_EQ(program.calls.load(), 7);  // the unknown name reached the program, which declined it
  });
}

TEST(BridgePage, OtherOriginsAndWrongKeysAreRefusedBeforeTheProgram) {
  TestProgram program;
  GuiHarness harness(one_page(program, event_plugin_granted()));
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    ASSERT_TRUE(harness.open_window("foreign", "data:text/html,<title>elsewhere</title>"));
    // A raw call as any page could post it, with the right key or a wrong one. An answer the
    // page may not read makes fetch fail.
    const auto raw_call = [&](const std::string& command, const std::string& key, const std::string& query = "") {
      return "try { const response = await fetch('yeru-app://ipc/invoke" + query + "', {method: 'POST', body: JSON.stringify("
             "{cmd: '" + command + "', key: '" + key + "', args: {}})});"
             "return [response.headers.get('Content-Type'), await response.text()]; }"
             "catch (error) { return ['unreadable', error.name]; }";
    };
    // The foreign page has no bridge, and even with the key its calls are refused; it cannot
    // even tell a right key from a wrong one.
    const Json unreadable{"unreadable", "TypeError"};
    EXPECT_EQ(harness.page("foreign", "return typeof window.__YERU__;"), Json("undefined"));
    EXPECT_EQ(harness.page("foreign", raw_call("echo", harness.invoke_key)), unreadable);
    EXPECT_EQ(harness.page("foreign", raw_call("echo", "00000000000000000000")), unreadable);
    EXPECT_EQ(harness.page("foreign", raw_call("plugin:event|emit", harness.invoke_key)), unreadable);
    // Nor can it send the part of a long call.
    EXPECT_EQ(harness.page("foreign", raw_call("echo", harness.invoke_key, "?call=1&part=0&last")), unreadable);
    // Our own page with a query that names no part.
    EXPECT_EQ(harness.page("main", raw_call("echo", harness.invoke_key, "?call=1")),
              (Json{"text/plain; charset=utf-8", "the command bridge received a malformed call"}));
    // Our own page with a wrong key.
    EXPECT_EQ(harness.page("main", raw_call("echo", "00000000000000000000")),
              (Json{"text/plain; charset=utf-8", "Command echo refused: the invoke key is not valid"}));
    // And with the right key it passes: the refusals above came from the checks.
    EXPECT_EQ(harness.page("main", raw_call("echo", harness.invoke_key)), (Json{"application/json", "{}"}));
    EXPECT_EQ(program.calls.load(), 1);
  });
}

TEST(BridgePage, EventsReachListeningPagesInOrder) {
  TestProgram program;
  GuiHarness harness(one_page(program, event_plugin_granted()));
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    harness.page("main", R"JS(
      window.heard = [];
      window.stopTicks = await window.__YERU__.listen("tick", (event) => window.heard.push(event.payload.n));
      await window.__YERU__.listen("yeru:menu", (event) => window.heard.push(event.payload));
      return null;
    )JS");
    // From this worker and from the main thread, interleaved by whoever posts first; each
    // thread's own events must arrive in its order.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(harness.app->emit("tick", Json{{"n", i}}));
    ASSERT_TRUE(harness.app->emit("ignored", Json(1)));
    ASSERT_TRUE(harness.app->emit("yeru:menu", Json("file.new")));
    ASSERT_TRUE(wait_until([&] { return harness.page("main", "return window.heard.length;") == Json(201); }));
    Json expected = Json::array();
    for (int i = 0; i < 200; ++i) expected.push_back(i);
    expected.push_back("file.new");
    EXPECT_EQ(harness.page("main", "return window.heard;"), expected);

    // After unlisten the page hears no more ticks; a page's emit reaches native listeners.
    yeru::testing::Mailbox<std::string> native;
    harness.app->listen("page-said", [&](const std::string& payload) { native.put(payload); });
    EXPECT_EQ(harness.page("main", R"JS(
      await window.stopTicks();
      await window.__YERU__.emit("page-said", { hello: "native" });
      return null;
    )JS"),
              Json());
    EXPECT_EQ(native.wait(), "{\"hello\":\"native\"}");
    ASSERT_TRUE(harness.app->emit("tick", Json{{"n", 999}}));
    ASSERT_TRUE(harness.app->emit("yeru:menu", Json("file.open")));
    ASSERT_TRUE(wait_until([&] { return harness.page("main", "return window.heard.length;") == Json(202); }));
    EXPECT_EQ(harness.page("main", "return window.heard[201];"), Json("file.open"));
  });
}

// A call longer than one request carries goes in parts and arrives whole: surrogate pairs
// across the parts' borders stay whole, and the parts of a call too large are refused.
TEST(BridgePage, LongCallsArriveWholeThroughTheirParts) {
  TestProgram program;
  GuiOptions options = one_page(program);
  options.max_call_bytes = 24 << 20;
  GuiHarness harness(std::move(options));
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    const Json echoed = harness.page("main", R"JS(
      // Pairs at even and at odd places: one of the two texts has a pair across every border.
      const pairs = "\u{1F600}".repeat(3 * 1024 * 1024);
      const texts = [pairs, "x" + pairs, "ü".repeat(5 * 1024 * 1024)];
      const results = [];
      for (const text of texts) {
        const answer = await window.__YERU__.invoke("echo", { text });
        results.push(answer.text === text);
      }
      let refused;
      try {
        await window.__YERU__.invoke("echo", { text: "a".repeat(30 * 1024 * 1024) });
      } catch (error) {
        refused = error;
      }
      results.push(refused);
      return results;
    )JS", std::chrono::seconds(120));
    EXPECT_EQ(echoed, Json::parse(R"([true, true, true, "the call is too large"])"));
    EXPECT_EQ(program.calls.load(), 3);
  });
}

// A payload is data: a member named __proto__ is an own member like any other, never the
// object's prototype, in events and in channel messages alike.
TEST(BridgePage, PayloadKeysNamedProtoStayOwnMembers) {
  TestProgram program;
  GuiHarness harness(one_page(program, event_plugin_granted()));
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    harness.page("main", R"JS(
      window.received = {};
      await window.__YERU__.listen("proto", (event) => { window.received.event = event.payload; });
      const channel = new window.__YERU__.Channel((message) => { window.received.message = message; });
      await window.__YERU__.invoke("proto_message", { onEvent: channel });
      return null;
    )JS");
    ASSERT_TRUE(harness.app->emit("proto", proto_payload()));
    ASSERT_TRUE(wait_until([&] {
      return harness.page("main", "return Object.keys(window.received).length;") == Json(2);
    }));
    const Json seen = harness.page("main", R"JS(
      const own = (value, key) => Object.prototype.hasOwnProperty.call(value, key);
      const describe = (p) => [Object.keys(p), Object.getPrototypeOf(p) === Object.prototype, own(p, "__proto__"),
                               "polluted" in p, own(p.inner, "__proto__"), Array.isArray(p.inner), p.text];
      return [describe(window.received.event), describe(window.received.message)];
    )JS");
    Json as_data = Json::parse(R"([["__proto__", "a", "inner", "text"], true, true, false, true, false])");
    as_data.push_back(proto_payload()["text"]);
    EXPECT_EQ(seen, Json::array({as_data, as_data})) << seen.dump();
  });
}

TEST(BridgePage, ChannelMessagesArriveInOrder) {
  TestProgram program;
  GuiHarness harness(one_page(program));
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    const Json received = harness.page("main", R"JS(
      const numbers = [];
      const channel = new window.__YERU__.Channel((message) => numbers.push(message.n));
      await window.__YERU__.invoke("stream", { onEvent: channel });
      // The answer may overtake the last messages; wait for them with a deadline.
      const until = Date.now() + 10000;
      while (numbers.length < 300 && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
      return numbers;
    )JS");
    Json expected = Json::array();
    for (int i = 0; i < 300; ++i) expected.push_back(i);
    EXPECT_EQ(received, expected);
  });
}

}  // namespace
}  // namespace yeru::framework
