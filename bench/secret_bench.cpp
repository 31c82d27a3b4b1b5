// secret_set and secret_get through the program's secret store against libsecret's own calls
// in this process (secret_password_store_sync and secret_password_lookup_sync) on the same
// Secret Service and keyring. Both sides run in one process, round by round in turn (which
// side goes first alternates), each on warm connections: the store keeps its connection,
// libsecret its cached service. Prints the median with the 10th and 90th percentiles and the
// p99 of each, and the ratios of the medians (ours / libsecret: lower is better, goal <= 1.2).
// Run it on a session bus with an unlocked gnome-keyring, pinned with taskset:
//   bench/secret_bench.sh [build-dir] [rounds]   (CPUS=0-3 by default)
//   secret_bench [rounds]

#include "platform/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using yeru::platform::SecretQuery;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Samples {
  std::vector<double> values;
  double at(double fraction) const {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1))];
  }
};

template <class Step>
void time_one(Samples& samples, Step step) {
  const auto start = Clock::now();
  if (!step()) {
    std::fprintf(stderr, "a round failed\n");
    std::exit(1);
  }
  samples.values.push_back(micros(Clock::now() - start));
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

const SecretSchema* sync_schema() {
  static const SecretSchema schema = {"com.yeru.editor.Secret",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

void print_row(const char* name, const Samples& samples) {
  std::printf("%-26s %9.0f %9.0f %9.0f %9.0f\n", name, samples.at(0.5), samples.at(0.1), samples.at(0.9),
              samples.at(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
  auto store = yeru::platform::LibsecretStore::create();
  const std::string value = "a secret of a usual length, 0123456789";
  const auto account = [](int i) { return "user" + std::to_string(i % 10); };

  const auto ours_set = [&](int i) {
    Wait<yeru::platform::SecretResult<bool>> wait;
    store->store(SecretQuery{"com.yeru.editor.Secret", {{"service", "bench"}, {"account", account(i)}}}, "bench", value,
                 wait.callback());
    return wait.get();
  };
  const auto ours_get = [&](int i) {
    Wait<yeru::platform::SecretResult<std::optional<std::string>>> wait;
    store->lookup(SecretQuery{"com.yeru.editor.Secret", {{"service", "bench"}, {"account", account(i)}}},
                  wait.callback());
    return wait.get();
  };
  const auto sync_set = [&](int i) {
    return secret_password_store_sync(sync_schema(), SECRET_COLLECTION_DEFAULT, "bench", value.c_str(), nullptr,
                                      nullptr, "service", "bench", "account", account(i).c_str(), nullptr) != FALSE;
  };
  const auto sync_get = [&](int i) {
    gchar* found = secret_password_lookup_sync(sync_schema(), nullptr, nullptr, "service", "bench", "account",
                                               account(i).c_str(), nullptr);
    const bool ok = found != nullptr;
    secret_password_free(found);
    return ok;
  };

  // Warm-up: both sides connect, open their sessions and store the items read below.
  for (int i = 0; i < 10; ++i) {
    if (!ours_set(i) || !sync_set(i) || !ours_get(i) || !sync_get(i)) {
      std::fprintf(stderr, "the secret service does not answer\n");
      return 1;
    }
  }
  Samples ours_set_us, sync_set_us, ours_get_us, sync_get_us;
  for (int i = 0; i < rounds; ++i) {
    const bool ours_first = i % 2 == 0;
    if (ours_first) time_one(ours_set_us, [&] { return ours_set(i); });
    time_one(sync_set_us, [&] { return sync_set(i); });
    if (!ours_first) time_one(ours_set_us, [&] { return ours_set(i); });
    if (ours_first) time_one(ours_get_us, [&] { return ours_get(i); });
    time_one(sync_get_us, [&] { return sync_get(i); });
    if (!ours_first) time_one(ours_get_us, [&] { return ours_get(i); });
  }

  double load[3] = {};
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(file);
  }
  std::printf("%d interleaved rounds; load average %.2f %.2f %.2f\n", rounds, load[0], load[1], load[2]);
  std::printf("%-26s %9s %9s %9s %9s\n", "operation (us)", "p50", "p10", "p90", "p99");
  print_row("secret_set (ours)", ours_set_us);
  print_row("libsecret store_sync", sync_set_us);
  print_row("secret_get (ours)", ours_get_us);
  print_row("libsecret lookup_sync", sync_get_us);
  std::printf("ratio of medians, ours / libsecret (lower is better, goal <= 1.2): set %.2f, get %.2f\n",
              ours_set_us.at(0.5) / sync_set_us.at(0.5), ours_get_us.at(0.5) / sync_get_us.at(0.5));
  return 0;
}
