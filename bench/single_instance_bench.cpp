// The single instance under hostile local clients, measured in the process that serves it:
//   build/bench/single_instance_bench [MIB=16] [IDLE=1000] [STARTS=5]
// 1. A message of MIB mebibytes of nested "[": how much the serving process grows while it
//    refuses it (peak resident size above the start) and how much it keeps afterwards.
// 2. Large messages of the shapes a hostile client may send: 60 MiB of 15.7 M one-letter
//    arguments (taken), and 64 MiB of a member the hand-over does not use, made of "[]" or
//    of "{}" members with keys of their own: the time from the first byte to the answer and
//    from the last byte to the answer (the server's own share), the growth at the peak (also
//    against the message's size) and what is kept 3 s later.
// 3. IDLE connections that never send and one client that trickles a byte every 2 s: how long
//    a real second start then takes to be handed over, STARTS times (each must be taken).
// The hostile clients write from one small buffer, so the growth is the server's.

#include "framework/single_instance.hpp"

#include "support/unix_socket_client.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace yeru::framework;
using Clock = std::chrono::steady_clock;

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// The peak resident size starts again from the present one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Instance {
  explicit Instance(const std::string& name) {
    folder = fs::temp_directory_path() / ("yeru-si-bench-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    auto claimed = SingleInstance::claim(options(), {{"yeru"}, "/"});
    if (!claimed || !*claimed) {
      std::fprintf(stderr, "cannot claim: %s\n", claimed ? "taken" : claimed.error().message.c_str());
      std::_Exit(2);
    }
    first = std::move(*claimed);
    first->listen([this](SecondStart start) { taken += start.take() ? 1 : 0; });
  }
  SingleInstanceOptions options() const { return {.identifier = "bench", .folder = folder}; }
  fs::path socket_path() const { return folder / "bench.sock"; }

  fs::path folder;
  std::unique_ptr<SingleInstance> first;
  std::atomic<int> taken{0};
};

void nested_brackets(std::size_t mib) {
  Instance instance("nested");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long before = status_kib("VmRSS");
  reset_peak();
  const int fd = yeru::testing::connect_unix_socket(instance.socket_path(), false);
  if (fd < 0) return (void)std::printf("nested: cannot connect\n");
  const std::string block(64 * 1024, '[');
  const auto start = Clock::now();
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < mib * 1024 * 1024; sent += block.size()) {
      if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
    }
    ::shutdown(fd, SHUT_WR);
  });
  char answer[256] = {};
  const ssize_t got = ::recv(fd, answer, sizeof answer - 1, MSG_WAITALL);
  writer.join();
  ::close(fd);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long peak = status_kib("VmHWM");
  const long after = status_kib("VmRSS");
  std::printf("nested %zu MiB of '[': answered in %.2f s (\"%s\"); resident %ld MiB before, peak +%ld MiB, "
              "kept +%ld MiB\n",
              mib, seconds, got > 0 ? answer : "", before / 1024, (peak - before) / 1024, (after - before) / 1024);
}

// Sends the message that `next_block` writes a block at a time (false once it is all written)
// and prints what it cost the serving process: the time from the first byte to the answer,
// the growth at the peak and what is kept 3 s later, the peak also against the message.
template <class NextBlock>
void large_message(const char* what, NextBlock next_block) {
  Instance instance("large");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long before = status_kib("VmRSS");
  reset_peak();
  const int fd = yeru::testing::connect_unix_socket(instance.socket_path(), false);
  if (fd < 0) return (void)std::printf("%s: cannot connect\n", what);
  std::size_t sent = 0;
  const auto start = Clock::now();
  Clock::time_point all_sent;
  std::thread writer([&] {
    std::string block;
    while (next_block(block)) {
      if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
      sent += block.size();
    }
    all_sent = Clock::now();
    ::shutdown(fd, SHUT_WR);
  });
  char answer[256] = {};
  const ssize_t got = ::recv(fd, answer, sizeof answer - 1, MSG_WAITALL);
  const auto answered = Clock::now();
  const double seconds = std::chrono::duration<double>(answered - start).count();
  writer.join();
  // The server reads as the bytes come and reads the message once it is whole: the time after
  // the last byte is its own, where the whole time also holds this process making the message.
  const double after_last = std::chrono::duration<double>(answered - all_sent).count();
  ::close(fd);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long peak = status_kib("VmHWM") - before;
  const long kept = status_kib("VmRSS") - before;
  const double mib = static_cast<double>(sent) / (1024 * 1024);
  std::printf("%s: %.1f MiB answered in %.2f s, %.2f s after its last byte (\"%s\"); resident %ld MiB before, "
              "peak +%ld MiB (%.2fx the message), kept +%ld MiB after 3 s\n",
              what, mib, seconds, after_last, got > 0 ? answer : "", before / 1024, peak / 1024, peak / 1024.0 / mib,
              kept / 1024);
}

// A message written in blocks of about 64 KiB: `head`, then `item(i)` for i = 0, 1, ... while
// the message stays below `bytes` (or `count` items are in), then `tail`.
class BlockWriter {
 public:
  BlockWriter(std::string head, std::function<std::string(std::size_t)> item, std::string tail, std::size_t bytes,
              std::size_t count)
      : m_head(std::move(head)), m_item(std::move(item)), m_tail(std::move(tail)), m_bytes(bytes), m_count(count) {}

