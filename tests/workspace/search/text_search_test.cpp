#include "workspace/search/text_search.hpp"

#include "workspace/search/text_search_command.hpp"
#include "workspace/search/text_search_pattern.hpp"

#include "support/command_harness.hpp"
#include "support/temp_folder.hpp"

#include <re2/re2.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace yeru::workspace {
namespace {

using yeru::testing::TempFolder;

TEST(TextSearch, CountingFollowsLeftmostFirstNonOverlappingMatches) {
  struct Case {
    std::string pattern;
    std::string text;
    std::uint32_t max;
    std::uint32_t count;
  };
  for (const Case& c : {
           Case{"x*", "ab", 100, 3},                 // empty matches before, between, after
           Case{"a*", "aab", 100, 2},                // "aa", then the end; not right after "aa"
           Case{"x*", "", 100, 1},                   // the empty text has one empty match
           Case{"x*", "ax", 100, 2},                 // empty at 0, then "x"
           Case{"x*", "é中", 100, 3},               // one character at a time, never mid-character
           Case{"aa", "aaaaa", 100, 2},              // non-overlapping
           Case{"a|ab", "ab ab", 100, 2},            // leftmost-first, not longest
           Case{"(?i)note|draft", "Note NOTE draft", 100, 3},
           Case{"笔记", "笔记 and 笔记本", 100, 2},  // CJK literal
           Case{"[0-9]+", "12 345 6", 100, 3},       // character class
           Case{"^a", "a\na", 100, 1},               // "^" is the start of the whole text
           Case{"(?m)^a", "a\na", 100, 2},           // unless the pattern says otherwise
           Case{"a.b", "a\nb", 100, 0},              // "." does not match a line feed
           Case{"(?s)a.b", "a\nb", 100, 1},          //
           Case{"\\bcat\\b", "cat concat cat.", 100, 2},
           Case{"e", "eeeeeeeeee", 3, 3},            // the per-file cap
           Case{"e", "eeeeeeeeee", 0, 0},            // a cap of 0 counts nothing
           Case{"x*", "abc", 2, 2},                  //
           Case{"\\x{FEFF}", "\xEF\xBB\xBFtext", 100, 1},  // a byte-order mark is text
       }) {
    const RE2 pattern(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern;
    EXPECT_EQ(count_matches(pattern, c.text, c.max), c.count) << c.pattern << " on " << c.text;
    const auto search_pattern = SearchPattern::compile(c.pattern);
    ASSERT_TRUE(search_pattern) << c.pattern;
    EXPECT_EQ(search_pattern->count(c.text, c.max), c.count) << c.pattern << " on " << c.text;
  }
}

TEST(TextSearch, PatternsThatCanMatchEmpty) {
  struct Case {
    std::string pattern;
    bool empty;
  };
  for (const Case& c : {
           Case{"x*", true}, Case{"", true}, Case{"^", true}, Case{"$", true}, Case{"\\b", true},
           Case{"(?m)^", true}, Case{"\\B", true}, Case{"a|", true}, Case{"(?:a|b)?", true},
           Case{"a", false}, Case{"a+", false}, Case{"^a", false}, Case{"\\ba\\b", false}, Case{"[a-z]+", false},
           Case{"(?i)note|draft", false}, Case{"笔记", false}, Case{"\\Qa)b", false},
       }) {
    const RE2 pattern(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern;
    EXPECT_EQ(can_match_empty(pattern), c.empty) << c.pattern;
  }
}

// The one-pass search for patterns that never match empty counts what the plain loop counts,
// on texts where matches lie close together, far apart, and both.
TEST(TextSearch, TheAnchoredSearchCountsWhatThePlainSearchCounts) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += (i % 17 == 0) ? "Note 2024-05-17 draft, 笔记。\n" : "abc def ghi jkl ";
    if (i % 250 == 0) text += std::string(600, ' ') + "\n";
  }
  for (const std::string source : {"[a-z]+", "note|draft", "(?i)NOTE", "[0-9]{4}-[0-9]{2}", "笔记", "\\bd\\w+",
                                   "(?m)^Note", "\\n", "\\Qdef\\E", "\\Qghi", "e\\s", "(?s)j.{3}"}) {
    const RE2 plain(source);
    const auto search_pattern = SearchPattern::compile(source);
    ASSERT_TRUE(plain.ok() && search_pattern) << source;
    ASSERT_FALSE(can_match_empty(plain)) << source;
    for (const std::uint32_t max : {0u, 5u, 100000u}) {
      EXPECT_EQ(search_pattern->count(text, max), count_matches(plain, text, max)) << source << " max " << max;
    }
  }
}

// Patterns without special characters are counted by a byte search: it counts what the
// engine counts, overlapping occurrences and characters of several bytes included.
TEST(TextSearch, PlainStringsCountWhatTheEngineCounts) {
  struct Case {
    std::string pattern;
    std::string text;
    std::uint32_t max;
    std::uint32_t count;
  };
  for (const Case& c : {
           Case{"aa", "aaaaa", 100, 2},                     // non-overlapping, from the left
           Case{"note", "note notebook Note", 100, 2},      // case-sensitive
           Case{"笔记", "笔记本 笔记 记笔记", 100, 3},        // CJK
           Case{"é", "e\xCC\x81 é", 100, 1},               // a precomposed é is not e + accent
           Case{"due 2025", "due 2025 due  2025", 100, 1},  // spaces are plain characters
           Case{"a#b", "a#b", 100, 1},                      // "#" too
           Case{"x", "xxxxxxxxxx", 4, 4},                   // the per-file cap
           Case{"x", "xxx", 0, 0},                          //
           Case{"missing", "", 100, 0},                     //
           Case{std::string("a\0b", 3), std::string("a\0ba\0b", 6), 100, 2},  // NUL is a character
       }) {
    const auto pattern = SearchPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->count(c.text, c.max), c.count) << c.pattern << " on " << c.text;
    EXPECT_EQ(pattern->count(c.text, c.max), count_matches(RE2(c.pattern), c.text, c.max)) << c.pattern;
  }
}

