// The command bridge attacked: deep and large calls from another site and from our own page,
// deliveries into another site's document, leaving the application, scripts of our own page
// after the key. Real WebKit pages; another site is served from 127.0.0.1 by the test.

#include "framework/command_call.hpp"

#include "gui_harness.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace yeru::framework {
namespace {

using yeru::testing::blank_page;
using yeru::testing::GuiHarness;
using yeru::testing::GuiOptions;
using yeru::testing::wait_until;

// Limits the wait in navigate; a navigation that doesn't finish within it makes navigate return
// false.
constexpr auto page_deadline = std::chrono::seconds(20);

// The program side: a few commands and a count of calls that reached it.
struct TestProgram {
  // Atomic because the handler counts on the main thread while the test body reads the number from
  // its worker thread.
  std::atomic<int> calls{0};
  // Sends by old_stream that the channel refused; written on the blocking pool and read by the
  // test body.
  std::atomic<int> old_stream_refusals{0};

  // The handler keeps `this`, so the program has to outlive the harness that holds it; the tests
  // declare the program first for that reason. Each `return answer, true` settles the call first
  // and then reports the command as known; a false at the end leaves the answer to the bridge.
  InvokeHandler handler() {
    return [this](CommandCall& call) {
      // Counted before the name is looked at, so even an unknown command counts. A test that
      // expects 1 thereby shows that its refused calls never got this far.
      ++calls;
      const auto& name = call.command();
      const Json& args = std::get<Json>(call.args.body);
      if (name == "echo") return call.resolver.resolve(args), true;
      if (name == "size") {
        const auto text = call.require<std::string>("text");
        if (!text) return call.resolver.reject(text.error()), true;
        // The length is in bytes, which equals the page's character count only for ASCII text such
        // as the repeated "x" of the limit test. The second member tells which thread ran the
        // handler.
        return call.resolver.resolve(Json{{"length", text->size()}, {"main", call.app.on_main_thread()}}), true;
      }
      if (name == "stream") {
        auto channel = call.channel_arg("onEvent");
        if (!channel) return call.resolver.reject(channel.error()), true;
        // The task runs on after the handler has returned, so it takes copies of the channel and
        // the resolver and nothing from `call`, which is only a reference.
        call.app.runtime().spawn([channel = *channel, resolver = call.resolver] {
          for (int i = 0; i < 300; ++i) (void)channel.send(Json{{"n", i}});
          resolver.resolve_null();
        });
        return true;
      }
      if (name == "old_stream") {
        // Keeps sending for a while, whatever happens to its page; answers at once.
        auto channel = call.channel_arg("onEvent");
        if (!channel) return call.resolver.reject(channel.error()), true;
        // The loop sleeps, so it belongs on the blocking pool. It runs at most 5000 rounds of 2
        // ms, that is ten seconds or a little more, and stops early at 20 refusals once its page
        // is gone.
        call.app.runtime().spawn_blocking([this, channel = *channel] {
          for (int i = 0; i < 5000 && old_stream_refusals < 20; ++i) {
            if (!channel.send(Json{{"old", i}})) ++old_stream_refusals;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        });
        // Answered while the loop is still sending, so a page that awaits this call can go on to
        // navigate with the stream running.
        return call.resolver.resolve_null(), true;
      }
      return false;
    };
  }
};

// Pages listen and emit through commands of the event plugin, so without this grant both would be
// refused. "plugin:event|emit" passes from the window "main"; the same command from "other", or
// "plugin:dialog|open" from "main", does not.
PluginCommandCheck event_plugin_granted() {
  return [](std::string_view window, std::string_view command) {
    return window == "main" && command.starts_with("plugin:event|");
  };
}

// Two pages of the same origin: index.html is where the tests start, other.html is the place to
// navigate to or to load into a frame.
GuiOptions own_pages(TestProgram& program) {
  return GuiOptions{.pages = {{"/index.html", blank_page}, {"/other.html", blank_page}},
                    .invoke_handler = program.handler(),
                    .check_plugin_command = event_plugin_granted()};
}

// A page of another site that records every delivery made to it and reports that it ran.
constexpr const char* trap_page = R"(<!doctype html><title>trap</title><script>
window.received = [];
window.__YERU__ = { _event: (...args) => received.push(args), _channel: (...args) => received.push(args) };
fetch("/ran" + location.pathname);
</script>)";

// Another web site on 127.0.0.1, served by the main loop; counts the requests for each path.
class OtherSite {
 public:
  // Main thread.
  OtherSite() : m_server(soup_server_new(nullptr, nullptr)) {
    // The null path makes this the handler for every path. The server keeps `this` as the
    // handler's data, so the object must stay at its address.
    soup_server_add_handler(m_server, nullptr, &OtherSite::serve, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free port, so parallel runs don't collide. IPv4 only, to match
    // the address that url() writes.
    if (!soup_server_listen_local(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      // The text is copied first because g_error_free releases the message along with the error.
      const std::string text = error->message;
      g_error_free(error);
      throw std::runtime_error(text);
    }
    // The list and its URIs belong to the caller; the port is read before both are freed.
    GSList* uris = soup_server_get_uris(m_server);
    m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(&g_uri_unref));
  }
  // Main thread.
  ~OtherSite() {
    // Listening ends before the reference is dropped, so no further request can arrive with a
    // pointer to this object.
    soup_server_disconnect(m_server);
    g_object_unref(m_server);
  }
  // A copy would release the same server twice, and the server would still call back with the
  // address of the first object.
  OtherSite(const OtherSite&) = delete;
  OtherSite& operator=(const OtherSite&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  // Called from the test's worker while serve() counts on the main loop, hence the lock. A path
  // nobody asked for gives 0 and is not added to the map.
  int requests(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_requests.find(path);
    return found == m_requests.end() ? 0 : found->second;
  }

 private:
  // Answers every path with the trap page, also the "/ran/..." request which that page sends. A
  // document at /trap that runs its script therefore shows up as two entries, "/trap" and
  // "/ran/trap"; only the second proves that the script ran.
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<OtherSite*>(data);
    {
      std::lock_guard lock(self->m_mutex);
      ++self->m_requests[path];
    }
    soup_server_message_set_status(message, 200, nullptr);
    // SOUP_MEMORY_STATIC makes libsoup use the text in place without a copy, which suits a string
    // literal that lives as long as the program.
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, trap_page, std::strlen(trap_page));
  }

