/*
 * Posts calls to a CommandBridge over a headless app as a page would, and compares the settled
 * answer as text such as "ok ...", "err ..." or "bytes 3". Each call is a JSON object with cmd,
 * key and args, handled on the main thread. BridgeFixture supplies the program's commands, the
 * plugin grants and a count of handler calls, which shows whether a refused call got as far as the
 * program. Further tests follow listeners and channels across a page replacement, since both
 * belong to one page and not to the window. The last one checks the script made for pages.
 */
#include "framework/command_bridge.hpp"

#include "core/json_limits.hpp"
#include "framework/webview.hpp"
#include "support/answers.hpp"
#include "support/headless_app.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace yeru::framework {
namespace {

using yeru::testing::describe;
using yeru::testing::HeadlessApp;
using yeru::testing::Mailbox;

// Compared exactly: the wrong-key cases below differ from it only in the case of the last letter.
constexpr const char* key = "0123456789abcdefghij";
constexpr const char* own_origin = "yeru-app://localhost";

// `depth` arrays, each inside the next, built without recursion.
Json nested_arrays(int depth) {
  // The innermost empty array counts as depth 1, so depth 3 wraps it twice and gives [[[]]].
  // Moving the value at each step avoids copying the whole nest again for every level.
  Json value = Json::array();
  for (int i = 1; i < depth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// Depth 2 gives [[]]. Working on text allows depths such as 100000 without ever holding a Json
// value that deep.
std::string nested_text(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A bridge over the in-memory desktop whose program knows "echo" (answers its arguments),
// "bytes" and "fail"; plugin grants: main may use the event plugin and dialog|open.
struct BridgeFixture {
  BridgeFixture() {
    WindowSpec splash;
    splash.label = "splash";
    (void)fixture.app.create_window(splash);
    BridgeOptions options{
        .invoke_key = key,
        .page_origin = own_origin,
        .ipc_url = "yeru-app://ipc/invoke",
        .check_plugin_command =
            [](std::string_view window, std::string_view command) {
              // The set compares whole names, so a different letter case or a trailing space is
              // simply another command without a grant.
              static const std::set<std::string_view> granted = {"plugin:event|listen", "plugin:event|unlisten",
                                                                 "plugin:event|emit", "plugin:dialog|open"};
              // Every window but main is refused, even for the commands in the set.
              return window == "main" && granted.contains(command);
            },
        .invoke_handler =
            [this](CommandCall& call) {
              // Counted before the name is looked at, so commands the program does not know count
              // as well.
              ++program_calls;
              // The comma settles the call first and then returns true, which tells the bridge
              // that the command was known. Returning false, as at the end, leaves the call
              // unsettled here, and the bridge answers that the command was not found.
              if (call.command() == "echo") return call.resolver.resolve(std::get<Json>(call.args.body)), true;
              if (call.command() == "bytes") return call.resolver.resolve_bytes(Bytes{1, 2, 3}), true;
              if (call.command() == "fail") return call.resolver.reject("it failed"), true;
              if (call.command() == "deep") return call.resolver.resolve(nested_arrays(600)), true;
              if (call.command() == "throw") throw std::runtime_error("state of type N4yeru1XE is not managed");
              if (call.command() == "stream") {
                auto channel = call.channel_arg("onEvent");
                if (!channel) return call.resolver.reject(channel.error()), true;
                // Kept beyond the call so that tests can send on the channel later, also after its
                // page has been replaced.
                streams.push_back(*channel);
                return call.resolver.resolve_null(), true;
              }
              return false;
            },
        .max_call_bytes = 1 << 20,
    };
    // The handler holds this, so a fixture must stay where it was constructed and not be copied or
    // moved.
    bridge = std::make_unique<CommandBridge>(fixture.app, std::move(options));
  }

  std::shared_ptr<Webview> webview(const char* label) { return fixture.app.window(label)->webview(); }

  // Posts `body` as the page of `label` would, from `origin`; answers the settled text.
  std::string call(const Json& body, const char* label = "main", std::optional<std::string> origin = own_origin) {
    // Serialized first, so that the bridge parses these calls just as it does a body written by
    // hand.
    return call_text(dump_json(body), label, std::move(origin));
  }
  // The same for a body written by hand.
  std::string call_text(std::string body, const char* label = "main", std::optional<std::string> origin = own_origin) {
    // The answer may be settled after handle() has returned, so it is collected in a mailbox. If
    // none comes, the text "no answer" makes the comparison fail with something readable.
    Mailbox<std::string> answer;
    fixture.backend->run_on_main([&] {
      bridge->handle(BridgeCall{std::move(body), std::move(origin), webview(label)},
                     [&](Answer settled) { answer.put(describe(settled)); });
    });
    return answer.wait().value_or("no answer");
  }

  // Runs an already read call as if it came from page number `page` of `label`.
  std::string call_from_page(const Json& body, PageNumber page, const char* label = "main") {
    Mailbox<std::string> answer;
    fixture.backend->run_on_main([&] {
      // Enters behind handle(), with the page number chosen by the test instead of the one now
      // shown. This imitates a call that was read while an earlier page was up and runs only after
      // the change.
      bridge->run(BridgeCaller{own_origin, webview(label), page}, read_posted_call(dump_json(body)),
                  [&](Answer settled) { answer.put(describe(settled)); });
    });
    return answer.wait().value_or("no answer");
  }

  // The defaults make a call that passes the key check and has no arguments; a test overrides just
  // the part it wants to be wrong.
  static Json call_body(const std::string& command, Json args = Json::object(), std::string invoke_key = key) {
    return Json{{"cmd", command}, {"key", std::move(invoke_key)}, {"args", std::move(args)}};
  }

  // The order of these members matters. The bridge comes last and so is destroyed first, while the
  // app it was built on and the counter and channels its handler writes to still exist.
  HeadlessApp fixture;
  int program_calls = 0;
  std::vector<Channel> streams;
  std::unique_ptr<CommandBridge> bridge;
};

TEST(CommandBridge, ProgramCommandsFromOwnPagesReachTheHandlerWithAnyWindow) {
  BridgeFixture f;
  // b stands before a on purpose: the echoed text must keep the order the page wrote, not a sorted
  // one.
  const Json args{{"b", 1}, {"a", "x"}};
  EXPECT_EQ(f.call(BridgeFixture::call_body("echo", args)), "ok {\"b\":1,\"a\":\"x\"}");
  EXPECT_EQ(f.call(BridgeFixture::call_body("bytes")), "bytes 3");
  EXPECT_EQ(f.call(BridgeFixture::call_body("fail")), "err it failed");
  EXPECT_EQ(f.call(BridgeFixture::call_body("nothing_like_it")), "err command nothing_like_it not found");
  // Program commands are not subject to plugin grants: the splash page reaches them too.
  EXPECT_EQ(f.call(BridgeFixture::call_body("echo"), "splash"), "ok {}");
  // Five calls, five counts: the unknown command reached the handler too and was turned down
  // there.
  EXPECT_EQ(f.program_calls, 5);
}

TEST(CommandBridge, AnExceptionOfTheProgramAnswersAFixedTextNamingTheCommand) {
  BridgeFixture f;
  // The thrown text mentions an internal type name; none of it may show up in what the page
  // receives.
  EXPECT_EQ(f.call(BridgeFixture::call_body("throw")), "err internal error in throw");
}

TEST(CommandBridge, RefusesBeforeAnyCommandRuns) {
  BridgeFixture f;
  struct Case {
    const char* what;
    Json body;
    std::optional<std::string> origin;
    std::string expected;
  };
  const std::string foreign = std::string("err ") + foreign_caller_text;
  // Origins must match exactly, so even a trailing slash makes one foreign. The last case has both
  // a foreign origin and a wrong key and expects the origin's text, which pins the order of the
  // two checks.
  const std::vector<Case> cases = {
      {"wrong key", BridgeFixture::call_body("echo", {}, "0123456789abcdefghiJ"), own_origin,
       "err Command echo refused: the invoke key is not valid"},
      {"no key", Json{{"cmd", "echo"}}, own_origin, "err the command bridge received a malformed call"},
      // other origins are refused before the body is read, so the command is never named
      {"another site", BridgeFixture::call_body("echo"), "http://127.0.0.1:8080", foreign},
      {"opaque origin", BridgeFixture::call_body("echo"), "null", foreign},
      {"no origin", BridgeFixture::call_body("echo"), std::nullopt, foreign},
      {"origin with a path", BridgeFixture::call_body("echo"), "yeru-app://localhost/", foreign},
      {"plugin from another site", BridgeFixture::call_body("plugin:event|emit", {{"event", "x"}}), "null", foreign},
      {"another site with a wrong key", BridgeFixture::call_body("echo", {}, "0123456789abcdefghiJ"), "null", foreign},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call(c.body, "main", c.origin), c.expected) << c.what;
  EXPECT_EQ(f.call("not json at all"), "err the command bridge received a malformed call");
  // Covers all the calls above: whatever the reason for the refusal, the handler was not entered
  // once.
  EXPECT_EQ(f.program_calls, 0);
}

TEST(CommandBridge, BodiesOfAnyShapeAreReadWithinLimits) {
  BridgeFixture f;
  // Ends just before the value of args, so each case supplies that value and the brace that closes
  // the call.
  const std::string head = std::string(R"({"cmd": "echo", "key": ")") + key + R"(", "args": )";
  const std::string malformed = std::string("err ") + malformed_call_text;
  // In the deepest accepted case the object holding a is one level and its arrays are 126,
  // together 127. One more array makes 128 and is refused. The too large case needs no exact
  // count, as its string alone fills the whole limit before the head is added.
  const struct {
    const char* what;
    std::string body;
    std::optional<std::string> origin;
    std::string expected;
  } cases[] = {
      // the arguments may nest 127 levels below the call's own object
      {"deepest accepted", head + "{\"a\": " + nested_text(126) + "}}", own_origin,
       "ok {\"a\":" + nested_text(126) + "}"},
      {"one level more", head + "{\"a\": " + nested_text(127) + "}}", own_origin, malformed},
      // a hundred thousand levels: refused while parsing, before anything walks the value
      {"very deep arguments", head + nested_text(100000) + "}", own_origin, malformed},
      {"very deep, key given twice", head + "{\"a\": {\"k\": 1, \"k\": " + nested_text(100000) + "}}}", own_origin,
       malformed},
      {"very deep from another site", head + nested_text(100000) + "}", "null", std::string("err ") + foreign_caller_text},
      // over the size limit (1 MiB in this fixture)
      {"too large", head + "\"" + std::string(1 << 20, 'x') + "\"}", own_origin, std::string("err ") + call_too_large_text},
      {"not an object", "[1, 2]", own_origin, malformed},
      {"command not a string", std::string(R"({"cmd": 1, "key": ")") + key + "\"}", own_origin, malformed},
      {"trailing text", head + "{}} x", own_origin, malformed},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call_text(c.body, "main", c.origin), c.expected) << c.what;
  // Only the deepest accepted case reached echo.
  EXPECT_EQ(f.program_calls, 1);
}

TEST(CommandBridge, ValuesTooDeepToSendAreRefusedInsteadOfSent) {
  BridgeFixture f;
  const std::string too_deep = std::string("err ") + too_deep_to_send_text;
  // An answer.
  EXPECT_EQ(f.call(BridgeFixture::call_body("deep")), too_deep);
  // An event, whether the program or a page emits it.
  EXPECT_EQ(f.fixture.app.emit("x", nested_arrays(600)).error(), too_deep_to_send_text);
  // 512 levels is the deepest value that may be sent, for events as for channel messages; the
  // channel check below shows 513 refused.
  EXPECT_TRUE(f.fixture.app.emit("x", nested_arrays(512)));
  // A channel message.
  EXPECT_EQ(f.call(BridgeFixture::call_body("stream", {{"onEvent", "__CHANNEL__:3"}})), "ok null");
  // An ASSERT, because the next lines index the list and would read past its end if the stream
  // command had stored nothing.
  ASSERT_EQ(f.streams.size(), 1u);
  EXPECT_EQ(f.streams[0].send(nested_arrays(513)).error(), too_deep_to_send_text);
  EXPECT_TRUE(f.streams[0].send(nested_arrays(512)));
  auto webview = f.fixture.main_window->headless_webview();
  ASSERT_TRUE(yeru::testing::wait_until([&] { return webview->state().channel_messages.size() == 1; }));
  // Two emits were tried and one arrived, so the refused event left nothing behind on the page.
  EXPECT_EQ(webview->state().events.size(), 1u);
}

TEST(CommandBridge, NothingOfAPageReachesTheNextOne) {
  BridgeFixture f;
  auto main_page = f.fixture.main_window->headless_webview();
  // Taken before the replacement, to be used later as the number of a page that is no longer
  // shown.
  const PageNumber first = main_page->page();
  EXPECT_EQ(f.call(BridgeFixture::call_body("plugin:event|listen", {{"event", "tick"}, {"handler", 1}})), "ok 1");
  EXPECT_EQ(f.call(BridgeFixture::call_body("stream", {{"onEvent", "__CHANNEL__:1"}})), "ok null");
  ASSERT_EQ(f.streams.size(), 1u);
  const Channel old_channel = f.streams[0];

  // A message queued for the first page, then the page is replaced before it is delivered.
  f.fixture.backend->run_on_main([&] {
    // Sending and replacing happen inside one main-thread task, so the delivery cannot slip in
    // between them.
    ASSERT_TRUE(old_channel.send(Json("queued")));
    main_page->simulate_new_page();
  });
  EXPECT_NE(main_page->page(), first);
  EXPECT_FALSE(f.bridge->page_listens(*main_page, "tick"));
  // The window is still open, so the error speaks of the page and not of a closed webview.
  EXPECT_EQ(old_channel.send(Json("late")).error(), page_gone_text);
  // A call the first page made, run once the next page is shown, does nothing.
  EXPECT_EQ(f.call_from_page(BridgeFixture::call_body("echo"), first), std::string("err ") + page_gone_text);
  EXPECT_EQ(f.call_from_page(BridgeFixture::call_body("plugin:event|listen", {{"event", "tick"}, {"handler", 1}}), first),
            std::string("err ") + page_gone_text);
  // The refused listen must not have registered its handler either, or the new page would get
  // events it never asked for.
  EXPECT_FALSE(f.bridge->page_listens(*main_page, "tick"));

  // The new page's channel with the same number is its own.
  EXPECT_EQ(f.call(BridgeFixture::call_body("stream", {{"onEvent", "__CHANNEL__:1"}})), "ok null");
  // The newest channel is at the back; the first page's channel stays at the front even though
  // both carry number 1.
  ASSERT_TRUE(f.streams.back().send(Json("fresh")));
  // Exactly one message: neither "queued" nor "late" may turn up beside the fresh one.
  ASSERT_TRUE(yeru::testing::wait_until([&] { return main_page->state().channel_messages.size() == 1; }));
  EXPECT_EQ(main_page->state().channel_messages[0].message_json, "\"fresh\"");
  // The two stream calls. The stale echo was stopped before the handler, and plugin commands do
  // not pass through it.
  EXPECT_EQ(f.program_calls, 2);
}

TEST(CommandBridge, AKeyGivenTwiceInsideAnArgumentRefusesThatArgument) {
  BridgeFixture f;
  const std::string head = std::string(R"({"cmd": "echo", "key": ")") + key + R"(", "args": )";
  // Written as text because a parsed object could not hold the same key twice. The expected error
  // names the outermost argument and the repeated key, however deep: for env.deep with A twice, it
  // names env and A.
  const struct {
    const char* args;
    std::string expected;
  } cases[] = {
      // inside a record of a list: the argument is refused before any command runs
      {R"({"bookmarks": [{"title": "a", "level": 1, "page": 1, "page": 2}]})",
       "err invalid argument `bookmarks` for command `echo`: duplicate key `page`"},
      {R"({"path": "/x", "env": {"deep": {"A": "1", "A": "2"}}})",
       "err invalid argument `env` for command `echo`: duplicate key `A`"},
      // the empty key is a key like any other
      {R"({"x": {"": 1, "": 2}})", "err invalid argument `x` for command `echo`: duplicate key ``"},
      {R"({"x": [{"a": {"": [], "": null}}]})", "err invalid argument `x` for command `echo`: duplicate key ``"},
      // an argument named twice keeps its later value, as before
      {R"({"path": "/first", "path": "/second"})", R"(ok {"path":"/second"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call_text(head + c.args + "}"), c.expected) << c.args;
  // Only the last case runs, since a repeat among the argument names themselves is allowed.
  EXPECT_EQ(f.program_calls, 1);
}

TEST(CommandBridge, PluginCommandsNeedTheWindowsGrant) {
  BridgeFixture f;
  // Granted and built.
  EXPECT_EQ(f.call(BridgeFixture::call_body("plugin:event|emit", {{"event", "x"}})), "ok null");
  // Granted but not built by this host.
  EXPECT_EQ(f.call(BridgeFixture::call_body("plugin:dialog|open")), "err Command plugin:dialog|open is not supported");
  // Not granted: to this window, at all, or in another spelling.
  EXPECT_EQ(f.call(BridgeFixture::call_body("plugin:event|emit", {{"event", "x"}}), "splash"),
            "err Command plugin:event|emit not allowed by ACL");
  // The plugin: prefix alone sends a name to the grant check. Even the incomplete ones are
  // therefore answered as not allowed, and not as unknown program commands.
  for (const char* command : {"plugin:clipboard-manager|read_text", "plugin:Event|emit", "plugin:event|emit ",
                              "plugin:event", "plugin:"}) {
    EXPECT_EQ(f.call(BridgeFixture::call_body(command)), std::string("err Command ") + command + " not allowed by ACL");
  }
  // Plugin commands never fall through to the program's handler, not even the granted one that
  // this host does not support.
  EXPECT_EQ(f.program_calls, 0);
}

TEST(CommandBridge, EventPluginTracksListenersPerPage) {
  BridgeFixture f;
  auto main_page = f.webview("main");
  // The handler number the page passes in comes back as the answer, and unlisten later takes the
  // same number as eventId.
  EXPECT_EQ(f.call(BridgeFixture::call_body("plugin:event|listen", {{"event", "yeru:menu"}, {"handler", 7}})), "ok 7");
  EXPECT_TRUE(f.bridge->page_listens(*main_page, "yeru:menu"));
  EXPECT_FALSE(f.bridge->page_listens(*main_page, "yeru:open-uri"));
  EXPECT_FALSE(f.bridge->page_listens(*f.webview("splash"), "yeru:menu"));

  // unlisten needs the matching event name.
  EXPECT_EQ(f.call(BridgeFixture::call_body("plugin:event|unlisten", {{"event", "other"}, {"eventId", 7}})), "ok null");
  // The mismatched unlisten was answered with "ok null" as well, so only this query shows that the
  // listener is still there.
  EXPECT_TRUE(f.bridge->page_listens(*main_page, "yeru:menu"));
  EXPECT_EQ(f.call(BridgeFixture::call_body("plugin:event|unlisten", {{"event", "yeru:menu"}, {"eventId", 7}})),
            "ok null");
  EXPECT_FALSE(f.bridge->page_listens(*main_page, "yeru:menu"));

  EXPECT_EQ(f.call(BridgeFixture::call_body("plugin:event|listen", {{"event", "a"}, {"handler", 1}})), "ok 1");
  // Drops the page's listeners directly, without a new page being shown.
  f.bridge->forget_page(*main_page);
  EXPECT_FALSE(f.bridge->page_listens(*main_page, "a"));

  // Bad arguments.
  EXPECT_EQ(f.call(BridgeFixture::call_body("plugin:event|listen", {{"event", "a b"}, {"handler", 1}})),
            "err Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  EXPECT_EQ(f.call(BridgeFixture::call_body("plugin:event|listen", {{"event", "a"}})),
            "err invalid argument `handler` for command `plugin:event|listen`: missing required key");
}

TEST(CommandBridge, EmitFromAPageReachesEveryPageAndNativeListeners) {
  BridgeFixture f;
  Mailbox<std::string> heard;
  // Native listeners get the payload as serialized text, which is why the check below compares a
  // JSON string.
  f.fixture.app.listen("note-saved", [&](const std::string& payload) { heard.put(payload); });
  EXPECT_EQ(f.call(BridgeFixture::call_body("plugin:event|emit", {{"event", "note-saved"}, {"payload", {{"n", 1}}}})),
            "ok null");
  EXPECT_EQ(heard.wait(), "{\"n\":1}");
  // The splash page neither emitted the event nor called listen, and has no grant to emit, yet the
  // event is sent to it as well.
  auto splash = f.fixture.backend->headless_window("splash")->headless_webview();
  ASSERT_TRUE(yeru::testing::wait_until([&] { return splash->state().events.size() == 1; }));
  EXPECT_EQ(splash->state().events[0].event, "note-saved");
}

TEST(CommandBridge, ScriptCarriesTheKeyAndTheAddressAsLiterals) {
  BridgeFixture f;
  const auto& script = f.bridge->script();
  EXPECT_NE(script.find("const invokeKey = \"0123456789abcdefghij\";"), std::string::npos);
  EXPECT_NE(script.find("const ipcUrl = \"yeru-app://ipc/invoke\";"), std::string::npos);
  // Neither the key nor the address contains an at sign, so one found here would come from the
  // rest of the script.
  EXPECT_EQ(script.find('@'), std::string::npos);
  // A key with characters that end a string literal stays inside it.
  BridgeOptions odd{.invoke_key = "ab\"c\\d</script>", .ipc_url = "u"};
  // The quote and the backslash each gain a backslash, while the closing script tag is expected
  // unchanged. The free function builds the script from options alone, so this case needs no
  // second bridge.
  EXPECT_NE(make_bridge_script(odd).find(R"(const invokeKey = "ab\"c\\d</script>";)"), std::string::npos);
}

}  // namespace
}  // namespace yeru::framework
