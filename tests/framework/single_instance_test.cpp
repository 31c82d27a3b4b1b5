#include "framework/single_instance.hpp"

#include "support/temp_folder.hpp"
#include "support/unix_socket_client.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yeru::framework {
namespace {

namespace fs = std::filesystem;
using yeru::testing::Mailbox;

// Takes every start at once, as a program that is not ending does, and hands its message on.
SecondStartHandler taking(std::function<void(LaunchMessage)> act) {
  return [act = std::move(act)](SecondStart start) {
    if (start.take()) act(std::move(start).take_message());
  };
}

// A glob's command line of at least `bytes` bytes: `name` numbered, with what JSON must escape
// in it as far as the name holds it.
LaunchMessage long_command_line(std::size_t bytes, const std::string& name) {
  LaunchMessage message{{"yeru"}, "/home/a"};
  for (std::size_t i = 0, held = 0; held < bytes; ++i) {
    message.args.push_back(name + "-" + std::to_string(i) + ".md");
    held += message.args.back().size();
  }
  return message;
}

// A fresh temporary folder is closed to others (0700), as the instance's folder must be.
struct PrivateFolder {
  SingleInstanceOptions options() const { return SingleInstanceOptions{.identifier = "com.yeru.test", .folder = path}; }
  yeru::testing::TempFolder temp;
  const fs::path path = temp.path();
};

// A first instance that takes every start, and the message of the latest.
struct TakingFirst {
  TakingFirst() {
    auto claimed = SingleInstance::claim(folder.options(), {{"yeru"}, "/"});
    EXPECT_TRUE(claimed && *claimed);
    if (claimed && *claimed) first = std::move(*claimed);
    if (first) first->listen(taking([this](LaunchMessage message) { received.put(std::move(message)); }));
  }
  fs::path socket_path() const { return folder.path / "com.yeru.test.sock"; }

  PrivateFolder folder;
  std::unique_ptr<SingleInstance> first;
  Mailbox<LaunchMessage> received;
};

// A client of the socket that is not a start of ours: it connects (without waiting when
// `nonblocking`), and answers its descriptor, or -1.
int connect_raw(const fs::path& socket_path, bool nonblocking = false) {
  const int fd = yeru::testing::connect_unix_socket(socket_path, nonblocking);
  if (fd < 0) return -1;
  timeval deadline{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  return fd;
}

// What the first instance answers to the bytes `text` followed by the end of the stream.
std::string answer_to(const fs::path& socket_path, const std::string& text) {
  const int fd = connect_raw(socket_path);
  if (fd < 0) return "no connection";
  std::thread writer([&] {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
  });
  std::string answer;
  char chunk[256];
  for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(got));
  writer.join();
  ::close(fd);
  return answer;
}

TEST(SingleInstance, ASecondStartHandsItsCommandLineToTheFirst) {
  PrivateFolder folder;
  auto first = SingleInstance::claim(folder.options(), {{"/usr/bin/yeru"}, "/home/a"});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_NE(*first, nullptr);
  Mailbox<LaunchMessage> received;
  Mailbox<LaunchMessage> received_later;
  std::atomic<int> starts{0};
  (*first)->listen(taking([&](LaunchMessage message) {
    (starts++ == 0 ? received : received_later).put(std::move(message));
  }));

  const LaunchMessage second_start{{"/usr/bin/yeru", "--goto", "note:12", "ünïcode path.md"}, "/home/a/notes"};
  auto second = SingleInstance::claim(folder.options(), second_start);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, nullptr);  // handed over: this start ends
  EXPECT_EQ(received.wait(), second_start);

  // The start's activation token travels with it; arguments that are not UTF-8 text are left
  // out (altered, they would name another file), the program path is only a name.
  const LaunchMessage with_token{{"/usr/bin/yeru", "a\xFF.md", "b.md"}, "/home/a", "startup_TIME1234"};
  ASSERT_TRUE(SingleInstance::claim(folder.options(), with_token));
  EXPECT_EQ(received_later.wait(), (LaunchMessage{{"/usr/bin/yeru", "b.md"}, "/home/a", "startup_TIME1234"}));

  // Once the first has ended, the next start is the first again (its stale socket is replaced).
  first->reset();
  auto next = SingleInstance::claim(folder.options(), {{"/usr/bin/yeru"}, "/"});
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_NE(*next, nullptr);
}

