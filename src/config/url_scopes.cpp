/*
 * Builds the numbered URL allow-lists from a constant list of opener patterns and the hosts in the
 * build settings. The table builder fetches the HTTP list once, makes a rotated copy of it and
 * gives each HTTP scope its own copy of one of the two orders.
 */
#include "config/url_scopes.hpp"

#include "config/build_settings.hpp"

namespace yeru::config {
namespace {

constexpr const char* opener_urls[] = {
    "https://*",    "http://*",     "mailto:*",    "tel:*",      "file://*",   "file:///*",
    "obsidian://*", "zotero://*",   "logseq://*",  "notion://*", "craft://*",  "bear://*",
    "things://*",   "todoist://*",  "vscode://*",  "cursor://*",
};

std::vector<UrlScopeEntry> entries(const std::vector<std::string>& urls) {
  std::vector<UrlScopeEntry> out;
  for (const auto& url : urls) out.push_back({url});
  return out;
}

}  // namespace

std::vector<std::string> http_scope_urls() {
  const auto& s = build_settings();
  const std::string web(s.web_domain);
  const std::string account(s.account_host);
  const std::string hosts[] = {
      "api." + web,
      web,
      "app." + web,
      "gh." + web,
      std::string(s.pages_host),
      std::string(s.raw_content_host),
      std::string(s.library_cdn_host),
      std::string(s.github_host),
      std::string(s.github_proxy_host),
      std::string(s.github_proxy_host_2),
      account,
      "cdn." + account,
  };
  std::vector<std::string> urls;
  for (const auto& host : hosts) urls.push_back("https://" + host + "/*");
  // Added outside the loop because it is plain http on a fixed port.
  urls.emplace_back("http://127.0.0.1:36677/*");
  return urls;
}

UrlScopeTable build_url_scope_table() {
  UrlScopeTable table;
  table[opener_scope_id] = UrlScope{opener_scope_id, entries({std::begin(opener_urls), std::end(opener_urls)}), {}};

  const auto first_order = http_scope_urls();
  // Entries 11, 12 and 13 (account service and local service) first, then 1 to 10.
  std::vector<std::string> second_order(first_order.begin() + 10, first_order.end());
  // Offset 10 is where the account host stands in http_scope_urls, so adding or removing a host
  // before it means changing both tens here.
  second_order.insert(second_order.end(), first_order.begin(), first_order.begin() + 10);

  for (std::uint64_t id = 2; id <= 11; ++id) {
    // Ids 2 to 6 take the first order, 7 to 11 the second.
    table[id] = UrlScope{id, entries(id <= 6 ? first_order : second_order), {}};
  }
  return table;
}

}  // namespace yeru::config
