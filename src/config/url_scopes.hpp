#pragma once
// The URL allow-lists that go with the opener's `open_url` and the HTTP plugin's `fetch`:
// eleven numbered scopes. Scope 1 lists the URLs the opener may hand to the desktop; scopes 2
// to 11 list the hosts the HTTP plugin may reach (the same thirteen entries in two orders).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace yeru::config {

// One entry as the framework keeps permission scopes: a map whose only key is "url".
struct UrlScopeEntry {
  std::string url;
  friend bool operator==(const UrlScopeEntry&, const UrlScopeEntry&) = default;
};

struct UrlScope {
  std::uint64_t id = 0;
  std::vector<UrlScopeEntry> allow;
  std::vector<UrlScopeEntry> deny;  // empty in every scope of ours
};

using UrlScopeTable = std::map<std::uint64_t, UrlScope>;

inline constexpr std::uint64_t opener_scope_id = 1;

// The twelve HTTPS entries' hosts from the build settings, in table order, then the local
// service; the thirteen "url" texts of an HTTP scope in its first order.
std::vector<std::string> http_scope_urls();

UrlScopeTable build_url_scope_table();

}  // namespace yeru::config
