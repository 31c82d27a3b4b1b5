#include "workspace/search/text_search_pattern.hpp"

#include <re2/re2.h>

#include <string.h>

#include <array>
#include <optional>
#include <utility>

namespace yeru::workspace {

namespace {

// RE2 sizes the compiled program from max_mem; at this value the program may take about
// 10 MiB, which is where a pattern counts as too large.
constexpr std::int64_t compiled_program_limit = 10485760;

// Matches further apart than this are found faster by the unanchored search, which skips
// ahead to a literal prefix with memchr; closer ones by the one-pass anchored search.
constexpr std::size_t close_match_distance = 64;

RE2::Options search_options() {
  RE2::Options options;  // UTF-8, Perl syntax, leftmost-first, case-sensitive
  options.set_log_errors(false);
  options.set_max_mem(compiled_program_limit);
  return options;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The next character boundary after `at` (one past the end of the text at the end).
std::size_t next_boundary(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size() && is_continuation_byte(text[at])) ++at;
  return at;
}

// Whether every match starts with the same literal byte: the unanchored search then skips
// to it with memchr, which is what makes it the faster one for matches far apart. The range
// of possible matches starts with one byte exactly when there is such a prefix (the range is
// looked at over more than one byte: where it is cut short, its upper end's last byte is
// raised by one).
bool has_literal_prefix(const RE2& pattern) {
  constexpr int range_length = 8;
  std::string least, most;
  if (!pattern.PossibleMatchRange(&least, &most, range_length)) return false;
  return !least.empty() && !most.empty() && least.front() == most.front();
}

// A pattern without any of the engine's special characters matches its own bytes and
// nothing else. In valid UTF-8 text a valid UTF-8 literal can only be found at character
// boundaries, so a byte search finds exactly the engine's matches.
bool is_literal(const std::string& source) {
  return !source.empty() && source.find_first_of("\\^$.|?*+()[]{}") == std::string::npos;
}

std::unique_ptr<RE2> compile_prefixed(const std::string& source) {
  // "\C" matches single bytes, which a lazy "." (whole characters) cannot step over alike.
  if (source.find("\\C") != std::string::npos) return nullptr;
  // A pattern that ends inside "\Q" would quote the closing parenthesis: end the quote.
  for (const std::string& body : {source, source + "\\E"}) {
    auto prefixed = std::make_unique<RE2>("(?s:.*?)(?:" + body + ")", search_options());
    if (prefixed->ok()) return prefixed;
  }
  return nullptr;
}

}  // namespace

std::uint32_t count_matches(const RE2& pattern, std::string_view text, std::uint32_t max) {
  std::uint32_t count = 0;
  if (max == 0) return count;
  std::optional<std::size_t> last_end;
  std::size_t start = 0;
  re2::StringPiece match;
  while (start <= text.size()) {
    if (!pattern.Match(text, start, text.size(), RE2::UNANCHORED, &match, 1)) break;
    const auto begin = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t end = begin + match.size();
    if (match.empty()) {
      start = next_boundary(text, end);
      if (last_end == end) continue;  // touches the previous match: not a match of its own
    } else {
      start = end;
    }
    last_end = end;
    if (++count >= max) break;
  }
  return count;
}

bool can_match_empty(const RE2& pattern) {
  // Every empty-width test of the engine looks only at the neighbouring characters: text
  // start or end, a line feed, an ASCII word character, anything else.
  constexpr std::array<std::string_view, 4> neighbours = {"", "\n", "a", " "};
  for (const auto before : neighbours) {
    for (const auto after : neighbours) {
      const std::string text = std::string(before) + std::string(after);
      if (pattern.Match(text, before.size(), before.size(), RE2::ANCHOR_BOTH, nullptr, 0)) return true;
    }
  }
  return false;
}

Result<SearchPattern> SearchPattern::compile(const std::string& source) {
  auto pattern = std::make_unique<RE2>(source, search_options());
  if (!pattern->ok()) return Error{pattern->error()};
  auto prefixed = can_match_empty(*pattern) ? nullptr : compile_prefixed(source);
  const bool skips_ahead = has_literal_prefix(*pattern);
  SearchPattern compiled(std::move(pattern), std::move(prefixed), skips_ahead);
  if (is_literal(source)) compiled.m_literal = source;
  return compiled;
}

SearchPattern::SearchPattern(std::unique_ptr<RE2> pattern, std::unique_ptr<RE2> prefixed, bool skips_ahead)
    : m_pattern(std::move(pattern)), m_prefixed(std::move(prefixed)), m_skips_ahead(skips_ahead) {}
SearchPattern::SearchPattern(SearchPattern&&) noexcept = default;
SearchPattern& SearchPattern::operator=(SearchPattern&&) noexcept = default;
SearchPattern::~SearchPattern() = default;

std::uint32_t SearchPattern::count(std::string_view text, std::uint32_t max) const {
  if (!m_literal.empty()) return count_literal(text, max);
  if (!m_prefixed) return count_matches(*m_pattern, text, max);
  return count_nonempty(text, max);
}

// Successive non-overlapping occurrences, each search starting where the last one ended:
// glibc's memmem skips through text faster than the engine's automaton.
std::uint32_t SearchPattern::count_literal(std::string_view text, std::uint32_t max) const {
  std::uint32_t count = 0;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (count < max) {
    const void* found = ::memmem(at, static_cast<std::size_t>(end - at), m_literal.data(), m_literal.size());
    if (found == nullptr) break;
    at = static_cast<const char*>(found) + m_literal.size();
    ++count;
  }
  return count;
}

// Every match is non-empty, so each search starts where the previous match ended and only
// the end of a match is needed; the two searches find the same leftmost-first match. Without
// a literal prefix to skip to, the unanchored search gains nothing from distance and costs a
// second, backward pass: the one-pass search is taken throughout.
std::uint32_t SearchPattern::count_nonempty(std::string_view text, std::uint32_t max) const {
  std::uint32_t count = 0;
  std::size_t start = 0;
  bool close = !m_skips_ahead;
  re2::StringPiece match;
  while (count < max && start < text.size()) {
    const bool found = close ? m_prefixed->Match(text, start, text.size(), RE2::ANCHOR_START, &match, 1)
                             : m_pattern->Match(text, start, text.size(), RE2::UNANCHORED, &match, 1);
    if (!found) break;
    const auto end = static_cast<std::size_t>(match.data() - text.data()) + match.size();
    close = !m_skips_ahead || end - start < close_match_distance;
    start = end;
    ++count;
  }
  return count;
}

}  // namespace yeru::workspace