  SoupServer* m_server;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::map<std::string, int> m_requests;
};

// Starts the site on the main loop; it is stopped on the main thread once the loop has ended.
std::unique_ptr<OtherSite> start_other_site(GuiHarness& harness) {
  // The server attaches to the main context of the thread it starts listening on, so it is built
  // on the main thread. The result carries a bare pointer, and the caller owns the site from the
  // unique_ptr below on.
  auto site = run_on_main(*harness.backend->main_thread(), [] { return Result<OtherSite*>(new OtherSite()); });
  if (!site) throw std::runtime_error(site.error());
  return std::unique_ptr<OtherSite>(*site);
}

std::string data_url(const std::string& html) {
  // With no characters exempted, everything reserved in a URL is escaped, so a "#" or "%" in the
  // HTML can't cut the document short: "<title>" becomes "%3Ctitle%3E".
  gchar* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
  std::string url = "data:text/html," + std::string(escaped);
  g_free(escaped);
  return url;
}

// A raw call as any page can post it, `args` given as script text; answers the answer's text,
// or "unreadable <error>" when the page may not read it.
std::string raw_call(const std::string& key, const std::string& args_script) {
  // The body is joined as text and not made by JSON.stringify, so it may be malformed on purpose.
  // `args_script` is evaluated in the page, which lets a short expression such as '0,'.repeat(n)
  // stand for megabytes that never pass through the harness as script.
  return "const body = '{\"cmd\":\"echo\",\"key\":\"" + key + "\",\"args\":' + " + args_script + " + '}';" +
         R"JS(
         try {
           const response = await fetch("yeru-app://ipc/invoke", { method: "POST", body });
           return await response.text();
         } catch (error) {
           return "unreadable " + error.name;
         })JS";
}

// Counts the loads a webview finished (a refused navigation finishes too, having failed).
struct LoadCounter {
  // The handler holds its own share of the counter instead of `this`, so it stays valid if the
  // webview outlives this object.
  explicit LoadCounter(const std::shared_ptr<Window>& window) {
    window->webview()->add_page_load_handler([count = finished](Webview&, PageLoadStage stage) {
      if (stage == PageLoadStage::finished) ++*count;
    });
  }
  // Initialised before the constructor's body runs, so the handler copies a pointer that is
  // already set.
  std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>>(0);
};

