#include "config/url/web_url.hpp"

#include "config/url/web_host.hpp"
#include "core/ascii.hpp"

#include <algorithm>
#include <vector>

namespace yeru::config {
namespace {

// The percent-encode sets of the standard, for one byte of UTF-8 input (every byte of a
// non-ASCII character is encoded).
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7e; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

template <class InSet>
std::string percent_encode(std::string_view text, InSet in_set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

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

// The path state of the standard for special schemes: "/" and "\" both separate, dot segments
// are resolved as they come.
std::string parse_path(std::string_view input) {
  std::vector<std::string> segments;
  if (!input.empty() && (input.front() == '/' || input.front() == '\\')) input.remove_prefix(1);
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
      segments.push_back(percent_encode(buffer, in_path_set));
    }
    if (at_end) break;
    start = end + 1;
  }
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

}  // namespace

std::string WebUrl::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string WebUrl::serialize() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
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

Result<WebUrl> parse_web_url(std::string_view raw) {
  const std::string input = clean_input(raw);
  std::string_view rest = input;

  const auto scheme = url_scheme(input);
  if (!scheme) return make_error("relative URL without a base");
  const auto colon = scheme->size();
  WebUrl url;
  url.scheme = *scheme;
  if (url.scheme != "http" && url.scheme != "https") return make_error("unsupported scheme " + url.scheme);
  rest.remove_prefix(colon + 1);

  // Special schemes ignore any run of slashes and backslashes before the authority.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority.size());

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    const auto split = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, split), in_userinfo_set);
    if (split != std::string_view::npos) url.password = percent_encode(userinfo.substr(split + 1), in_userinfo_set);
    authority.remove_prefix(at + 1);
  }

  // The port follows the last ":" outside the brackets of an IPv6 address.
  std::string_view host_text = authority;
  std::string_view port_text;
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  if (host_text.empty()) return make_error("empty host");
  url.host = TRY(parse_web_host(host_text));
  url.port = TRY(parse_port(port_text, url.scheme));

  const auto query_start = rest.find('?');
  const auto fragment_start = rest.find('#');
  const auto path_end = std::min(query_start, fragment_start);
  url.path = parse_path(rest.substr(0, path_end));
  if (query_start != std::string_view::npos && query_start < fragment_start) {
    const auto query = rest.substr(query_start + 1, fragment_start == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : fragment_start - query_start - 1);
    url.query = percent_encode(query, in_special_query_set);
  }
  if (fragment_start != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(fragment_start + 1), in_fragment_set);
  }
  return url;
}

}  // namespace yeru::config
