#include "config/url/web_url.hpp"

#include "config/url/percent_sets.hpp"
#include "config/url/web_host.hpp"
#include "core/ascii.hpp"

#include <algorithm>
#include <vector>

namespace yeru::config {
namespace {

using Parts = detail::WebUrlParts;

// Leading and trailing C0 controls and spaces go, and every tab and newline anywhere.
std::string clean_input(std::string_view input) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool is_single_dot(std::string_view segment) { return segment == "." || ascii_lowercase(segment) == "%2e"; }
bool is_double_dot(std::string_view segment) {
  const auto s = ascii_lowercase(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Both separate path segments, authorities and the rest in the two web schemes.
bool is_slash(char c) { return c == '/' || c == '\\'; }

// The path state of the standard for special schemes, over the text up to the query or
// fragment, onto the segments already there (a base's, shortened): "/" and "\" both
// separate, dot segments are resolved as they come.
void parse_path(std::string_view input, std::vector<std::string>& segments) {
  std::size_t start = 0;
  for (;;) {
    const auto end = input.find_first_of("/\\", start);
    const bool at_end = end == std::string_view::npos;
    const auto buffer = input.substr(start, at_end ? std::string_view::npos : end - start);
    if (is_double_dot(buffer)) {
      if (!segments.empty()) segments.pop_back();
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(buffer)) {
      if (at_end) segments.emplace_back();
    } else {
      segments.push_back(percent_encoded(buffer, PercentSet::path));
    }
    if (at_end) break;
    start = end + 1;
  }
}

std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  path.remove_prefix(1);  // every path of a web URL starts with "/"
  std::size_t start = 0;
  for (;;) {
    const auto end = path.find('/', start);
    segments.emplace_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return segments;
    start = end + 1;
  }
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string path;
  for (const auto& segment : segments) {
    path.push_back('/');
    path += segment;
  }
  return path;
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view text, std::string_view scheme) {
  if (text.empty()) return std::optional<std::uint16_t>{};
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return make_error("invalid port number");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return make_error("invalid port number");
  }
  const std::uint32_t default_port = scheme == "https" ? 443 : 80;
  if (value == default_port) return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>{static_cast<std::uint16_t>(value)};
}

// The authority state and the host and port states after it, over the text after the
// slashes: user information up to the last "@" before the first "/", "\", "?" or "#", then
// the host, then the port after the first ":" outside brackets. Returns what follows.
Result<std::string_view> parse_authority(std::string_view rest, Parts& url) {
  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority.size());

  url.username.clear();
  url.password.clear();
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    const auto split = userinfo.find(':');
    url.username = percent_encoded(userinfo.substr(0, split), PercentSet::userinfo);
    if (split != std::string_view::npos) url.password = percent_encoded(userinfo.substr(split + 1), PercentSet::userinfo);
    authority.remove_prefix(at + 1);
  }

  std::string_view host_text = authority;
  std::string_view port_text;
  bool inside_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const char c = authority[i];
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    if (c == ':' && !inside_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }
  if (host_text.empty()) return make_error("empty host");
  url.host = TRY(parse_web_host(host_text));
  url.port = TRY(parse_port(port_text, url.scheme));
  return rest;
}

// The query and fragment states over `rest`, which starts with "?" or "#", or is empty; a
// query already there is kept unless `rest` gives one.
void set_query_and_fragment(std::string_view rest, Parts& url) {
  const auto fragment_start = rest.find('#');
  if (!rest.empty() && rest.front() == '?') {
    url.query = percent_encoded(rest.substr(1, fragment_start == std::string_view::npos ? std::string_view::npos
                                                                                         : fragment_start - 1),
                                PercentSet::special_query);
  }
  url.fragment.reset();
  if (fragment_start != std::string_view::npos) {
    url.fragment = percent_encoded(rest.substr(fragment_start + 1), PercentSet::fragment);
  }
}

