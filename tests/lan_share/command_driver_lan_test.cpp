// The real share commands end to end through the command driver, on a loopback address:
// start, pair a browser with the host's approval, receive the device cookie, stop.

#include "core/json.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "lan_share/support/test_http.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

extern char** environ;

namespace yeru::lan_share {
namespace {

using namespace std::chrono_literals;

// The driver as a child process: calls in on its standard input, lines out of its standard
// output, each read with a deadline.
class DriverProcess {
 public:
  // Starts the program at `arguments[0]`, taken as a path since posix_spawn does not search PATH.
  // Both pipes are close-on-exec; the dup2 copies on 0 and 1 are not, so they are the only pipe
  // ends the child keeps. If it also held the write end of its own input, `close_input` could
  // never give it end of file.
  DriverProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_environment) {
    int input[2];
    int output[2];
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // The extra entries go before the inherited ones, so a lookup that takes the first match, as
    // getenv does, finds the test's value when a name appears twice.
    std::vector<std::string> environment = extra_environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> argv;
    std::vector<char*> envp;
    // The pointer arrays borrow the text of `arguments` and `environment`. They are filled only
    // after `environment` has stopped growing, because a later reallocation could leave the
    // pointers dangling.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    m_input = input[1];
    m_output = output[0];
  }

