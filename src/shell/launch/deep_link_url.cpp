/*
 * Rebuilds a URL of a non-special scheme in one normal form, or refuses it. serialize_deep_link
 * cuts the text up in a fixed order: scheme, fragment, query, and then the remainder as authority
 * and path, path alone, or opaque text. Each part is encoded as it is cut off, and a refused
 * scheme, host or port refuses the whole URL. deep_link_of checks the argument count before that
 * work and the scheme list after it.
 */
#include "shell/launch/deep_link_url.hpp"

#include "config/url/percent_sets.hpp"
#include "config/url/web_host.hpp"
#include "core/ascii.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace yeru::shell {

namespace {

// The same percent-encode sets as the web URL parser: one character is escaped alike in
// every URL the program writes.
using EncodeSet = config::PercentSet;

std::string encode(std::string_view text, EncodeSet set) { return config::percent_encoded(text, set); }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// An opaque host: forbidden host code points refuse it; the rest is kept, C0 controls and
// non-ASCII bytes percent-encoded.
std::optional<std::string> opaque_host(std::string_view host) {
  // The explicit length keeps the leading NUL in the set; measured as a C string, the literal
  // would end there and forbid nothing.
  static constexpr std::string_view forbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18);
  if (host.find_first_of(forbidden) != std::string_view::npos) return std::nullopt;
  return encode(host, EncodeSet::c0_control);
}

// Dots may also arrive escaped in either letter case, so "%2E" is resolved like ".".
bool is_single_dot(std::string_view segment) { return segment == "." || ascii_lowercase(std::string(segment)) == "%2e"; }
bool is_double_dot(std::string_view segment) {
  const std::string lower = ascii_lowercase(std::string(segment));
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// A path of segments after "/": dot segments resolved, each segment encoded.
std::string hierarchical_path(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 1;  // past the leading "/"
  for (;;) {
    const auto slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      // At the root there is nothing to remove: "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A closing dot segment still names a folder, so an empty segment keeps the final slash:
      // "/a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, EncodeSet::path));
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

// Expects the text between "//" and the next "/", with query and fragment already cut off.
std::optional<std::string> authority(std::string_view text) {
  std::string out;
  // The last "@" ends the user information, so "a@b@host" has the user "a@b" and the host "host".
  const auto at = text.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = text.substr(0, at);
    const auto colon = userinfo.find(':');
    const std::string user = encode(userinfo.substr(0, colon), EncodeSet::userinfo);
    const std::string password =
        colon == std::string_view::npos ? std::string() : encode(userinfo.substr(colon + 1), EncodeSet::userinfo);
    text.remove_prefix(at + 1);
    if (text.empty()) return std::nullopt;  // credentials without a host
    // Empty parts lose their separators: "u:@h" is written "u@h" and ":@h" just "h", while ":p@h"
    // stays.
    if (!user.empty() || !password.empty()) out += user + (password.empty() ? "" : ":" + password) + "@";
  }
  std::string_view host = text;
  std::optional<std::string_view> port;
  const auto bracket = text.rfind(']');
  const auto colon = text.rfind(':');
  // Only a colon after the closing bracket starts a port: "[::1]:80" splits before "80", but the
  // colons in "[::1]" belong to the address.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.starts_with('[')) {
    auto parsed = config::parse_web_host(host);
    if (!parsed) return std::nullopt;
    out += *parsed;
  } else {
    auto parsed = opaque_host(host);
    if (!parsed) return std::nullopt;
    out += *parsed;
  }
  // A ":" after an empty host leaves the URL without one: the standard refuses it, with or
  // without a port and whatever user information came before.
  if (port && host.empty()) return std::nullopt;
  // An empty port is dropped with its colon, so "h:" becomes "h"; leading zeros go too, "h:0080"
  // giving "h:80".
  if (port && !port->empty()) {
    if (!std::all_of(port->begin(), port->end(), is_ascii_digit)) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : *port) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit also keeps the sum from overflowing, however long the port is.
      if (value > 65535) return std::nullopt;
    }
    out += ":" + std::to_string(value);
  }
  return out;
}

// The cast matters where char is signed: bytes of non-ASCII characters would be negative there and
// be trimmed as if they were controls.
std::string_view trim_c0_and_space(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> serialize_deep_link(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  std::string text;
  // Tabs and line breaks go before any parsing, so they may even stand inside the scheme.
  for (const char c : trim_c0_and_space(raw)) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  const std::string scheme = ascii_lowercase(text.substr(0, colon));
  if (is_special(scheme)) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(colon + 1);

  std::optional<std::string> fragment;
  // The fragment is cut first because a "?" behind "#" belongs to it: "x#a?b" has no query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = encode(rest.substr(hash + 1), EncodeSet::fragment);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string> query;
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = encode(rest.substr(mark + 1), EncodeSet::query);
    rest = rest.substr(0, mark);
  }

  std::string out = scheme + ":";
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find('/');
    auto host = authority(rest.substr(0, end));
    if (!host) return std::nullopt;
    out += "//" + *host;
    if (end != std::string_view::npos) out += hierarchical_path(rest.substr(end));
  } else if (rest.starts_with('/')) {
    const std::string path = hierarchical_path(rest);
    // A path that would read as an authority keeps "/." in front, as the standard writes it.
    out += path.starts_with("//") ? "/." + path : path;
  } else {
    // Opaque text has no segments, so dots stay: "yeru:a/../b" is not shortened.
    out += encode(rest, EncodeSet::c0_control);
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<std::string> deep_link_of(const ArgumentList& args) {
  if (args.size() != 2) return std::nullopt;
  auto link = serialize_deep_link(args.back());
  if (!link) return std::nullopt;
  // Taken from the serialised link, where the scheme is already lower-case, so "YERU:x" matches
  // the list too.
  const std::string_view scheme = std::string_view(*link).substr(0, link->find(':'));
  if (std::find(std::begin(deep_link_schemes), std::end(deep_link_schemes), scheme) == std::end(deep_link_schemes)) {
    return std::nullopt;
  }
  return link;
}

}  // namespace yeru::shell