TEST(SingleInstance, StartsQueuedBeforeTheFirstListensAreServedInOrder) {
  PrivateFolder folder;
  auto first = SingleInstance::claim(folder.options(), {{"yeru"}, "/"});
  ASSERT_TRUE(first && *first);
  std::vector<std::string> order;
  std::mutex mutex;
  std::thread early([&] { EXPECT_TRUE(SingleInstance::claim(folder.options(), {{"yeru", "one"}, "/"})); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (*first)->listen(taking([&](LaunchMessage message) {
    std::lock_guard lock(mutex);
    order.emplace_back(message.args.back());
  }));
  early.join();
  EXPECT_TRUE(SingleInstance::claim(folder.options(), {{"yeru", "two"}, "/"}));
  EXPECT_TRUE(yeru::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return order.size() == 2;
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"one", "two"}));
}

// The launcher claims and the program it loads serves: between the two the claim lives in
// bare descriptors, still held (a start meanwhile queues its message) and the socket still
// there; the adopted handle serves it and gives everything up as the original would.
TEST(SingleInstance, AReleasedClaimStaysHeldUntilAdoptedAndServesTheStartsQueuedMeanwhile) {
  PrivateFolder folder;
  auto first = SingleInstance::claim(folder.options(), {{"yeru"}, "/"});
  ASSERT_TRUE(first && *first);
  ClaimedInstance claimed = (*first)->release();
  first->reset();
  EXPECT_TRUE(fs::exists(claimed.socket_path));

  const LaunchMessage meanwhile{{"yeru", "early.md"}, "/home/a"};
  std::thread early([&] {
    auto second = SingleInstance::claim(folder.options(), meanwhile);
    EXPECT_TRUE(second && *second == nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto adopted = SingleInstance::adopt(std::move(claimed));
  Mailbox<LaunchMessage> received;
  adopted->listen(taking([&](LaunchMessage message) { received.put(std::move(message)); }));
  early.join();
  EXPECT_EQ(received.wait(), meanwhile);

  adopted.reset();
  EXPECT_FALSE(fs::exists(folder.path / "com.yeru.test.sock"));
  auto next = SingleInstance::claim(folder.options(), {{"yeru"}, "/"});
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_NE(*next, nullptr);
}

// A glob over a large folder: the whole command line arrives, however long, with what JSON
// must escape in it.
TEST(SingleInstance, HandsOverCommandLinesOfAnySizeTheSystemAllows) {
  PrivateFolder folder;
  auto first = SingleInstance::claim(folder.options(), {{"yeru"}, "/"});
  ASSERT_TRUE(first && *first);
  Mailbox<LaunchMessage> received;
  (*first)->listen(taking([&](LaunchMessage message) { received.put(std::move(message)); }));
  const LaunchMessage large = long_command_line(6 * 1024 * 1024, "notes/\"quoted\"\tname " + std::string(100, 'x'));
  auto second = SingleInstance::claim(folder.options(), large);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, nullptr);
  const auto message = received.wait(std::chrono::seconds(20));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->args.size(), large.args.size());
  EXPECT_TRUE(*message == large);
}

TEST(SingleInstance, RefusesFoldersOthersCouldTamperWith) {
  PrivateFolder folder;
  const fs::path open_folder = folder.path / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0777);
  const fs::path link = folder.path / "link";
  fs::create_directory_symlink(folder.path, link);
  for (const auto& path : {open_folder, link, folder.path / "missing"}) {
    auto claimed = SingleInstance::claim(SingleInstanceOptions{.identifier = "x", .folder = path}, {{"yeru"}, "/"});
    ASSERT_FALSE(claimed) << path;
    EXPECT_EQ(claimed.error().kind, ClaimFailure::unclaimable) << path;
  }
}

// The lock is held but nobody listens (a program stuck before it could): the start is not
// handed over, and says so, rather than counting as the first.
TEST(SingleInstance, AHeldLockWithoutAListenerIsAFailedHandOver) {
  PrivateFolder folder;
  const int lock = ::open((folder.path / "com.yeru.test.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  auto second = SingleInstance::claim(folder.options(), {{"yeru", "a.md"}, "/"});
  ::close(lock);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ClaimFailure::hand_over_failed);
  EXPECT_EQ(second.error().message, "another instance is running but does not answer: No such file or directory (os error 2)");
}

TEST(SingleInstance, UnreadableMessagesAreIgnoredAndTheFirstKeepsServing) {
  PrivateFolder folder;
  auto first = SingleInstance::claim(folder.options(), {{"yeru"}, "/"});
  ASSERT_TRUE(first && *first);
  Mailbox<LaunchMessage> received;
  (*first)->listen(taking([&](LaunchMessage message) { received.put(std::move(message)); }));
  // A peer that speaks nonsense.
  {
    const int fd = connect_raw(folder.path / "com.yeru.test.sock");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "{\"args\": 5}", 11, MSG_NOSIGNAL), 11);
    ::shutdown(fd, SHUT_WR);
    // It is told why.
    char reason[128] = {};
    EXPECT_EQ(::recv(fd, reason, sizeof reason - 1, MSG_WAITALL), 34);
    EXPECT_STREQ(reason, "the launch message is not readable");
    ::close(fd);
  }
  ASSERT_TRUE(SingleInstance::claim(folder.options(), {{"yeru", "real"}, "/x"}));
  EXPECT_EQ(received.wait(), (LaunchMessage{{"yeru", "real"}, "/x"}));
}

