// The text search on a generated workspace of notes, for comparison with ripgrep walking
// the notes folder (bench/text_search_vs_rg.sh times both in alternating rounds).
//   text_search_bench generate DIR [NOTES]   writes the notes below DIR/notes and their
//                                            relative paths to DIR/paths.txt
//   text_search_bench search DIR PATTERN [--total]
//                                            searches every note of DIR/paths.txt with the
//                                            default worker count and writes what the
//                                            command answers (its JSON), or only the total
//   text_search_bench read DIR               only reads every note as the search does (open,
//                                            status, read, close; as many threads): the part
//                                            of a search that no matching can take away

#include "workspace/search/text_search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace yeru::workspace;
namespace fs = std::filesystem;

// Some words stand in the list twice, as "project" and "Project", so the notes hold both spellings
// for a pattern to meet.
const std::vector<std::string>& english_words() {
  static const std::vector<std::string> words = {
      "the", "note", "meeting", "project", "deadline", "review", "idea", "draft", "plan", "task", "today",
      "tomorrow", "budget", "design", "release", "customer", "feedback", "question", "answer", "summary",
      "reading", "book", "chapter", "quote", "garden", "recipe", "travel", "train", "weekend", "family",
      "health", "exercise", "sleep", "coffee", "music", "language", "learning", "code", "bug", "test",
      "server", "client", "protocol", "latency", "memory", "thread", "kernel", "file", "folder", "search",
      "and", "of", "to", "in", "is", "for", "with", "on", "that", "this", "we", "should", "could", "maybe",
      "Project", "Review", "Meeting", "Deadline", "important", "later", "follow", "up", "check", "call",
  };
  return words;
}

// Entries overlap on purpose of matching: "会议记录" contains both "会议" and "记录", so a search for
// either short word also hits inside the long one.
const std::vector<std::string>& cjk_words() {
  static const std::vector<std::string> words = {"笔记", "会议记录", "项目", "计划", "今天", "明天", "工作",
                                                 "学习", "读书", "想法", "问题", "总结", "会议", "记录"};
  return words;
}

