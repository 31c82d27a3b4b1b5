/*
 * Compiles glob patterns into tokens and matches whole texts against them. compile emits one token
 * for each literal, "?" or bracket set and one for each run of stars; matches decodes the text in
 * the same way and walks both, with token_matches deciding single characters. No character acts as
 * a separator, so "*" and "?" match "/" too. Matching does not change the Glob, so threads can
 * share a compiled one.
 */
#include "config/url/glob.hpp"

#include "core/utf8.hpp"

#include <algorithm>

namespace yeru::config {
namespace {

// The code points of the text, repaired first so that every byte belongs to a character.
std::u32string code_points(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::u32string out;
  for (std::size_t i = 0; i < valid.size();) {
    // Dereferenced without a check, which relies on the repair above: in valid UTF-8 each position
    // reached here starts a character.
    const auto next = decode_utf8_at(valid, i);
    out.push_back(next->code_point);
    i += next->length;
  }
  return out;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.m_pattern = std::string(pattern);
  const std::u32string chars = code_points(pattern);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    Token token;
    if (chars[i] == U'*') {
      token.kind = Token::Kind::any_run;
      // Consecutive stars match what one does.
      if (!glob.m_tokens.empty() && glob.m_tokens.back().kind == Token::Kind::any_run) continue;
    } else if (chars[i] == U'?') {
      token.kind = Token::Kind::any_one;
    } else if (chars[i] == U'[') {
      token.kind = Token::Kind::set;
      std::size_t j = i + 1;
      if (j < chars.size() && (chars[j] == U'!' || chars[j] == U'^')) {
        token.negated = true;
        ++j;
      }
      bool closed = false;
      // A "]" in first place is a member of the set, not its end: "[]a]" matches "]" or "a", and
      // "[]" is unclosed.
      for (bool first = true; j < chars.size(); first = false) {
        if (chars[j] == U']' && !first) {
          closed = true;
          break;
        }
        // A dash forms a range only with a character on both sides, so "[a-]" holds "a" and "-".
        // Reversed ends are swapped, so "[z-a]" means the same as "[a-z]".
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          token.ranges.push_back({std::min(chars[j], chars[j + 2]), std::max(chars[j], chars[j + 2])});
          j += 3;
        } else {
          token.ranges.push_back({chars[j], chars[j]});
          ++j;
        }
      }
      if (!closed) return make_error("unclosed character class in pattern \"" + glob.m_pattern + "\"");
      // Leaves i on the closing bracket, which the loop's own increment then steps over.
      i = j;
    } else {
      token.kind = Token::Kind::literal;
      token.literal = chars[i];
    }
    glob.m_tokens.push_back(std::move(token));
  }
  return glob;
}

bool Glob::token_matches(const Token& token, char32_t c) const {
  switch (token.kind) {
    case Token::Kind::literal:
      return token.literal == c;
    case Token::Kind::any_one:
      return true;
    case Token::Kind::set: {
      const bool in_set = std::any_of(token.ranges.begin(), token.ranges.end(),
                                      [c](const Range& r) { return c >= r.first && c <= r.last; });
      return in_set != token.negated;
    }
    // matches handles stars before it calls this function, since a star has no single character to
    // compare.
    case Token::Kind::any_run:
      break;
  }
  return false;
}

bool Glob::matches(std::string_view text) const {
  const std::u32string chars = code_points(text);
  // Greedy matching with one backtrack point: the last star seen resumes one character
  // further on a mismatch. Linear in practice, quadratic at worst, never exponential.
  std::size_t t = 0, p = 0;
  std::size_t star_token = std::u32string::npos, star_text = 0;
  while (t < chars.size()) {
    if (p < m_tokens.size() && m_tokens[p].kind == Token::Kind::any_run) {
      // The star first takes nothing; this position is kept so that it can take more later.
      star_token = p++;
      star_text = t;
    } else if (p < m_tokens.size() && token_matches(m_tokens[p], chars[t])) {
      ++p;
      ++t;
    } else if (star_token != std::u32string::npos) {
      // "*ab" against "aab": the star takes nothing, "a" matches, then "b" meets the second "a".
      // The star now takes one character, matching resumes at the second "a", and "ab" fits.
      p = star_token + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < m_tokens.size() && m_tokens[p].kind == Token::Kind::any_run) ++p;
  // The text is used up, so any token left other than a star means that the pattern wanted more
  // characters.
  return p == m_tokens.size();
}

}  // namespace yeru::config