// A message nested without end is refused at the JSON depth limit while it is read, rather
// than built into a tower of arrays first; the first keeps serving.
TEST(SingleInstance, MessagesNestedPastTheJsonDepthLimitAreRefusedSayingSo) {
  PrivateFolder folder;
  auto first = SingleInstance::claim(folder.options(), {{"yeru"}, "/"});
  ASSERT_TRUE(first && *first);
  Mailbox<LaunchMessage> received;
  (*first)->listen(taking([&](LaunchMessage message) { received.put(std::move(message)); }));
  const std::string too_deep = "the launch message is not readable: the document is nested too deeply";
  const struct {
    const char* what;
    std::string text;
    std::string answer;
  } cases[] = {
      // a mebibyte of opening brackets
      {"arrays", std::string(1 << 20, '['), too_deep},
      // the arguments' list nested inside itself, closed properly
      {"arguments", R"({"cwd": "/", "args": )" + std::string(200000, '[') + std::string(200000, ']') + "}", too_deep},
      // objects inside objects
      {"objects", [] {
         std::string text;
         for (int i = 0; i < 100000; ++i) text += R"({"a":)";
         return text;
       }(), too_deep},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_to(folder.path / "com.yeru.test.sock", c.text), c.answer) << c.what;
  ASSERT_TRUE(SingleInstance::claim(folder.options(), {{"yeru", "real"}, "/x"}));
  EXPECT_EQ(received.wait(), (LaunchMessage{{"yeru", "real"}, "/x"}));
}