TEST(TextSearch, RefusedPaths) {
  struct Case {
    std::string_view path;
    bool refused;
  };
  for (const Case& c : {
           Case{"", true},                   // empty
           Case{"/etc/passwd", true},        // absolute
           Case{"\\notes\\a.md", true},      //
           Case{"C:/notes/a.md", true},      // a drive letter
           Case{"a:b.md", true},             // ":" anywhere, also on Linux
           Case{"../a.md", true},            // ".." anywhere
           Case{"notes/../../a.md", true},   //
           Case{"notes\\..\\a.md", true},    // "\" separates here too
           Case{"./a.md", true},             // "." first
           Case{".\\a.md", true},            //
           Case{"notes/./a.md", false},      // "." later is dropped
           Case{".hidden/a.md", false},      // a dot name is a plain name
           Case{"notes//a.md", false},       // empty components are dropped
           Case{"a.md", false},              //
           Case{"..md", false},              // a name that starts with dots
       }) {
    EXPECT_EQ(is_refused_search_path(c.path), c.refused) << c.path;
  }
}

TEST(TextSearch, CompileErrorsAreTheEnginesMessages) {
  struct Case {
    std::string source;
    std::string error;
  };
  for (const Case& c : {
           Case{"(?=a)b", "invalid perl operator: (?="},   // look-ahead
           Case{"(?<=a)b", "invalid perl operator: (?<"},  // look-behind
           Case{"(a)\\1", "invalid escape sequence: \\1"}, // back-reference
           Case{"a(", "missing ): a("},                    //
           Case{"\\p{L}{1000}", "pattern too large - compile failed"},
       }) {
    const auto result = search_workspace_text({"/nonexistent", {"a.md"}, c.source, 100}, 2);
    ASSERT_FALSE(result) << c.source;
    EXPECT_EQ(result.error(), c.error);
  }
  const auto empty = search_workspace_text({"/nonexistent", {}, "ok", 100}, 2);
  ASSERT_TRUE(empty);
  EXPECT_EQ(text_scan_result_json(*empty).dump(), R"({"files":[],"scanned":0,"skipped":0})");
}