// The path, query and fragment states over what follows the authority (or replaces a base's
// path): `segments` holds the path so far.
void parse_path_query_fragment(std::string_view rest, std::vector<std::string> segments, Parts& url) {
  const auto path_end = std::min(rest.find_first_of("?#"), rest.size());
  parse_path(rest.substr(0, path_end), segments);
  url.path = join_path(segments);
  url.query.reset();
  set_query_and_fragment(rest.substr(path_end), url);
}

// What follows the scheme: the authority, then the path, query and fragment. Special schemes
// ignore any run of slashes and backslashes before the authority.
Result<Parts> parse_from_authority(std::string_view rest, Parts url) {
  while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  rest = TRY(parse_authority(rest, url));
  if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  parse_path_query_fragment(rest, {}, url);
  return url;
}

// The basic URL parser of the standard for an input whose URL is http or https, without a
// base or against one.
Result<Parts> parse(std::string_view raw, const Parts* base) {
  if (raw.size() > max_url_bytes) return make_error("URL too long");
  const std::string input = clean_input(raw);
  std::string_view rest = input;

  const auto scheme = url_scheme(input);
  if (!scheme && base == nullptr) return make_error("relative URL without a base");
  Parts url;
  if (scheme) {
    url.scheme = *scheme;
    if (url.scheme != "http" && url.scheme != "https") return make_error("unsupported scheme " + url.scheme);
    rest.remove_prefix(scheme->size() + 1);
  }

  // "http:x" against an http base is a reference relative to the base; against anything
  // else, and wherever two slashes follow, an authority comes next.
  const bool relative = base != nullptr && (!scheme || (*scheme == base->scheme && !rest.starts_with("//")));
  if (!relative) return parse_from_authority(rest, std::move(url));

  // The relative state: the scheme is the base's, and so is everything the reference leaves out.
  url.scheme = base->scheme;
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    // A scheme-relative reference: a new authority.
    return parse_from_authority(rest, std::move(url));
  }
  url.username = base->username;
  url.password = base->password;
  url.host = base->host;
  url.port = base->port;
  if (!rest.empty() && is_slash(rest.front())) {
    // An absolute path.
    rest.remove_prefix(1);
    parse_path_query_fragment(rest, {}, url);
    return url;
  }
  url.path = base->path;
  url.query = base->query;
  if (rest.empty()) return url;  // the base without its fragment
  if (rest.front() == '?' || rest.front() == '#') {
    if (rest.front() == '?') url.query.reset();
    set_query_and_fragment(rest, url);
    return url;
  }
  // A relative path: onto the base's path without its last segment.
  auto segments = path_segments(base->path);
  if (!segments.empty()) segments.pop_back();
  parse_path_query_fragment(rest, std::move(segments), url);
  return url;
}

}  // namespace

std::string WebUrl::port_text() const { return port() ? std::to_string(*port()) : std::string(); }

std::string WebUrl::serialize_without_fragment() const {
  const Parts& url = m_parts;
  std::string out = url.scheme + "://";
  if (!url.username.empty() || !url.password.empty()) {
    out += url.username;
    if (!url.password.empty()) out += ":" + url.password;
    out += "@";
  }
  out += url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  out += url.path;
  if (url.query) out += "?" + *url.query;
  return out;
}

std::string WebUrl::serialize() const {
  std::string out = serialize_without_fragment();
  if (m_parts.fragment) out += "#" + *m_parts.fragment;
  return out;
}

std::optional<std::string> url_scheme(std::string_view raw) {
  const std::string input = clean_input(raw);
  const auto colon = input.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(input.front()) ||
      !std::all_of(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  return ascii_lowercase(std::string_view(input).substr(0, colon));
}

Result<WebUrl> parse_web_url(std::string_view input) { return WebUrl(TRY(parse(input, nullptr))); }

Result<WebUrl> parse_web_url(std::string_view input, const WebUrl& base) {
  return WebUrl(TRY(parse(input, &base.m_parts)));
}

}  // namespace yeru::config
