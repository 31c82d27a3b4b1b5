/*
 * Compiles a URL allow-list pattern into eight components and tests parsed URLs against them.
 * Parsing cuts the pattern string into pieces, fills in defaults and turns each piece into a list
 * of literal runs and "*" markers, failing on the first piece with unsupported syntax. Testing
 * then compares each list with the matching part of a WebUrl, and all eight must match. Scheme and
 * host are lower-cased while parsing; the other pieces keep their case.
 */
#include "config/url/url_pattern.hpp"

#include "core/ascii.hpp"

#include <algorithm>

namespace yeru::config {
namespace {

// Decides whether ":" opens a named group: ":id" does, ":8" stays literal. The cast matters where
// char is signed, since bytes of non-ASCII characters would otherwise compare as negative.
bool is_identifier_start(char c) {
  return is_ascii_alpha(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

Result<UrlPattern::Component> UrlPattern::component(std::string_view text, std::string_view name) {
  Component out;
  std::string literal;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool named_group = c == ':' && i + 1 < text.size() && is_identifier_start(text[i + 1]);
    if (named_group || c == '(' || c == ')' || c == '{' || c == '}' || c == '+' || c == '\\' || c == '?') {
      return make_error("unsupported URL pattern syntax in the " + std::string(name) + " \"" + std::string(text) +
                        "\"");
    }
    if (c == '*') {
      // A "*" in the text always ends the literal run, so a part equal to "*" can only be a
      // wildcard.
      if (!literal.empty()) out.parts.push_back(std::move(literal));
      literal.clear();
      // Adjacent wildcards collapse into one: "a**b" gives {"a", "*", "b"}.
      if (out.parts.empty() || out.parts.back() != "*") out.parts.emplace_back("*");
    } else {
      literal.push_back(c);
    }
  }
  if (!literal.empty()) out.parts.push_back(std::move(literal));
  return out;
}

bool UrlPattern::Component::matches(std::string_view text) const {
  // Literal runs anchored at both ends, wildcards between them taking what is left; the
  // leftmost placement of each middle run is the right one for "*"-only patterns.
  if (parts.empty()) return text.empty();
  std::size_t first = 0, last = parts.size();
  if (parts.front() != "*") {
    if (text.substr(0, parts.front().size()) != parts.front()) return false;
    text.remove_prefix(parts.front().size());
    first = 1;
  }
  // With a single literal part, first already equals last here, so that part isn't matched a
  // second time as the tail.
  if (last > first && parts.back() != "*") {
    const auto& tail = parts.back();
    // The prefix is already gone, so head and tail can't share characters: "ab*ba" refuses "aba",
    // where only "a" is left for "ba". The size check also keeps the subtraction from wrapping.
    if (text.size() < tail.size() || text.substr(text.size() - tail.size()) != tail) return false;
    text.remove_suffix(tail.size());
    --last;
  }
  bool wildcard_seen = false;
  for (std::size_t i = first; i < last; ++i) {
    if (parts[i] == "*") {
      wildcard_seen = true;
      continue;
    }
    const auto at = text.find(parts[i]);
    if (at == std::string_view::npos) return false;
    text.remove_prefix(at + parts[i].size());
  }
  // Without a wildcard the whole text must be used up; with one, the last wildcard absorbs
  // whatever remains.
  return wildcard_seen || text.empty();
}

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  const auto scheme_end = pattern.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return make_error("URL pattern \"" + std::string(pattern) + "\" names no scheme and authority");
  }
  const std::string protocol = ascii_lowercase(pattern.substr(0, scheme_end));
  std::string_view rest = pattern.substr(scheme_end + 3);

  const auto authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority.size());
  // A bracketed IPv6 host contains colons, which the split at the first ":" below would take for
  // the port separator.
  if (authority.find('@') != std::string_view::npos || authority.find('[') != std::string_view::npos) {
    return make_error("unsupported URL pattern authority \"" + std::string(authority) + "\"");
  }
  const auto colon = authority.find(':');
  const std::string hostname = ascii_lowercase(authority.substr(0, colon));
  std::string port = colon == std::string_view::npos ? std::string() : std::string(authority.substr(colon + 1));
  // A parsed URL drops its scheme's default port, so port_text() is empty for it and a literal
  // "443" under https would never match.
  if ((protocol == "https" && port == "443") || (protocol == "http" && port == "80")) port.clear();

  const auto search_start = rest.find('?');
  const auto hash_start = rest.find('#');
  // After a wildcard "?" is the standard's "optional" modifier, not the start of the search.
  if (search_start != std::string_view::npos && search_start > 0 && rest[search_start - 1] == '*') {
    return make_error("unsupported URL pattern syntax \"*?\" in \"" + std::string(pattern) + "\"");
  }
  // npos is the largest size_t, so min() picks whichever delimiter exists, or the whole rest. For
  // "/a?x#y" the path is "/a", the search "x" and the hash "y".
  std::string_view pathname = rest.substr(0, std::min(search_start, hash_start));
  std::string_view search, hash;
  if (search_start != std::string_view::npos && search_start < hash_start) {
    search = rest.substr(search_start + 1, hash_start == std::string_view::npos ? std::string_view::npos
                                                                                 : hash_start - search_start - 1);
  }
  if (hash_start != std::string_view::npos) hash = rest.substr(hash_start + 1);
  // An empty component matches only empty text, so these pieces need "*" to accept anything; the
  // port gets no such default.
  if (pathname.empty() || pathname == "/") pathname = "*";
  if (search.empty()) search = "*";
  if (hash.empty()) hash = "*";

  UrlPattern out;
  // The table holds views into the local strings above and pointers into out, so it must be
  // consumed before either goes away.
  const std::pair<Component*, std::pair<std::string_view, std::string_view>> parts[] = {
      {&out.m_protocol, {protocol, "protocol"}}, {&out.m_username, {"*", "username"}},
      {&out.m_password, {"*", "password"}},      {&out.m_hostname, {hostname, "hostname"}},
      {&out.m_port, {port, "port"}},             {&out.m_pathname, {pathname, "pathname"}},
      {&out.m_search, {search, "search"}},       {&out.m_hash, {hash, "hash"}},
  };
  for (const auto& [target, text_and_name] : parts) *target = TRY(component(text_and_name.first, text_and_name.second));
  return out;
}

bool UrlPattern::test(const WebUrl& url) const {
  // An absent query or fragment is tested as empty text, which "*" accepts and a literal refuses.
  return m_protocol.matches(url.scheme()) && m_username.matches(url.username()) &&
         m_password.matches(url.password()) && m_hostname.matches(url.host()) && m_port.matches(url.port_text()) &&
         m_pathname.matches(url.path()) && m_search.matches(url.query().value_or("")) &&
         m_hash.matches(url.fragment().value_or(""));
}

}  // namespace yeru::config