class TextSearchFolder : public ::testing::Test {
 protected:
  TextSearchFolder() {
    root.make_dir("notes");
    root.make_dir(".hidden");
    root.write("a.md", "note note note");
    root.write("B.md", "note");
    root.write("a.md.txt", "note");
    root.write("notes/ten.md", "note note note note note note note note note note");
    root.write("notes/none.md", "nothing here");
    root.write(".hidden/a.md", "note");
    root.write("gbk.md", "\xC4\xE3\xBA\xC3 note");           // not UTF-8
    root.write("utf16.md", std::string("\xFF\xFEn\0o\0t\0e\0", 10));
    root.write("bom.md", "\xEF\xBB\xBFnote");                // a mark stays as text
    root.write("back\\slash.md", "note");                    // "\" is part of a name here
    mkfifo((root / "fifo.md").c_str(), 0600);                       // must not block
  }
  TempFolder root;
};

TEST_F(TextSearchFolder, AnswersSortedHitsAndCountsEveryPathOnce) {
  const std::vector<std::string> paths = {
      "a.md", "B.md", "a.md.txt", "notes/ten.md", "notes/none.md", "notes/./ten.md", ".hidden/a.md",
      "a.md",                                        // sent twice: searched twice, listed once
      "gbk.md", "utf16.md", "fifo.md", "notes",      // not UTF-8, not a regular file
      "missing.md", "../a.md", "/a.md", "c:a.md",    // unreadable or refused
      "bom.md", "back\\slash.md",
  };
  const auto result = search_workspace_text({root.text(), paths, "note", 100000}, 4);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(text_scan_result_json(*result).dump(),
            R"({"files":[{"path":".hidden/a.md","count":1},{"path":"B.md","count":1},{"path":"a.md","count":3},)"
            R"({"path":"a.md.txt","count":1},{"path":"back\\slash.md","count":1},{"path":"bom.md","count":1},)"
            R"({"path":"notes/./ten.md","count":10},{"path":"notes/ten.md","count":10}],"scanned":10,"skipped":8})");
}

// A note may be a link to an endless file of /proc (it reports no size), or larger than a
// worker holds: both are skipped as unreadable, the rest searched.
TEST_F(TextSearchFolder, EndlessAndOversizedNotesAreSkipped) {
  ASSERT_EQ(::symlink("/proc/self/pagemap", (root / "endless.md").c_str()), 0);
  // Sparse: reported, never written.
  ASSERT_EQ(::truncate(root.write("oversized.md", "").c_str(), static_cast<off_t>(search_file_cap) + 1), 0);
  const auto result = search_workspace_text({root.text(), {"endless.md", "oversized.md", "a.md"}, "note", 100}, 2);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(text_scan_result_json(*result).dump(), R"({"files":[{"path":"a.md","count":3}],"scanned":1,"skipped":2})");
}

TEST_F(TextSearchFolder, TheCapLimitsCountsButNotScanning) {
  const std::vector<std::string> paths = {"a.md", "notes/ten.md", "notes/none.md"};
  const auto capped = search_workspace_text({root.text(), paths, "note", 3}, 2);
  ASSERT_TRUE(capped);
  EXPECT_EQ(text_scan_result_json(*capped).dump(),
            R"({"files":[{"path":"a.md","count":3},{"path":"notes/ten.md","count":3}],"scanned":3,"skipped":0})");
  const auto none = search_workspace_text({root.text(), paths, "note", 0}, 2);
  ASSERT_TRUE(none);
  EXPECT_EQ(text_scan_result_json(*none).dump(), R"({"files":[],"scanned":3,"skipped":0})");
}

