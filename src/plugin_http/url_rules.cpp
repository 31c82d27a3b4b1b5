#include "plugin_http/url_rules.hpp"

#include "config/url/web_url.hpp"
#include "core/ascii.hpp"
#include "net/address_policy.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace yeru::plugin_http {

namespace {

// The matching of the plain pattern text: the first segment begins the text, each middle segment
// is found at its first occurrence in what is left, and the last segment ends what is left.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    const auto star = pattern.find('*', start);
    segments.push_back(pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  if (segments.size() == 1) return text == pattern;
  if (!text.starts_with(segments.front())) return false;
  std::string_view rest = text.substr(segments.front().size());
  for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
    if (segments[i].empty()) continue;
    const auto found = rest.find(segments[i]);
    if (found == std::string_view::npos) return false;
    rest.remove_prefix(found + segments[i].size());
  }
  return rest.ends_with(segments.back());
}

struct UrlParts {
  std::string_view scheme;
  std::string_view authority;
  std::string_view rest;  // from the first "/", "\", "?" or "#" after the authority
};

bool is_scheme_text(std::string_view text) {
  return !text.empty() && is_ascii_alpha(text.front()) && std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// The URL text cut where the URL parser cuts it; none when the parser would see another
// authority than the text shows.
std::optional<UrlParts> split_url(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
      })) {
    return std::nullopt;
  }
  const auto separator = url.find("://");
  if (separator == std::string_view::npos || !is_scheme_text(url.substr(0, separator))) return std::nullopt;
  const auto after = url.substr(separator + 3);
  // The parser skips every further slash and backslash: the text's authority would be empty.
  if (after.empty() || after.front() == '/' || after.front() == '\\') return std::nullopt;
  const auto end = after.find_first_of("/\\?#");
  return UrlParts{url.substr(0, separator), after.substr(0, end),
                  end == std::string_view::npos ? std::string_view() : after.substr(end)};
}

// The pattern cut the same way; its "*"s stay where they are.
std::optional<UrlParts> split_pattern(std::string_view pattern) {
  const auto separator = pattern.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const auto after = pattern.substr(separator + 3);
  const auto end = after.find_first_of("/\\?#");
  return UrlParts{pattern.substr(0, separator), after.substr(0, end),
                  end == std::string_view::npos ? std::string_view() : after.substr(end)};
}

std::string trim_trailing_dots(std::string host) {
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

std::optional<boost::asio::ip::address> ip_literal(std::string_view host) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(std::string(host), error);
  if (error) return std::nullopt;
  return address;
}

}  // namespace

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  if (pattern.find('*') == std::string_view::npos) return pattern == url;
  if (pattern.find_first_not_of('*') == std::string_view::npos) return true;
  const auto wanted = split_pattern(pattern);
  const auto given = split_url(url);
  if (!wanted || !given) return false;
  // Every "@" of the URL's authority must be one the pattern writes out: a "*" standing for
  // one would move the host behind user information.
  if (std::count(wanted->authority.begin(), wanted->authority.end(), '@') !=
      std::count(given->authority.begin(), given->authority.end(), '@')) {
    return false;
  }
  // A pattern that ends inside its authority with a "*" ("https://*") leaves the rest open.
  const std::string_view rest_pattern =
      wanted->rest.empty() && wanted->authority.ends_with('*') ? std::string_view("*") : wanted->rest;
  return glob_matches(wanted->scheme, given->scheme) && glob_matches(wanted->authority, given->authority) &&
         glob_matches(rest_pattern, given->rest);
}

std::vector<std::string> pattern_subjects(std::string_view text, const config::WebUrl& url) {
  std::vector<std::string> subjects{url.serialize()};
  const auto written = split_url(text);
  const auto serialised = split_url(subjects.front());
  if (written && serialised && written->scheme == serialised->scheme && written->authority == serialised->authority &&
      text != subjects.front()) {
    subjects.emplace_back(text);
  }
  return subjects;
}

std::string judged_host(const config::WebUrl& url) {
  std::string host = url.host();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return trim_trailing_dots(std::move(host));
}

std::string url_authority(std::string_view url) {
  std::string_view text = url;
  if (const auto separator = url.find("://"); separator != std::string_view::npos) {
    text = url.substr(separator + 3);
    text = text.substr(0, text.find("://"));
  }
  return std::string(text.substr(0, text.find('/')));
}

std::string url_host(std::string_view url) {
  if (const auto parsed = config::parse_web_url(url)) return judged_host(*parsed);
  const std::string authority = ascii_lowercase(url_authority(url));
  const auto open = authority.find('[');
  const auto close = open == std::string::npos ? std::string::npos : authority.find(']', open + 1);
  if (close != std::string::npos) return authority.substr(open + 1, close - open - 1);
  return authority.substr(0, authority.find(':'));
}

bool is_public_host(std::string_view host) {
  if (host.empty() || host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
      host.ends_with(".internal")) {
    return false;
  }
  const auto address = ip_literal(host);
  return !address || net::is_public_address(*address);
}

bool is_metadata_host(std::string_view host) {
  const auto address = ip_literal(host);
  return address && net::is_metadata_address(*address);
}

}  // namespace yeru::plugin_http
