// How long calls queued on a hung keyring wait: with the keyring daemon stopped (SIGSTOP, as
// a deadlocked process would be), COUNT calls (stores and lookups in turn) are queued on the
// program's secret store at once; the time until the first and until the last answer is
// taken, then the daemon goes on and answers again before the next round. Counts run
// interleaved, round by round; prints the median with the lowest and highest of each.
// Run it on a session bus with an unlocked gnome-keyring whose process id is in
// YERU_KEYRING_PID, pinned with taskset:
//   bench/secret_stall_bench.sh [build-dir] [rounds]   (CPUS=0-3 by default)
//   secret_stall_bench rounds count...

#include "platform/libsecret_store.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using yeru::platform::SecretQuery;
using yeru::platform::SecretResult;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

SecretQuery query(int i) { return SecretQuery{"com.yeru.editor.Secret", {{"service", "bench"}, {"account", "user" + std::to_string(i % 10)}}}; }

// The times at which the answers came, from the moment the calls were queued.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<double> at;
  int errors = 0;
  Clock::time_point start = Clock::now();

  template <class Value>
  auto callback() {
    return [this](SecretResult<Value> result) {
      std::lock_guard lock(mutex);
      at.push_back(seconds(Clock::now() - start));
      if (!result) ++errors;
      changed.notify_all();
    };
  }
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return at.size() >= count; });
  }
};

bool answers_again(yeru::platform::SecretStore& store) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    Answers answers;
    store.lookup(query(0), answers.callback<std::optional<std::string>>());
    answers.wait_for(1);
    if (answers.errors == 0) return true;
  }
  return false;
}

struct Spread {
  std::vector<double> values;
  void print(const char* what) {
    std::sort(values.begin(), values.end());
    std::printf("  %-22s median %6.2f s  (min %6.2f, max %6.2f)\n", what, values[values.size() / 2], values.front(),
                values.back());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* pid_text = std::getenv("YERU_KEYRING_PID");
  if (argc < 3 || pid_text == nullptr) {
    std::fprintf(stderr, "usage: YERU_KEYRING_PID=pid secret_stall_bench rounds count...\n");
    return 2;
  }
  const pid_t keyring = static_cast<pid_t>(std::atoi(pid_text));
  const int rounds = std::atoi(argv[1]);
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));

  auto store = yeru::platform::LibsecretStore::create();
  if (!answers_again(*store)) {
    std::fprintf(stderr, "the secret service does not answer\n");
    return 1;
  }
  std::map<int, Spread> first, last;
  for (int round = 0; round < rounds; ++round) {
    for (const int count : counts) {
      ::kill(keyring, SIGSTOP);
      Answers answers;
      for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
          store->store(query(i), "bench", "stalled", answers.callback<bool>());
        } else {
          store->lookup(query(i), answers.callback<std::optional<std::string>>());
        }
      }
      answers.wait_for(static_cast<std::size_t>(count));
      ::kill(keyring, SIGCONT);
      first[count].values.push_back(answers.at.front());
      last[count].values.push_back(answers.at.back());
      // Answers from a keyring that was not stopped (one the bus started for the calls) measure
      // nothing.
      if (answers.errors != count) {
        std::fprintf(stderr, "round %d: only %d of %d calls failed: they did not all reach the stopped keyring\n", round,
                     answers.errors, count);
        return 1;
      }
      if (!answers_again(*store)) {
        std::fprintf(stderr, "the secret service does not answer after going on\n");
        return 1;
      }
    }
  }
  std::printf("%d interleaved rounds; deadline of a call %.0f s\n", rounds,
              seconds(yeru::platform::LibsecretStore::default_answer_deadline));
  for (const int count : counts) {
    std::printf("%d calls queued on the hung keyring:\n", count);
    first[count].print("first answer after");
    last[count].print("last answer after");
  }
  return 0;
}
