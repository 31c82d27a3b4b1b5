#pragma once
// What the command bridge consults for every call of a page: the grant table and the URL
// scopes that go with `open_url` and `fetch`. Built once at start; the tables never change,
// only the parsed form of a scope is kept after its first use. Any thread.

#include "config/command_grants.hpp"
#include "config/url_scopes.hpp"
#include "core/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::config {

// The allow and deny entries of all scopes a call's grants name, in grant order.
struct CommandScope {
  std::vector<UrlScopeEntry> allow;
  std::vector<UrlScopeEntry> deny;
};

class CommandAuthority {
 public:
  static Result<CommandAuthority> create();

  const CommandGrantTable& grants() const { return m_grants; }
  const UrlScopeTable& url_scopes() const { return m_scopes; }

  // The grants of the key (exact bytes) that admit a page of the window `window_label`, in
  // table order; empty when none.
  std::vector<CommandGrant> check_command_access(std::string_view command_key, std::string_view window_label) const;

  // The grant check of one call from a page of the window `window_label`. The bridge has
  // already made sure the call comes from one of the application's own pages, whose webviews
  // carry their window's label. The program's own commands pass; plugin commands need a
  // matching grant; everything else is refused with "Command {} not allowed by ACL". On
  // success, the matched grants travel with the call.
  Result<std::vector<CommandGrant>> authorize_call(std::string_view command_key, std::string_view window_label) const;

  CommandScope collect_command_scope(const std::vector<CommandGrant>& matched) const;

  // `open_url`: the URL text as passed, matched whole against the scope's globs. A call that
  // names an application to open with is refused by every entry.
  Status check_open_url(const std::vector<CommandGrant>& matched, std::string_view url,
                        std::optional<std::string_view> with_app) const;

  // `fetch`: parses the URL and tests the parsed form against the scope's URL patterns;
  // answers the serialised URL, which is what the HTTP client must be given.
  Result<std::string> check_fetch_url(const std::vector<CommandGrant>& matched, std::string_view url) const;

 private:
  struct ScopeCache;

  CommandAuthority() = default;

  CommandGrantTable m_grants;
  UrlScopeTable m_scopes;
  std::shared_ptr<ScopeCache> m_cache;
};

}  // namespace yeru::config