// Runs `script` in the page and waits until the navigation it starts has ended.
bool navigate(GuiHarness& harness, const LoadCounter& loads, const std::string& script) {
  // Read before the script starts; a load that finished quickly would otherwise already be
  // included and the wait would run to its deadline.
  const int before = *loads.finished;
  // The timer lets the page return its answer first; a navigation started directly could take the
  // document away before harness.page has its result.
  harness.page("main", "setTimeout(() => { " + script + " }, 0); return null;");
  return wait_until([&] { return *loads.finished > before; }, page_deadline);
}

// Body of the child process below. Each depth is posted from a foreign document and from our own
// page: the foreign one can't read the answer, so its fetch fails with a TypeError, while ours
// gets the text for a malformed call.
void post_deep_calls() {
  TestProgram program;
  GuiHarness harness(own_pages(program));
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    ASSERT_TRUE(harness.open_window("other", data_url("<title>elsewhere</title>")));
    const std::string malformed = malformed_call_text;
    // 30,000 levels (60 KB) are read where they arrive, 100,000 (200 KB) on the blocking pool.
    for (const int levels : {30000, 100000}) {
      // Brackets that open and close correctly, so only the depth can be the reason for the
      // refusal. The page builds the string itself.
      const std::string deep = "'['.repeat(" + std::to_string(levels) + ") + ']'.repeat(" + std::to_string(levels) + ")";
      EXPECT_EQ(harness.page("other", raw_call(harness.invoke_key, deep)), Json("unreadable TypeError")) << levels;
      EXPECT_EQ(harness.page("main", raw_call(harness.invoke_key, deep)), Json(malformed)) << levels;
    }
    // An ordinary call after the four deep ones shows that the bridge still works, and the count
    // of 1 that only this one reached the program.
    EXPECT_EQ(harness.page("main", "return await window.__YERU__.invoke('echo', {still: 'here'});"),
              (Json{{"still", "here"}}));
    EXPECT_EQ(program.calls.load(), 1);
  });
}

// In a child process of its own: a crash fails this test, not the run of the suite.
TEST(BridgeHostilePage, DeepCallsFromAnyPageCannotEndTheProgram) {
  // This style starts the test binary afresh for the child instead of only forking a process that
  // may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations in the child are not reported to the parent, so the exit code carries
  // them: 1 after any failure, 0 otherwise. The empty pattern accepts whatever the child prints.
  EXPECT_EXIT(
      {
        post_deep_calls();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Highest resident size of this process since the last reset, in KiB. From "VmHWM:  204800 kB" the
// label's six characters are skipped, and strtol passes the blanks and stops at the unit, giving
// 204800. Answers -1 if the line is missing.
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Writing 5 makes Linux lower the recorded peak to the present resident size. The temporary stream
// is flushed and closed at the end of the statement, so the reset is done on return.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST(BridgeHostilePage, AForeignBodyIsRefusedWithoutBeingRead) {
  TestProgram program;
  GuiHarness harness(own_pages(program));
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    ASSERT_TRUE(harness.open_window("other", data_url("<title>elsewhere</title>")));
    // 24 MiB of small values with a wrong key: once parsed, 16 bytes and more for each byte pair.
    constexpr long body_bytes = 24l << 20;
    // Reset only after both windows are open, so that the memory their loading took doesn't count
    // as growth.
    reset_peak_resident();
    const long before = peak_resident_kib();
    const Json answer =
        harness.page("other", raw_call("wrong", "'[' + '0,'.repeat(" + std::to_string(body_bytes / 2) + ") + '0]'"));
    // KiB to bytes. The body holds about 12.6 million zeros in 24 MiB; parsed at 16 bytes each
    // they would take some 192 MiB, twice the 96 MiB allowed below, while a few plain copies fit.
    const long growth = (peak_resident_kib() - before) * 1024;
    EXPECT_EQ(answer, Json("unreadable TypeError"));
    // The engine hands the body over (a copy or two); nothing of ours reads or parses it.
    EXPECT_LT(growth, 4 * body_bytes) << "the UI process grew by " << growth / 1024 / 1024 << " MiB";
    // With braces, Json{1} is an array of one element, the same [1] that the page sends.
    EXPECT_EQ(harness.page("main", "return await window.__YERU__.invoke('echo', [1]);"), Json{1});
    EXPECT_EQ(program.calls.load(), 1);
  });
}