// Each random choice draws from the caller's generator, so a note depends on the draws made for
// the notes before it. Adding, dropping or reordering a draw changes the rest of the workspace.
std::string make_note(std::mt19937& random, int index) {
  std::uniform_int_distribution<int> paragraphs(3, 20);
  std::uniform_int_distribution<int> sentence_words(8, 40);
  // Both bounds are inclusive, hence size() - 1; an empty word list would wrap around here.
  std::uniform_int_distribution<std::size_t> english(0, english_words().size() - 1);
  std::uniform_int_distribution<std::size_t> cjk(0, cjk_words().size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  // Drawn once per note: about a quarter of the notes mix the two word lists, the others stay
  // purely English.
  const bool has_cjk = percent(random) < 25;
  std::string text = "# Note " + std::to_string(index) + "\n\n";
  // The remainders keep both numbers at two digits and the date valid: months 10 to 12, days 10 to
  // 28. Note 40 gets 2024-11-12.
  text += "created: 2024-" + std::to_string(10 + index % 3) + "-" + std::to_string(10 + index % 19) + "\n\n";
  const int count = paragraphs(random);
  for (int p = 0; p < count; ++p) {
    if (percent(random) < 30) text += "- ";
    const int words = sentence_words(random);
    for (int w = 0; w < words; ++w) {
      if (w > 0 && !has_cjk) text += ' ';
      // The && binds tighter than the ?:, so an English note takes no percent draw here. In a
      // mixed note about 60 of 100 words are CJK, and with no space put before them, words often
      // run together.
      text += has_cjk && percent(random) < 60 ? cjk_words()[cjk(random)] : english_words()[english(random)];
      if (has_cjk && percent(random) < 40) text += ' ';
    }
    // The range matches the default number of notes; in a smaller workspace a link may name a note
    // that was not generated.
    if (percent(random) < 20) text += " [[Note " + std::to_string(random() % 20000) + "]]";
    // With p at most 19 this yields months 01 to 09 and days 10 to 19: p = 12 gives 2025-04-12.
    if (percent(random) < 10) text += " due 2025-0" + std::to_string(1 + p % 9) + "-1" + std::to_string(p % 10);
    text += ".\n\n";
  }
  return text;
}

int generate(const fs::path& dir, int notes) {
  // The fixed seed makes repeated runs of one build write the same notes, so timings stay
  // comparable.
  std::mt19937 random(20240517);
  fs::create_directories(dir);
  std::ofstream list(dir / "paths.txt");
  std::uintmax_t bytes = 0;
  for (int i = 0; i < notes; ++i) {
    // As 20 divides 200, a topic number belongs to a single area: note 4321 goes to
    // area-1/topic-121.
    const std::string relative = "area-" + std::to_string(i % 20) + "/topic-" + std::to_string(i % 200) + "/note-" +
                                 std::to_string(i) + ".md";
    fs::create_directories((dir / "notes" / relative).parent_path());
    const std::string text = make_note(random, i);
    std::ofstream(dir / "notes" / relative, std::ios::binary) << text;
    bytes += text.size();
    list << relative << '\n';
  }
  std::printf("%d notes, %ju bytes\n", notes, bytes);
  return 0;
}

std::vector<std::string> read_paths(const fs::path& dir) {
  // The list is read whole and split: the command gets its paths parsed already.
  std::ifstream list(dir / "paths.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  for (std::size_t at = 0; at < text.size();) {
    // A last line without a newline still counts: find returns npos, min cuts it to the text's
    // size, and the next start lies past the end, which ends the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    paths.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return paths;
}

// Workers take indexes from one shared counter, so each path goes to exactly one thread and a slow
// file holds up only its own.
int read_only(const fs::path& dir) {
  const std::vector<std::string> paths = read_paths(dir);
  // The descriptor serves only as the base for openat, which then resolves just the relative part
  // of each path.
  const int root = ::open((dir / "notes").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < default_search_workers(); ++i) {
    workers.emplace_back([&] {
      // One buffer per worker, reused for its files. A single read fills it, so at most 1 MiB of a
      // file is counted.
      std::string buffer(1 << 20, '\0');
      for (std::size_t index; (index = next.fetch_add(1)) < paths.size();) {
        // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from
        // becoming the controlling one.
        const int file = ::openat(root, paths[index].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat status {};
        if (file < 0 || ::fstat(file, &status) != 0) continue;
        const ssize_t got = ::read(file, buffer.data(), buffer.size());
        // A failed read returns -1, which the unsigned cast would turn into a huge count.
        if (got > 0) bytes += static_cast<std::uint64_t>(got);
        ::close(file);
      }
    });
  }
  // The threads use this function's locals by reference, so they must end before it returns and
  // before the total is read.
  for (auto& worker : workers) worker.join();
  std::printf("%ju bytes\n", static_cast<std::uintmax_t>(bytes.load()));
  return 0;
}

int search(const fs::path& dir, const std::string& pattern, bool total_only) {
  TextSearchRequest request{(dir / "notes").string(), read_paths(dir), pattern, default_max_matches_per_file};
  const auto result = search_workspace_text(request, default_search_workers());
  if (!result) {
    // Errors go to stderr, leaving stdout to the answer alone.
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  if (!total_only) {
    const std::string answer = text_scan_result_json_text(*result);
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  std::uint64_t total = 0;
  for (const auto& hit : result->files) total += hit.count;
  std::printf("%ju\n", total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: text_search_bench generate DIR [NOTES] | search DIR PATTERN [--total] | read DIR\n";
  if (argc == 3 && std::string(argv[1]) == "read") return read_only(argv[2]);
  if (argc >= 3 && std::string(argv[1]) == "generate") return generate(argv[2], argc > 3 ? std::atoi(argv[3]) : 20000);
  // The argument count is tested first, so argv[4] is read only when present. Any other fifth
  // argument ends at the usage text and exit status 2.
  const bool total_only = argc == 5 && std::string(argv[4]) == "--total";
  if ((argc == 4 || total_only) && std::string(argv[1]) == "search") return search(argv[2], argv[3], total_only);
  std::fputs(usage.c_str(), stderr);
  return 2;
}