// The command answers JSON text written directly; it is what the JSON value serialises to,
// whatever the paths hold.
TEST_F(TextSearchFolder, TheAnswersTextIsTheSerialisedValue) {
  const auto result = search_workspace_text({root.text(), {"a.md", "B.md", "back\\slash.md", "gbk.md"}, "note", 100}, 2);
  ASSERT_TRUE(result);
  TextScanResult tricky = *result;
  tricky.files.push_back({"quote\".md", 1});
  tricky.files.push_back({"tab\tnew\nline\x01.md", 2});
  tricky.files.push_back({"中文/笔记.md", 4000000000u});
  for (const auto& value : {*result, tricky, TextScanResult{}}) {
    EXPECT_EQ(text_scan_result_json_text(value), text_scan_result_json(value).dump());
  }
}

TEST(TextSearch, OneWorkerAndEightWorkersGiveTheSameAnswer) {
  TempFolder root;
  std::vector<std::string> paths;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "n" + std::to_string(i % 7) + "/" + std::to_string(i) + ".md";
    root.make_dir("n" + std::to_string(i % 7));
    std::string text;
    for (int line = 0; line < i % 13; ++line) text += "line " + std::to_string(line) + " of note " + name + "\n";
    root.write(name, text);
    paths.push_back(name);
    if (i % 50 == 0) paths.push_back("../refused-" + std::to_string(i));
  }
  for (const std::string source : {"note", "(?i)LINE \\d+", "x*", "[a-z]+"}) {
    const auto one = search_workspace_text({root.text(), paths, source, 100000}, 1);
    const auto eight = search_workspace_text({root.text(), paths, source, 100000}, 8);
    ASSERT_TRUE(one && eight);
    EXPECT_EQ(text_scan_result_json(*one), text_scan_result_json(*eight)) << source;
    EXPECT_EQ(one->scanned, 400u);
    EXPECT_EQ(one->skipped, 8u);
  }
  EXPECT_GE(default_search_workers(), 1u);
  EXPECT_LE(default_search_workers(), 8u);
}

TEST(TextSearch, WorkersFollowTheCpusTheProcessMayRunOn) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  for (std::size_t pinned = 1; pinned <= std::min<std::size_t>(3, cpus.size()); ++pinned) {
    // A thread of its own, so the test's own affinity stays as it was.
    unsigned workers = 0;
    std::thread probe([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < pinned; ++i) CPU_SET(cpus[i], &set);
      if (::sched_setaffinity(0, sizeof set, &set) == 0) workers = default_search_workers();
    });
    probe.join();
    EXPECT_EQ(workers, pinned);
  }
}

TEST(TextSearchCommand, ReadsItsArgumentsAndAnswersFromTheBlockingPool) {
  TempFolder root;
  root.write("a.md", "alpha beta alpha");
  yeru::testing::CommandHarness harness;
  auto run = [&](Json args) { return harness.call(&scan_workspace_text_command, "scan_workspace_text", std::move(args)); };
  EXPECT_EQ(run(Json{{"root", root.text()}, {"paths", {"a.md"}}, {"source", "alpha"}}),
            R"(ok {"files":[{"path":"a.md","count":2}],"scanned":1,"skipped":0})");
  EXPECT_EQ(run(Json{{"root", root.text()}, {"paths", {"a.md"}}, {"source", "alpha"}, {"maxPerFile", nullptr}}),
            R"(ok {"files":[{"path":"a.md","count":2}],"scanned":1,"skipped":0})");
  EXPECT_EQ(run(Json{{"root", root.text()}, {"paths", {"a.md"}}, {"source", "alpha"}, {"maxPerFile", 1}}),
            R"(ok {"files":[{"path":"a.md","count":1}],"scanned":1,"skipped":0})");
  EXPECT_EQ(run(Json{{"root", root.text()}, {"paths", {"a.md"}}, {"source", "(?!x)"}}),
            "err invalid perl operator: (?!");
  EXPECT_EQ(run(Json{{"root", root.text()}, {"paths", "a.md"}, {"source", "alpha"}}),
            "err invalid argument `paths` for command `scan_workspace_text`: invalid type: string \"a.md\", expected a sequence");
  EXPECT_EQ(run(Json{{"root", root.text()}, {"paths", {"a.md"}}}),
            "err invalid argument `source` for command `scan_workspace_text`: missing required key");
}

}  // namespace
}  // namespace yeru::workspace