TEST(BridgeHostilePage, OwnCallsUpToTheLimitRunOnTheMainThread) {
  TestProgram program;
  GuiOptions options = own_pages(program);
  // 4 MiB for the whole call. A text 100 bytes shorter leaves room for the command, the key and
  // the punctuation around it; a text of the full 4 MiB is over the limit by itself.
  options.max_call_bytes = 4 << 20;
  GuiHarness harness(std::move(options));
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    // Each call catches its own error and returns it as a value; otherwise the refused fourth call
    // would reject Promise.all and the other three answers would be lost.
    const Json answers = harness.page("main", R"JS(
      const size = (length) => window.__YERU__.invoke("size", { text: "x".repeat(length) }).catch((error) => error);
      // A small call, one just over what is read where it arrives, one near the limit, one over it.
      return await Promise.all([size(10), size(64 * 1024), size(4 * 1024 * 1024 - 100), size(4 * 1024 * 1024)]);
    )JS");
    const Json expected = Json::array({{{"length", 10}, {"main", true}},
                                       {{"length", 64 * 1024}, {"main", true}},
                                       {{"length", 4 * 1024 * 1024 - 100}, {"main", true}},
                                       call_too_large_text});
    // Compared without member order: the page's JSON.parse keeps it, its way back does not.
    EXPECT_EQ(nlohmann::json::parse(answers.dump()), nlohmann::json::parse(expected.dump())) << answers.dump();
    // The fourth call was refused before it reached the handler.
    EXPECT_EQ(program.calls.load(), 3);
  });
}

TEST(BridgeHostilePage, AnotherSitesDocumentReceivesNoDeliveries) {
  TestProgram program;
  GuiHarness harness(own_pages(program));
  // Declared outside the run so that it outlives the loop; it must not be destroyed in the body,
  // which runs on a worker.
  std::unique_ptr<OtherSite> site;
  harness.run([&] {
    site = start_other_site(harness);
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    ASSERT_TRUE(harness.open_window("trap", site->url("/trap")));
    ASSERT_TRUE(harness.open_window("data-trap", data_url(trap_page)));
    ASSERT_TRUE(wait_until([&] { return site->requests("/ran/trap") == 1; }));
    // The listener takes number 1 and the channel number 2, the number given to channel_script
    // below. Another listener or channel created before them would shift it.
    harness.page("main", R"JS(
      window.heard = [];
      await window.__YERU__.listen("tick", (event) => window.heard.push(event.payload));
      window.channel = new window.__YERU__.Channel((message) => window.heard.push(message));
      return null;
    )JS");
    // The very scripts the webview runs to deliver, run in each document: only ours hears them.
    const std::string deliveries = harness.bridge->event_script("tick", R"({"secret":1})") +
                                   harness.bridge->channel_script(2, R"("secret")");
    // One trap has an http origin, the other is a data: document; both define the functions that
    // the delivery scripts would call.
    for (const char* trap : {"trap", "data-trap"}) {
      EXPECT_EQ(harness.page(trap, deliveries + "return window.received.length;"), Json(0)) << trap;
    }
    // The control: the same scripts do deliver in our own page, so the zeros above don't come from
    // scripts that are broken.
    EXPECT_EQ(harness.page("main", deliveries + "return window.heard;"), (Json{{{"secret", 1}}, "secret"}));
    // Events the program emits reach our page and never the other documents.
    ASSERT_TRUE(harness.app->emit("tick", Json(7)));
    // Two messages from the scripts plus the emitted 7 make three. Only after ours has arrived
    // does it mean something that the traps are still empty.
    ASSERT_TRUE(wait_until([&] { return harness.page("main", "return window.heard.length;") == Json(3); }));
    for (const char* trap : {"trap", "data-trap"}) {
      EXPECT_EQ(harness.page(trap, "return window.received.length;"), Json(0)) << trap;
    }
  });
  site.reset();
}

