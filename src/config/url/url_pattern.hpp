#pragma once
// The part of the URL Pattern standard that the HTTP allow-lists use: a constructor string
// "scheme://host[:port][/path][?search][#hash]" whose components are literal text and "*"
// wildcards (any run of characters). Named groups, regular-expression groups, braces,
// modifiers, escapes and user information are refused rather than half-understood.
//
// As the standard's constructor string prescribes, a pattern that names a host but no port
// gets the empty port (only the scheme's default port matches), and user name and password
// are wildcards. As the HTTP plugin does before compiling, an absent or empty search or hash
// and an absent, empty or "/" pathname become "*".

#include "config/url/web_url.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace yeru::config {

class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view pattern);

  // The standard's test operation against a parsed URL.
  bool test(const WebUrl& url) const;

 private:
  // One component: literal runs separated by wildcards, e.g. "/*" is {"/", "*"}.
  struct Component {
    std::vector<std::string> parts;  // "*" stands for a wildcard
    bool matches(std::string_view text) const;
  };
  static Result<Component> component(std::string_view text, std::string_view name);

  Component m_protocol, m_username, m_password, m_hostname, m_port, m_pathname, m_search, m_hash;
};

}  // namespace yeru::config
