// What a note holds after its save is killed (SIGKILL) at a random moment: the writer that
// truncated first (the workspace's before), the share's writer before (written over, then
// cut, then flushed) and the core in-place writer, each over the same rounds.
//
//   build/bench/in_place_kill_bench [--rounds 300] [--folder DIR]
//
// Prints, per kind of note and writer, the outcome counts old/new/empty/prefix/mixed (see
// tests/support/kill_rounds.hpp). Each kill lands at a random moment within 1.2 times the
// writer's median save time for that kind of note. Run it on the file system the notes live on.

#include "core/file_descriptor.hpp"
#include "core/in_place_write.hpp"

#include "support/kill_rounds.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace {

using yeru::testing::KillCounts;
using yeru::testing::NoteSaver;

// The workspace's writer before: truncated at open, written, closed, never flushed.
void save_truncating_first(const std::string& path, std::string_view bytes) {
  yeru::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  (void)yeru::write_all(file.get(), bytes);
  (void)file.close();
}

// The share's writer before: written over from the start, cut to length, flushed.
void save_share_before(const std::string& path, std::string_view bytes) {
  yeru::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  (void)yeru::write_all(file.get(), bytes);
  (void)!::ftruncate(file.get(), static_cast<off_t>(bytes.size()));
  (void)::fdatasync(file.get());
  (void)file.close();
}

void save_in_place(const std::string& path, std::string_view bytes) { (void)yeru::write_in_place(std::filesystem::path(path), bytes); }

std::string text_of(char first, std::size_t size) {
  std::string text;
  while (text.size() < size) text += std::string(1, first) + " line " + std::to_string(text.size()) + "\n";
  text.resize(size);
  return text;
}

struct NoteKind {
  const char* name;
  std::size_t old_low, old_high;  // sizes drawn for each round
  std::size_t new_low, new_high;
};

struct Writer {
  const char* name;
  NoteSaver save;
};

KillCounts run_rounds(const std::string& note, const NoteKind& kind, const Writer& writer, int rounds) {
  std::mt19937 random(2024);
  std::uniform_int_distribution<std::size_t> old_size(kind.old_low, kind.old_high);
  std::uniform_int_distribution<std::size_t> new_size(kind.new_low, kind.new_high);
  const auto median = yeru::testing::median_save_time(note, text_of('o', (kind.old_low + kind.old_high) / 2),
                                                      text_of('n', (kind.new_low + kind.new_high) / 2), writer.save);
  std::uniform_int_distribution<long> delay(0, median.count() * 6 / 5);
  KillCounts counts;
  for (int round = 0; round < rounds; ++round) {
    const std::string old_text = text_of('o', old_size(random));
    const std::string new_text = text_of('n', new_size(random));
    counts.add(yeru::testing::kill_round(note, old_text, new_text, writer.save, std::chrono::microseconds(delay(random))));
  }
  std::printf("%-34s %-16s median save %6ld us   %s\n", kind.name, writer.name, static_cast<long>(median.count()),
              counts.text().c_str());
  std::fflush(stdout);
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 300;
  std::string parent = ".";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (option == "--folder") parent = argv[i + 1];
  }
  std::string folder = (std::filesystem::path(parent) / "kill-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string note = folder + "/note.md";

  constexpr std::size_t mib = 1024 * 1024;
  const NoteKind kinds[] = {
      {"1-2 MiB notes", mib, 2 * mib, mib, 2 * mib},
      {"short notes that grow", 200, 2000, 2000, 3000},
      {"short notes that shrink", 2000, 3000, 200, 1999},
  };
  const Writer writers[] = {
      {"truncate-first", &save_truncating_first},
      {"share before", &save_share_before},
      {"in place (now)", &save_in_place},
  };
  std::printf("%d rounds each; outcomes old/new/empty/prefix/mixed\n", rounds);
  for (const auto& kind : kinds) {
    for (const auto& writer : writers) run_rounds(note, kind, writer, rounds);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