TEST(BridgeHostilePage, TheWindowCannotBeTakenToAnotherSite) {
  TestProgram program;
  GuiHarness harness(own_pages(program));
  std::unique_ptr<OtherSite> site;
  harness.run([&] {
    site = start_other_site(harness);
    auto window = harness.open_window("main", "index.html");
    ASSERT_TRUE(window);
    const LoadCounter loads(window);
    // The marker lives only as long as this document, so finding it later shows that the page was
    // neither replaced nor reloaded. The stream and the listener are set up now to check that
    // refused navigations leave them working.
    harness.page("main", R"JS(
      window.marker = "still here";
      window.heard = [];
      await window.__YERU__.listen("tick", (event) => window.heard.push(event.payload));
      window.streamed = 0;
      const channel = new window.__YERU__.Channel(() => window.streamed++);
      await window.__YERU__.invoke("old_stream", { onEvent: channel });
      return null;
    )JS");
    const std::string visit = site->url("/visit");
    const struct {
      const char* what;
      std::string script;
    } attempts[] = {
        {"a script sets the location", "location.href = '" + visit + "';"},
        {"a form is sent", "const form = document.createElement('form'); form.method = 'post'; form.action = '" + visit +
                               "'; document.body.appendChild(form); form.submit();"},
        {"a link is followed", "const link = document.createElement('a'); link.href = '" + visit +
                                   "'; document.body.appendChild(link); link.click();"},
    };
    for (const auto& attempt : attempts) {
      // A refused navigation also counts as finished, so true here means only that the attempt is
      // over; the next check tells how it ended.
      ASSERT_TRUE(navigate(harness, loads, attempt.script)) << attempt.what;
      EXPECT_EQ(harness.page("main", "return [location.origin, window.marker];"),
                (Json{"yeru-app://localhost", "still here"}))
          << attempt.what;
    }
    // Looks for the request the trap's script makes, so it shows that the visited document never
    // ran.
    EXPECT_EQ(site->requests("/ran/visit"), 0);
    // (A local file cannot be reached from the page at all: the engine itself refuses to open
    // it, before any load starts.)
    // The page still hears its events and its stream.
    const Json streamed = harness.page("main", "return window.streamed;");
    ASSERT_TRUE(harness.app->emit("tick", Json("after")));
    ASSERT_TRUE(wait_until([&] { return harness.page("main", "return window.heard;") == Json{"after"}; }));
    // The page's counter only grows, so any value other than the one noted above means that new
    // messages came in.
    ASSERT_TRUE(wait_until([&] { return harness.page("main", "return window.streamed;") != streamed; }));
  });
  site.reset();
}