// Clients that connect and send nothing, or trickle a byte now and then, are served beside the
// real starts rather than ahead of them: a real start is handed over meanwhile, and a client
// whose message is overdue is let go with the reason.
TEST(SingleInstance, IdleAndTricklingClientsDoNotHoldUpRealStarts) {
  TakingFirst serving;
  ASSERT_TRUE(serving.first);
  const PrivateFolder& folder = serving.folder;
  auto& received = serving.received;
  const fs::path socket_path = serving.socket_path();

  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    if (const int fd = connect_raw(socket_path, true); fd >= 0) idle.push_back(fd);
  }
  std::atomic<bool> stop{false};
  const int trickling = connect_raw(socket_path);
  ASSERT_GE(trickling, 0);
  std::thread trickler([&] {
    while (!stop.load() && ::send(trickling, " ", 1, MSG_NOSIGNAL) == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  auto second = SingleInstance::claim(folder.options(), {{"yeru", "real.md"}, "/x"});
  EXPECT_TRUE(second) << second.error().message;
  EXPECT_EQ(received.wait(), (LaunchMessage{{"yeru", "real.md"}, "/x"}));

  // Only so many may wait at once: the one that has waited longest was let go to make room.
  ASSERT_FALSE(idle.empty());
  pollfd oldest{idle.front(), POLLIN, 0};
  ASSERT_EQ(::poll(&oldest, 1, 10'000), 1);
  char told[64] = {};
  EXPECT_EQ(::recv(idle.front(), told, sizeof told - 1, 0), 27);
  EXPECT_STREQ(told, "too many starts are waiting");

  // The trickling client never finishes its message: it is told so and let go.
  std::string said;
  char chunk[256];
  for (ssize_t got; (got = ::recv(trickling, chunk, sizeof chunk, 0)) > 0;) said.append(chunk, static_cast<std::size_t>(got));
  EXPECT_EQ(said, "reading the launch message: it did not come in time");
  stop.store(true);
  trickler.join();
  ::close(trickling);
  for (const int fd : idle) ::close(fd);
}

// A start that has given up (here: it closed its end before any answer came) reports a
// failure, so the first must not open what it asked for: the first confirms only what it
// will act on and acts only on what it confirmed.
TEST(SingleInstance, AStartThatGaveUpBeforeItWasConfirmedIsNotActedOn) {
  PrivateFolder folder;
  auto first = SingleInstance::claim(folder.options(), {{"yeru"}, "/"});
  ASSERT_TRUE(first && *first);
  std::mutex mutex;
  std::vector<std::string> acted_on;
  (*first)->listen(taking([&](LaunchMessage message) {
    std::lock_guard lock(mutex);
    acted_on.emplace_back(message.args.back());
  }));
  const fs::path socket_path = folder.path / "com.yeru.test.sock";
  for (const char* gave_up : {"abandoned-1.md", "abandoned-2.md"}) {
    const int fd = connect_raw(socket_path);
    ASSERT_GE(fd, 0);
    const std::string message = std::string(R"({"args": ["yeru", ")") + gave_up + R"("], "cwd": "/"})";
    ASSERT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    ::close(fd);
  }
  for (const char* real : {"real-1.md", "real-2.md"}) {
    auto second = SingleInstance::claim(folder.options(), {{"yeru", real}, "/"});
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, nullptr);
  }
  EXPECT_TRUE(yeru::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return acted_on.size() >= 2;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(acted_on, (std::vector<std::string>{"real-1.md", "real-2.md"}));
}

// A local client opens 200 connections every 20 ms and drops them. The first may keep only
// so many starts waiting, and the one it lets go is the one idle longest, never one that is
// still sending: a 2 MB command line is handed over all the same.
TEST(SingleInstance, ALargeStartIsHandedOverWhileAClientChurnsConnections) {
  TakingFirst serving;
  ASSERT_TRUE(serving.first);
  const PrivateFolder& folder = serving.folder;
  auto& received = serving.received;
  const fs::path socket_path = serving.socket_path();
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) {
      std::vector<int> opened;
      for (int i = 0; i < 200; ++i) {
        if (const int fd = connect_raw(socket_path, true); fd >= 0) opened.push_back(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (const int fd : opened) ::close(fd);
    }
  });
  const LaunchMessage large = long_command_line(2'000'000, "notes/" + std::string(200, 'n'));
  for (int round = 0; round < 3; ++round) {
    auto second = SingleInstance::claim(folder.options(), large);
    EXPECT_TRUE(second) << "round " << round << ": " << second.error().message;
    if (second) {
      EXPECT_TRUE(received.wait() == large) << "round " << round;
    }
  }
  stop.store(true);
  churn.join();
}

// The first instance ends before it has taken a start that is waiting for it (the program
// quits): the start is not handed over, and once the first is gone it claims the instance
// itself, as a start would have done a moment later.
TEST(SingleInstance, AStartThatReachesAnEndingFirstBecomesTheFirstOnceItIsGone) {
  PrivateFolder folder;
  auto first = SingleInstance::claim(folder.options(), {{"yeru"}, "/"});
  ASSERT_TRUE(first && *first);
  Mailbox<bool> became_first;
  std::thread late([&] {
    auto second = SingleInstance::claim(folder.options(), {{"yeru", "late.md"}, "/"});
    EXPECT_TRUE(second) << second.error().message;
    became_first.put(second && *second != nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  first->reset();
  late.join();
  EXPECT_EQ(became_first.wait(), true);
}

// The program is ending and lets a start go untaken: the start is not handed over and does
// not fail either; it waits until the first is gone and claims the instance itself.
TEST(SingleInstance, AStartLetGoUntakenClaimsTheInstanceOnceTheFirstHasEnded) {
  PrivateFolder folder;
  auto first = SingleInstance::claim(folder.options(), {{"yeru"}, "/"});
  ASSERT_TRUE(first && *first);
  Mailbox<LaunchMessage> let_go;
  (*first)->listen([&](SecondStart start) { let_go.put(std::move(start).take_message()); });
  Mailbox<bool> became_first;
  std::thread late([&] {
    auto second = SingleInstance::claim(folder.options(), {{"yeru", "late.md"}, "/"});
    EXPECT_TRUE(second) << second.error().message;
    became_first.put(second && *second != nullptr);
  });
  EXPECT_EQ(let_go.wait(), (LaunchMessage{{"yeru", "late.md"}, "/"}));
  // Still waiting while the first runs.
  EXPECT_EQ(became_first.wait(std::chrono::milliseconds(300)), std::nullopt);
  first->reset();
  late.join();
  EXPECT_EQ(became_first.wait(), true);
}

}  // namespace
}  // namespace yeru::framework
