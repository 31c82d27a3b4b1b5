// secret_set and secret_get through the program's secret store against secret-tool store and
// lookup on the same Secret Service, and libsecret's own blocking calls in this process for
// reference. Run it on a session bus with an unlocked keyring: bench/desktop_bench.sh.
//   secret_bench [rounds]

#include "platform/libsecret_store.hpp"

#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using yeru::platform::SecretQuery;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  double p50;
  double p99;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

template <class Step>
Figures time_rounds(int rounds, Step step) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (!step(i)) {
      std::fprintf(stderr, "a round failed\n");
      std::exit(1);
    }
    samples.push_back(micros(Clock::now() - start));
  }
  return figures(std::move(samples));
}

// Waits for one asynchronous answer.
template <class Value>
struct Wait {
  std::mutex mutex;
  std::condition_variable done;
  bool ready = false;
  bool ok = false;
  std::function<void(Value)> callback() {
    return [this](Value value) {
      std::lock_guard lock(mutex);
      ok = value.ok();
      ready = true;
      done.notify_all();
    };
  }
  bool get() {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return ready; });
    return ok;
  }
};

bool run(std::vector<std::string> args, const std::string& input) {
  int in[2];
  if (pipe(in) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const SecretSchema* sync_schema() {
  static const SecretSchema schema = {"com.yeru.editor.Secret",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  auto store = yeru::platform::LibsecretStore::create();
  const auto query = [](int i) {
    return SecretQuery{"com.yeru.editor.Secret", {{"service", "bench"}, {"account", "user" + std::to_string(i % 10)}}};
  };
  const std::string value = "a secret of a usual length, 0123456789";

  const auto ours_set = time_rounds(rounds, [&](int i) {
    Wait<yeru::platform::SecretResult<bool>> wait;
    store->store(query(i), "bench", value, wait.callback());
    return wait.get();
  });
  const auto ours_get = time_rounds(rounds, [&](int i) {
    Wait<yeru::platform::SecretResult<std::optional<std::string>>> wait;
    store->lookup(query(i), wait.callback());
    return wait.get();
  });
  const auto sync_set = time_rounds(rounds, [&](int i) {
    const std::string account = "user" + std::to_string(i % 10);
    return secret_password_store_sync(sync_schema(), SECRET_COLLECTION_DEFAULT, "bench", value.c_str(), nullptr,
                                      nullptr, "service", "bench", "account", account.c_str(), nullptr) != FALSE;
  });
  const auto sync_get = time_rounds(rounds, [&](int i) {
    const std::string account = "user" + std::to_string(i % 10);
    gchar* found = secret_password_lookup_sync(sync_schema(), nullptr, nullptr, "service", "bench", "account",
                                               account.c_str(), nullptr);
    const bool ok = found != nullptr;
    secret_password_free(found);
    return ok;
  });
  const auto tool_set = time_rounds(rounds, [&](int i) {
    return run({"secret-tool", "store", "--label=bench", "xdg:schema", "com.yeru.editor.Secret", "service", "bench",
                "account", "user" + std::to_string(i % 10)},
               value);
  });
  const auto tool_get = time_rounds(rounds, [&](int i) {
    return run({"secret-tool", "lookup", "xdg:schema", "com.yeru.editor.Secret", "service", "bench", "account",
                "user" + std::to_string(i % 10)},
               "");
  });

  std::printf("%-28s %10s %10s\n", "operation (us)", "p50", "p99");
  std::printf("%-28s %10.0f %10.0f\n", "secret_set (ours)", ours_set.p50, ours_set.p99);
  std::printf("%-28s %10.0f %10.0f\n", "libsecret store_sync", sync_set.p50, sync_set.p99);
  std::printf("%-28s %10.0f %10.0f\n", "secret-tool store", tool_set.p50, tool_set.p99);
  std::printf("%-28s %10.0f %10.0f\n", "secret_get (ours)", ours_get.p50, ours_get.p99);
  std::printf("%-28s %10.0f %10.0f\n", "libsecret lookup_sync", sync_get.p50, sync_get.p99);
  std::printf("%-28s %10.0f %10.0f\n", "secret-tool lookup", tool_get.p50, tool_get.p99);
  std::printf("ratio set ours/secret-tool p50 %.2f p99 %.2f; get p50 %.2f p99 %.2f\n", ours_set.p50 / tool_set.p50,
              ours_set.p99 / tool_set.p99, ours_get.p50 / tool_get.p50, ours_get.p99 / tool_get.p99);
  return 0;
}