TEST(BridgeHostilePage, APageThatLeavesAndComesBackStartsFresh) {
  TestProgram program;
  GuiHarness harness(own_pages(program));
  harness.run([&] {
    auto window = harness.open_window("main", "index.html");
    ASSERT_TRUE(window);
    const LoadCounter loads(window);
    // The first page listens (listener 1) and holds a channel (2) that keeps streaming.
    harness.page("main", R"JS(
      window.streamed = 0;
      await window.__YERU__.listen("tick", () => {});
      const channel = new window.__YERU__.Channel(() => window.streamed++);
      await window.__YERU__.invoke("old_stream", { onEvent: channel });
      return null;
    )JS");
    // The first stream must really be flowing before the page leaves, or its later silence would
    // prove nothing.
    ASSERT_TRUE(wait_until([&] { return harness.page("main", "return window.streamed;").get<int>() > 5; }));
    ASSERT_TRUE(navigate(harness, loads, "location.href = 'yeru-app://localhost/other.html';"));
    ASSERT_TRUE(navigate(harness, loads, "location.href = 'yeru-app://localhost/index.html';"));
    // The first document's listener for "tick" must have gone with it, although the window and its
    // webview are the same.
    EXPECT_FALSE(harness.bridge->page_listens(*window->webview(), "tick"));
    // The same numbers again in the new page: its channel hears its own stream only.
    const Json received = harness.page("main", R"JS(
      const messages = [];
      await window.__YERU__.listen("tock", () => {});
      const channel = new window.__YERU__.Channel((message) => messages.push(message));
      await window.__YERU__.invoke("stream", { onEvent: channel });
      const until = Date.now() + 10000;
      while (messages.length < 300 && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
      return messages;
    )JS");
    ASSERT_TRUE(received.is_array());
    EXPECT_EQ(received.size(), 300u);
    // Messages of the stream left behind carry "old" instead of "n", so a single one delivered to
    // the new channel 2 is caught here.
    for (const auto& message : received) EXPECT_TRUE(message.contains("n")) << message.dump();
    // The old loop is told through failed sends that its page is gone; it would otherwise send
    // into the void for its full ten seconds.
    ASSERT_TRUE(wait_until([&] { return program.old_stream_refusals.load() > 0; }));
  });
}

// The page wraps built-ins and puts accessors on Object.prototype, so a lookup of an absent member
// such as "signal" on an ordinary object is noted too. `noting` stops the recursion when note's
// own stringify looks up "toJSON". The originals come back before the page returns, so the harness
// can read the result undisturbed.
TEST(BridgeHostilePage, LaterScriptsOfTheOwnPageNeverSeeTheKey) {
  TestProgram program;
  GuiHarness harness(own_pages(program));
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    // Everything a script loaded after the bridge could wrap or trap, noted as text.
    const Json noted = harness.page("main", R"JS(
      const seen = [];
      const stringify = JSON.stringify;
      const apply = Reflect.apply;
      let noting = false;
      const note = (value) => {
        if (noting) return;
        noting = true;
        try {
          seen.push(typeof value === "string" ? value : stringify(value));
        } catch (error) {
          seen.push(String(error));
        } finally {
          noting = false;
        }
      };
      const wrap = (holder, name) => {
        const original = holder[name];
        holder[name] = function (...args) {
          note(this);
          for (let i = 0; i < args.length; i++) note(args[i]);
          const result = apply(original, this, args);
          note(result);
          return result;
        };
        return () => { holder[name] = original; };
      };
      const undo = [
        wrap(window, "fetch"), wrap(JSON, "stringify"), wrap(JSON, "parse"), wrap(String.prototype, "concat"),
        wrap(Response.prototype, "text"), wrap(Response.prototype, "json"), wrap(Headers.prototype, "get"),
        wrap(Function.prototype, "call"), wrap(Function.prototype, "apply"), wrap(Map.prototype, "set"),
      ];
      const trapped = ["toJSON", "body", "method", "headers", "signal", "window", "referrer", "referrerPolicy", "mode",
                       "credentials", "redirect", "integrity", "keepalive", "duplex", "priority", "key", "cmd", "args"];
      for (const name of trapped) {
        Object.defineProperty(Object.prototype, name, {
          configurable: true,
          get() { note(this); return undefined; },
          set(value) { note(this); note(value); },
        });
      }
      let answer;
      try {
        answer = await window.__YERU__.invoke("echo", { a: 1 });
        await window.__YERU__.emit("said", { b: 2 });
      } finally {
        for (const name of trapped) delete Object.prototype[name];
        undo.forEach((restore) => restore());
      }
      return { answer, seen: seen.join("\n") };
    )JS");
    // Checked first, since looking up members by name in something other than an object would fail
    // with an unrelated error.
    ASSERT_TRUE(noted.is_object()) << noted.dump();
    EXPECT_EQ(noted["answer"], (Json{{"a", 1}}));
    ASSERT_TRUE(noted["seen"].is_string());
    // The notes are joined into one text, so the key is found wherever it occurred, even inside a
    // longer body.
    EXPECT_EQ(noted["seen"].get<std::string>().find(harness.invoke_key), std::string::npos);
    // Only the echo counts; emit is a plugin command and doesn't go to the program's handler.
    EXPECT_EQ(program.calls.load(), 1);
  });
}

TEST(BridgeHostilePage, FramesShareTheBridgeOnlyWithinTheOrigin) {
  TestProgram program;
  GuiHarness harness(own_pages(program));
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    const Json seen = harness.page("main", R"JS(
      const load = (setUp) => new Promise((resolve) => {
        const frame = document.createElement("iframe");
        setUp(frame);
        frame.onload = () => resolve(frame);
        document.body.appendChild(frame);
      });
      // A frame of our own origin gets no bridge of its own, but shares the page's origin and
      // may use the parent's.
      const own = await load((frame) => { frame.src = "/other.html"; });
      const ownBridge = own.contentWindow.eval("typeof window.__YERU__");
      const viaParent = await own.contentWindow.eval("parent.__YERU__.invoke('echo', { from: 'frame' })");
      // A sandboxed frame has an origin of its own and cannot reach the parent at all.
      const answer = new Promise((resolve) => window.addEventListener("message", (event) => resolve(event.data)));
      await load((frame) => {
        frame.sandbox = "allow-scripts";
        frame.srcdoc = "<script>try { parent.postMessage(typeof parent.__YERU__, '*'); } " +
                       "catch (error) { parent.postMessage(error.name, '*'); }</script>";
      });
      return [ownBridge, viaParent, await answer];
    )JS");
    // In order: the frame of our origin has no bridge, its call through the parent is answered,
    // and the sandboxed frame gets a SecurityError as soon as it touches the parent's member.
    EXPECT_EQ(seen, (Json{"undefined", {{"from", "frame"}}, "SecurityError"}));
    // The one call is the echo made through the parent; the sandboxed frame added none.
    EXPECT_EQ(program.calls.load(), 1);
  });
}

}  // namespace
}  // namespace yeru::framework