  bool operator()(std::string& block) {
    if (m_done) return false;
    block = std::exchange(m_head, std::string());
    while (block.size() < 64 * 1024 && m_index < m_count) {
      std::string item = m_item(m_index);
      if (m_written + block.size() + item.size() + m_tail.size() > m_bytes) {
        m_count = m_index;
        break;
      }
      block += item;
      ++m_index;
    }
    if (m_index == m_count) {
      block += m_tail;
      m_done = true;
    }
    m_written += block.size();
    return true;
  }

 private:
  std::string m_head;
  std::function<std::string(std::size_t)> m_item;
  std::string m_tail;
  std::size_t m_bytes;
  std::size_t m_count;
  std::size_t m_index = 0;
  std::size_t m_written = 0;
  bool m_done = false;
};

void large_messages() {
  constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
  // Just below the bound of one message.
  constexpr std::size_t below_bound = 64 * 1024 * 1024 - 1024;
  large_message("60 MiB of 15.7 M one-letter arguments",
                BlockWriter(R"({"cwd": "/", "args": ["yeru")", [](std::size_t) { return std::string(R"(,"a")"); }, "]}",
                            unlimited, 15'700'000));
  large_message("64 MiB member of [[],...]",
                BlockWriter(R"({"cwd": "/", "args": ["yeru"], "unused": [[])", [](std::size_t) { return std::string(",[]"); },
                            "]}", below_bound, unlimited));
  large_message("64 MiB of {} members",
                BlockWriter(R"({"cwd": "/", "args": ["yeru"])",
                            [](std::size_t i) { return ",\"" + std::to_string(i) + "\":{}"; }, "}", below_bound, unlimited));
}

// Times `starts` real second starts of `message`, one after the other (each must be taken).
void time_starts(Instance& instance, int starts, const LaunchMessage& message) {
  for (int round = 0; round < starts; ++round) {
    const auto start = Clock::now();
    auto outcome = std::make_shared<std::promise<std::string>>();
    auto done = outcome->get_future();
    // A start that hangs is left behind: the bench ends the process itself.
    std::thread([&instance, &message, outcome] {
      auto claimed = SingleInstance::claim(instance.options(), message);
      outcome->set_value(!claimed ? "failed: " + claimed.error().message : *claimed ? "claimed?" : "handed over");
    }).detach();
    if (done.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
      std::printf("start %d: not handed over within 15 s\n", round + 1);
      std::fflush(stdout);
      std::_Exit(1);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("start %d: %s in %.1f ms\n", round + 1, done.get().c_str(), ms);
  }
  // The first counts a start just after telling it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void idle_and_trickling(int idle, int starts) {
  Instance instance("idle");
  std::vector<int> held;
  for (int i = 0; i < idle; ++i) {
    if (const int fd = yeru::testing::connect_unix_socket(instance.socket_path(), true); fd >= 0) held.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    const int fd = yeru::testing::connect_unix_socket(instance.socket_path(), false);
    while (!stop.load() && fd >= 0 && ::send(fd, "{", 1, MSG_NOSIGNAL) == 1) {
      for (int i = 0; i < 20 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (fd >= 0) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("idle: %zu of %d idle connections made, one client trickling a byte every 2 s\n", held.size(), idle);
  time_starts(instance, starts, {{"yeru", "real.md"}, "/"});
  std::printf("starts taken by the first: %d\n", instance.taken.load());
  stop.store(true);
  trickler.join();
  for (const int fd : held) ::close(fd);
}

// A client opens 200 connections every 20 ms and drops them, beside real starts with a 2 MB
// command line.
void churn(int starts) {
  Instance instance("churn");
  std::atomic<bool> stop{false};
  std::atomic<long> opened{0};
  std::thread churner([&] {
    while (!stop.load()) {
      std::vector<int> batch;
      for (int i = 0; i < 200; ++i) {
        if (const int fd = yeru::testing::connect_unix_socket(instance.socket_path(), true); fd >= 0) batch.push_back(fd);
      }
      opened += static_cast<long>(batch.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (const int fd : batch) ::close(fd);
    }
  });
  LaunchMessage large{{"yeru"}, "/home/a"};
  std::size_t bytes = 0;
  for (int i = 0; bytes < 2'000'000; ++i) {
    large.args.push_back("notes/" + std::string(200, 'n') + "-" + std::to_string(i) + ".md");
    bytes += large.args.back().size() + 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("churn: 200 connections opened and dropped every 20 ms; starts of %zu arguments, %zu bytes\n",
              large.args.size(), bytes);
  time_starts(instance, starts, large);
  std::printf("starts taken by the first: %d; connections the churning client made: %ld\n", instance.taken.load(),
              opened.load());
  stop.store(true);
  churner.join();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const int idle = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int starts = argc > 3 ? std::atoi(argv[3]) : 5;
  // Times are of the whole machine's share this process got: say how busy it was.
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("load average: %s\n", load.c_str());
  nested_brackets(mib);
  std::fflush(stdout);
  large_messages();
  std::fflush(stdout);
  idle_and_trickling(idle, starts);
  std::fflush(stdout);
  churn(starts);
  std::fflush(stdout);
  std::_Exit(0);
}
