#pragma once
// Which framework plugin commands the page of each window may call: 141 command keys
// ("plugin:" + plugin + "|" + command), granted to `main` and `capture`; `splash` has none.
// The program's own commands are not in the table: the bridge lets them through from the
// application's own pages without a grant.

#include "config/url/glob.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::config {

// A grant admits pages of the windows its patterns match; every grant of ours is for the
// application's own pages only, which the bridge makes sure of before it asks.
struct CommandGrant {
  std::vector<Glob> window_patterns;      // the label of the window hosting the calling webview
  std::optional<std::uint64_t> scope_id;  // a URL scope (url_scopes.hpp)
};

// Keys compared as exact bytes; within a key, `capture` grants before `main` grants and the
// HTTP grants in ascending scope id.
using CommandGrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// Fails only if a label pattern does not compile.
Result<CommandGrantTable> build_command_grant_table();

// Whether one grant admits a call from a page of this window.
bool grant_matches(const CommandGrant& grant, std::string_view window_label);

}  // namespace yeru::config
