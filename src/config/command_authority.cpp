/*
 * Decides whether a page's command call may run and which URLs it may touch. authorize_call
 * selects the grants that match the command key and the window; the caller then passes those
 * grants to collect_command_scope, check_open_url or check_fetch_url, which follow the scope ids
 * in them into the scope table. The two URL checks parse a scope on first use and keep the result
 * in a cache that copies of the object share. An object has to come from create(), because the URL
 * checks dereference that cache.
 */
#include "config/command_authority.hpp"

#include "config/url/glob.hpp"
#include "config/url/url_pattern.hpp"
#include "config/url/web_url.hpp"
#include "framework/plugin_command.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace yeru::config {
namespace {

template <class Pattern>
struct ParsedScope {
  std::vector<Pattern> allow;
  std::vector<Pattern> deny;
};

template <class Pattern>
using ParsedSlots = std::map<std::uint64_t, std::shared_ptr<const ParsedScope<Pattern>>>;

// Stops at the first entry that does not parse and fails the whole list. Skipping a bad entry
// instead would widen the scope if it stood in the deny list.
template <class Pattern, class Parse>
Result<std::vector<Pattern>> parse_entries(const std::vector<UrlScopeEntry>& entries, Parse parse) {
  std::vector<Pattern> out;
  for (const auto& entry : entries) out.push_back(TRY(parse(entry.url)));
  return out;
}

template <class Pattern>
using SharedScopes = std::vector<std::shared_ptr<const ParsedScope<Pattern>>>;

// The parsed scopes the grants name, in grant order. Each scope is parsed once and then
// shared; one that does not parse fails this call and stays unfilled, so the next call tries
// again.
template <class Pattern, class Parse>
Result<SharedScopes<Pattern>> patterns_for(const std::vector<CommandGrant>& matched, const UrlScopeTable& scopes,
                                          std::mutex& mutex, ParsedSlots<Pattern>& slots, Parse parse) {
  SharedScopes<Pattern> out;
  for (const auto& grant : matched) {
    // A grant without a scope id, or with an id the table lacks, adds no patterns. If no grant
    // adds any, admits() sees an empty list and refuses every URL.
    if (!grant.scope_id) continue;
    const auto scope = scopes.find(*grant.scope_id);
    if (scope == scopes.end()) continue;
    std::shared_ptr<const ParsedScope<Pattern>> parsed;
    {
      // Held during parsing as well, so a second thread that needs the same scope waits and then
      // finds the slot filled.
      std::lock_guard lock(mutex);
      auto& slot = slots[*grant.scope_id];
      if (!slot) {
        auto allow = TRY(parse_entries<Pattern>(scope->second.allow, parse));
        auto deny = TRY(parse_entries<Pattern>(scope->second.deny, parse));
        slot = std::make_shared<const ParsedScope<Pattern>>(ParsedScope<Pattern>{std::move(allow), std::move(deny)});
      }
      // The shared pointer is copied out so that matching can run after the lock is released; the
      // parsed scope is const from here on.
      parsed = slot;
    }
    out.push_back(std::move(parsed));
  }
  return out;
}

// A URL passes when no deny pattern matches it and at least one allow pattern does.
template <class Pattern, class Matches>
bool admits(const SharedScopes<Pattern>& scopes, Matches matches) {
  bool allowed = false;
  for (const auto& scope : scopes) {
    // Deny wins across scopes, so the loop cannot stop at the first allow. If a call brings scopes
    // 2 and 7, and 2 allows the URL while 7 denies it, the answer is false.
    if (std::any_of(scope->deny.begin(), scope->deny.end(), matches)) return false;
    allowed = allowed || std::any_of(scope->allow.begin(), scope->allow.end(), matches);
  }
  return allowed;
}

}  // namespace

// The maps are separate because the same kind of scope entry is parsed as a Glob for the opener
// and as a UrlPattern for HTTP. A mutex can be neither copied nor moved, so the cache sits behind
// a pointer to keep CommandAuthority movable.
struct CommandAuthority::ScopeCache {
  std::mutex mutex;  // guards both maps
  ParsedSlots<Glob> opener;
  ParsedSlots<UrlPattern> http;
};

Result<CommandAuthority> CommandAuthority::create() {
  CommandAuthority authority;
  authority.m_grants = TRY(build_command_grant_table());
  authority.m_scopes = build_url_scope_table();
  authority.m_cache = std::make_shared<ScopeCache>();
  return authority;
}

std::vector<CommandGrant> CommandAuthority::check_command_access(std::string_view command_key,
                                                                 std::string_view window_label) const {
  std::vector<CommandGrant> matched;
  const auto found = m_grants.find(command_key);
  if (found == m_grants.end()) return matched;
  for (const auto& grant : found->second) {
    if (grant_matches(grant, window_label)) matched.push_back(grant);
  }
  return matched;
}

Result<std::vector<CommandGrant>> CommandAuthority::authorize_call(std::string_view command_key,
                                                                   std::string_view window_label) const {
  auto matched = check_command_access(command_key, window_label);
  // Must come before the empty check: the program's own commands have no grants in the table, so
  // they would otherwise be refused.
  if (!framework::is_plugin_command(command_key)) return matched;
  if (matched.empty()) return Error{framework::acl_refusal_text(command_key)};
  return matched;
}

// Copies the entries unparsed, so a malformed pattern does not show here. A scope named by two
// grants is added twice.
CommandScope CommandAuthority::collect_command_scope(const std::vector<CommandGrant>& matched) const {
  CommandScope scope;
  for (const auto& grant : matched) {
    if (!grant.scope_id) continue;
    const auto found = m_scopes.find(*grant.scope_id);
    if (found == m_scopes.end()) continue;
    scope.allow.insert(scope.allow.end(), found->second.allow.begin(), found->second.allow.end());
    scope.deny.insert(scope.deny.end(), found->second.deny.begin(), found->second.deny.end());
  }
  return scope;
}

Status CommandAuthority::check_open_url(const std::vector<CommandGrant>& matched, std::string_view url,
                                        std::optional<std::string_view> with_app) const {
  std::string refusal = "Not allowed to open url " + std::string(url);
  // Refused before any scope is parsed, so the caller gets this refusal even when a pattern is
  // malformed.
  if (with_app) return make_error(refusal + " with " + std::string(*with_app));
  const auto patterns = TRY(patterns_for<Glob>(matched, m_scopes, m_cache->mutex, m_cache->opener, &Glob::compile));
  if (!admits<Glob>(patterns, [&](const Glob& glob) { return glob.matches(url); })) {
    return make_error(std::move(refusal));
  }
  return ok_status();
}

Result<std::string> CommandAuthority::check_fetch_url(const std::vector<CommandGrant>& matched,
                                                      std::string_view url) const {
  auto parsed = parse_web_url(url);
  if (!parsed) return make_error("invalid URL: " + parsed.error());
  // Made from the same parsed URL that the patterns test, so the text the caller sends on cannot
  // be read differently from what was checked.
  std::string serialized = parsed->serialize();
  const auto patterns =
      TRY(patterns_for<UrlPattern>(matched, m_scopes, m_cache->mutex, m_cache->http, &UrlPattern::parse));
  if (!admits<UrlPattern>(patterns, [&](const UrlPattern& pattern) { return pattern.test(*parsed); })) {
    return make_error("url not allowed on the configured scope: " + serialized);
  }
  return serialized;
}

}  // namespace yeru::config
