#pragma once
// The search's compiled regular expression (RE2, UTF-8, Perl syntax with inline flags,
// leftmost-first, "^" and "$" at the ends of the whole text, "." not matching "\n") and the
// match counting over one text.

#include "core/result.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace yeru::workspace {

// Successive non-overlapping leftmost-first matches from the start of the text: an empty
// match counts unless it starts where the previous match ended, and the search goes on one
// character after an empty match. Stops at `max` (0 counts nothing).
std::uint32_t count_matches(const re2::RE2& pattern, std::string_view text, std::uint32_t max);

// Whether the pattern can match the empty string anywhere, given what may stand before and
// after (text ends, line feeds, word and other characters decide every empty-width test).
bool can_match_empty(const re2::RE2& pattern);

class SearchPattern {
 public:
  // The error is the engine's own message, e.g. "invalid perl operator: (?=".
  static Result<SearchPattern> compile(const std::string& source);
  SearchPattern(SearchPattern&&) noexcept;
  SearchPattern& operator=(SearchPattern&&) noexcept;
  ~SearchPattern();

  // The same count as count_matches(); faster where matches lie close together.
  std::uint32_t count(std::string_view text, std::uint32_t max) const;

 private:
  SearchPattern(std::unique_ptr<re2::RE2> pattern, std::unique_ptr<re2::RE2> prefixed, bool skips_ahead);
  std::uint32_t count_nonempty(std::string_view text, std::uint32_t max) const;
  std::uint32_t count_literal(std::string_view text, std::uint32_t max) const;

  std::unique_ptr<re2::RE2> m_pattern;
  // The pattern behind a lazy "(?s:.*?)", searched anchored from a position: the match end
  // in one forward pass, where an unanchored search makes a second, backward pass for the
  // start. Only for patterns that never match empty (where the start is never needed).
  std::unique_ptr<re2::RE2> m_prefixed;
  // Every match starts with the same literal bytes, which the unanchored search skips to.
  bool m_skips_ahead = false;
  // The pattern itself when it is a plain string (no special characters): counted by a
  // byte search; empty otherwise.
  std::string m_literal;
};

}  // namespace yeru::workspace