  // Kills and reaps the child only if `wait_exit` has not already done so. That leaves no driver
  // running and no zombie when a failed assertion ends the test early.
  ~DriverProcess() {
    close_input();
    if (m_output >= 0) ::close(m_output);
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  // A call is one line: `dump()` without an indent puts no line break in its text, so the added
  // newline is the sole separator.
  void send(const Json& call) {
    const std::string line = call.dump() + "\n";
    EXPECT_EQ(::write(m_input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The first output line not handed out before that satisfies `wanted`. Answers and events
  // may come in either order, so earlier lines stay available to later waits.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& wanted) {
    // One deadline covers the whole wait, so a stream of unwanted lines cannot extend it.
    const auto until = std::chrono::steady_clock::now() + 15s;
    // `checked` keeps its value across reads, so a line is tested once per call. A new call starts
    // again at 0 and so finds lines an earlier wait passed over: if the stop event arrives before
    // answer 4, `answer(4)` skips it and the next `event` returns it without reading.
    for (std::size_t checked = 0;;) {
      for (; checked < seen.size(); ++checked) {
        if (!m_handed_out[checked] && wanted(seen[checked])) {
          m_handed_out[checked] = true;
          return seen[checked];
        }
      }
      // Only text up to a newline is parsed. A read may end in the middle of a line, and that tail
      // stays in `m_pending` until the rest arrives.
      const auto end = m_pending.find('\n');
      if (end != std::string::npos) {
        seen.push_back(Json::parse(m_pending.substr(0, end)));
        m_handed_out.push_back(false);
        m_pending.erase(0, end + 1);
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{m_output, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t got = ::read(m_output, buffer, sizeof buffer);
      // Zero is end of file: the driver has closed its output and no further line can come.
      if (got <= 0) return std::nullopt;
      m_pending.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Events carry no `id`, and indexing a const Json with a missing key is not allowed, so
  // `contains` has to come first.
  std::optional<Json> answer(int id) {
    return wait_for([id](const Json& line) { return line.contains("id") && line["id"] == id; });
  }
  std::optional<Json> event(const std::string& name) {
    return wait_for([&](const Json& line) { return line.value("event", "") == name; });
  }

  // Gives the driver end of file on its input. The reset to -1 makes a second call, such as the
  // destructor's, do nothing instead of closing a descriptor number that may be in use again.
  void close_input() {
    if (m_input >= 0) ::close(m_input);
    m_input = -1;
  }

  // The exit status once the driver has ended (within the deadline), or -1.
  int wait_exit() {
    const auto until = std::chrono::steady_clock::now() + 15s;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      // WNOHANG keeps the deadline in force where a plain waitpid could block forever. Once the
      // child is reaped its pid may be reused, so `m_pid` is cleared to keep the destructor from
      // signalling it. Death by a signal also gives -1.
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  std::vector<Json> seen;

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
  std::string m_pending;
  // Runs parallel to `seen`, one flag per line; the two must grow together.
  std::vector<bool> m_handed_out;
};

TEST(CommandDriverLan, PairsABrowserThroughTheRealCommands) {
  const yeru::testing::TempHome home;
  const std::string notes = home.folder().make_dir("notes");
  const std::string address = testing::share_address(190);
  DriverProcess driver({YERU_COMMAND_DRIVER, "--lan-address", address}, home.environment());

  driver.send({{"id", 1}, {"cmd", "lan_share_start"}, {"args", {{"root", notes}}}});
  const auto started = driver.answer(1);
  ASSERT_TRUE(started && started->contains("ok")) << (started ? started->dump() : "no answer");
  const std::string url = (*started)["ok"]["url"];
  const std::uint16_t port = (*started)["ok"]["port"];
  ASSERT_TRUE(url.starts_with("http://" + address + ":")) << url;
  const std::string host = address + ":" + std::to_string(port);
  // Skips the three characters of `#t=`, so a URL ending in `#t=abc` gives `abc`. Browsers do not
  // send a fragment to the server, which is why the page below is requested without it.
  const std::string token = url.substr(url.find("#t=") + 3);

  // The browser opens the page, then asks to pair with the token from the URL fragment.
  const auto page = testing::exchange(address, port, testing::make_request("GET", "/pair", host));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200u);
  const auto asked = testing::exchange(
      address, port,
      testing::make_request("POST", "/api/pair", host, "Content-Type: application/json\r\nUser-Agent: Firefox/127.0\r\n",
                            Json{{"token", token}}.dump()),
      "127.0.0.2");
  ASSERT_TRUE(asked);
  ASSERT_EQ(asked->status, 200u) << asked->body;
  const std::string request_id = Json::parse(asked->body)["requestId"];

  // The host sees the request and allows it.
  const auto pair_event = driver.event("yeru:lan-share-pair");
  ASSERT_TRUE(pair_event);
  EXPECT_EQ((*pair_event)["payload"]["requestId"], request_id);
  EXPECT_EQ((*pair_event)["payload"]["name"], "浏览器 · Firefox");
  EXPECT_EQ((*pair_event)["payload"]["ip"], "127.0.0.2");
  driver.send({{"id", 2},
               {"cmd", "lan_share_pair_decision"},
               {"args", {{"requestId", request_id}, {"allow", true}, {"permission", "write"}}}});
  const auto decided = driver.answer(2);
  ASSERT_TRUE(decided);
  // The command succeeds with a null result; an error answer has no null under `ok` to match, and
  // its text is printed.
  EXPECT_EQ((*decided)["ok"], nullptr) << decided->dump();
  EXPECT_TRUE(driver.event("yeru:lan-share-devices"));

  // The browser's next poll receives the device cookie.
  const auto approved = testing::exchange(
      address, port, testing::make_request("GET", "/api/pair/status?id=" + request_id, host), "127.0.0.2");
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->body, R"({"permission":"write","redirect":"/","status":"approved"})");
  const std::string cookie = approved->header("set-cookie").value_or("");
  EXPECT_TRUE(cookie.starts_with("yeru_lan=")) << cookie;
  EXPECT_TRUE(cookie.ends_with("; HttpOnly; SameSite=Strict; Path=/; Max-Age=2592000")) << cookie;
  // The 43 extra characters are the token: 32 bytes are 256 bits, which take 43 base64 characters
  // without padding. Max-Age is 30 days of 86400 seconds.
  EXPECT_EQ(cookie.size(), std::string("yeru_lan=; HttpOnly; SameSite=Strict; Path=/; Max-Age=2592000").size() + 43);

  driver.send({{"id", 3}, {"cmd", "lan_share_status"}});
  const auto status = driver.answer(3);
  ASSERT_TRUE(status);
  // The one paired device may write, so the share as a whole is not read-only.
  EXPECT_EQ((*status)["ok"]["readOnly"], false);
  EXPECT_EQ((*status)["ok"]["devices"][0]["name"], "浏览器 · Firefox");

  driver.send({{"id", 4}, {"cmd", "lan_share_stop"}});
  EXPECT_TRUE(driver.answer(4));
  EXPECT_TRUE(driver.event("yeru:lan-share-stopped"));
  // The port must refuse new connections once the stop has been answered and announced.
  EXPECT_FALSE(testing::TestConnection(address, port).connected());
  driver.close_input();
  EXPECT_EQ(driver.wait_exit(), 0);
}

// The driver must refuse the address by itself: status 2 differs from the 0 it returns when its
// input simply ends, as in the test above. The input is closed first so that a driver which
// wrongly accepted the address would end too, instead of waiting for calls.
TEST(CommandDriverLan, RefusesAnAddressOffLoopback) {
  DriverProcess driver({YERU_COMMAND_DRIVER, "--lan-address", "192.168.1.20"}, {});
  driver.close_input();
  EXPECT_EQ(driver.wait_exit(), 2);
}

}  // namespace
}  // namespace yeru::lan_share
