// The single instance under hostile local clients, measured in the process that serves it:
//   build/bench/single_instance_bench [MIB=16] [IDLE=1000] [STARTS=5]
// 1. A message of MIB mebibytes of nested "[": how much the serving process grows while it
//    refuses it (peak resident size above the start) and how much it keeps afterwards.
// 2. IDLE connections that never send and one client that trickles a byte every 2 s: how long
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
#include <future>
#include <string>
#include <thread>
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
    first->listen([this](LaunchMessage) { ++taken; });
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
  for (int round = 0; round < starts; ++round) {
    const auto start = Clock::now();
    auto outcome = std::make_shared<std::promise<std::string>>();
    auto done = outcome->get_future();
    // A start that hangs is left behind: the bench ends the process itself.
    std::thread([&instance, outcome] {
      auto claimed = SingleInstance::claim(instance.options(), {{"yeru", "real.md"}, "/"});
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
  std::printf("starts taken by the first: %d\n", instance.taken.load());
  stop.store(true);
  trickler.join();
  for (const int fd : held) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const int idle = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int starts = argc > 3 ? std::atoi(argv[3]) : 5;
  nested_brackets(mib);
  std::fflush(stdout);
  idle_and_trickling(idle, starts);
  std::fflush(stdout);
  std::_Exit(0);
}
