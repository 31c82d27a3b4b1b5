#pragma once
// Kill rounds for note writers: a child process saves a note over an old one and is killed
// (SIGKILL) at a chosen moment; what the note then holds is sorted into outcomes. Shared by
// the bounded kill test and the kill benchmark, so both count the same way. No gtest here.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace yeru::testing {

// What a killed save left: the old text, the new text, nothing, the start of one of them
// (cut short), a mix of the new beginning over the old text, or bytes from neither.
enum class KillOutcome { old_text, new_text, empty, prefix, mixed, foreign };

struct KillCounts {
  int old_text = 0;
  int new_text = 0;
  int empty = 0;
  int prefix = 0;
  int mixed = 0;
  int foreign = 0;

  void add(KillOutcome outcome) {
    switch (outcome) {
      case KillOutcome::old_text: ++old_text; break;
      case KillOutcome::new_text: ++new_text; break;
      case KillOutcome::empty: ++empty; break;
      case KillOutcome::prefix: ++prefix; break;
      case KillOutcome::mixed: ++mixed; break;
      case KillOutcome::foreign: ++foreign; break;
    }
  }
  // "old/new/empty/prefix/mixed" (and foreign when there is any).
  std::string text() const {
    std::string line = std::to_string(old_text) + "/" + std::to_string(new_text) + "/" + std::to_string(empty) + "/" +
                       std::to_string(prefix) + "/" + std::to_string(mixed);
    if (foreign != 0) line += " foreign " + std::to_string(foreign);
    return line;
  }
};

// The two texts must differ in their first byte, so that a mix can be told from either.
inline KillOutcome classify_kill(std::string_view old_text, std::string_view new_text, std::string_view got) {
  if (got == new_text) return KillOutcome::new_text;
  if (got == old_text) return KillOutcome::old_text;
  if (got.empty()) return KillOutcome::empty;
  if (old_text.starts_with(got) || new_text.starts_with(got)) return KillOutcome::prefix;
  const auto split = std::mismatch(got.begin(), got.end(), new_text.begin(), new_text.end()).first;
  const std::size_t from_new = static_cast<std::size_t>(split - got.begin());
  if (from_new > 0 && got.size() <= std::max(old_text.size(), from_new) &&
      old_text.substr(from_new, got.size() - from_new) == got.substr(from_new)) {
    return KillOutcome::mixed;
  }
  return KillOutcome::foreign;
}

inline std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts the old text in place the plain way and lets it reach the disk's cache.
inline bool put_old_text(const std::string& path, std::string_view text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

using NoteSaver = std::function<void(const std::string& path, std::string_view bytes)>;

// One round: the old text is put in place, a child process starts `save` and is killed
// `delay` after it said it starts; answers what the note holds. A child that finished
// first simply leaves the new text.
inline KillOutcome kill_round(const std::string& path, std::string_view old_text, std::string_view new_text,
                              const NoteSaver& save, std::chrono::microseconds delay) {
  if (!put_old_text(path, old_text)) return KillOutcome::foreign;
  int ready[2];
  if (::pipe(ready) != 0) return KillOutcome::foreign;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    const char go = 'g';
    (void)!::write(ready[1], &go, 1);
    save(path, new_text);
    ::_exit(0);
  }
  ::close(ready[1]);
  char go = 0;
  (void)!::read(ready[0], &go, 1);
  ::close(ready[0]);
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return classify_kill(old_text, new_text, read_whole_file(path));
}

// The median time of a whole save in this process, to aim the kills inside it.
inline std::chrono::microseconds median_save_time(const std::string& path, std::string_view old_text,
                                                  std::string_view new_text, const NoteSaver& save, int samples = 9) {
  std::vector<std::chrono::microseconds> times;
  for (int i = 0; i < samples; ++i) {
    put_old_text(path, old_text);
    const auto start = std::chrono::steady_clock::now();
    save(path, new_text);
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace yeru::testing
