#pragma once
// Whole-string glob patterns: "*" matches any run of characters (the empty run, "/" and ":"
// included), "?" exactly one character, and a bracket expression one character of a set
// ("[abc]", "[a-z]", negated with "[!...]" or "[^...]"; a "]" right after the opening bracket
// is a member). Case-sensitive, with no special rule for path separators or leading dots.
// Characters are UTF-8 code points.

#include "core/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace yeru::config {

class Glob {
 public:
  // Fails on an unclosed bracket expression.
  static Result<Glob> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return m_pattern; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind { literal, any_one, any_run, set } kind;
    char32_t literal = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };

  bool token_matches(const Token& token, char32_t c) const;

  std::string m_pattern;
  std::vector<Token> m_tokens;
};

}  // namespace yeru::config
