#include "plugin_http/plugin_net.hpp"

#include "config/build_settings.hpp"
#include "config/url/web_url.hpp"
#include "core/text_format.hpp"
#include "plugin_http/url_rules.hpp"

#include <algorithm>
#include <optional>

namespace yeru::plugin_http {

namespace {

// The text as the plugin passed it, or the URL as it is sent (our serialisation: a host
// outside ASCII under its ASCII name, as a user who granted that name means it).
bool any_matches(const std::vector<std::string>& patterns, std::string_view url, const std::optional<std::string>& sent) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return url_pattern_matches(pattern, url) || (sent && url_pattern_matches(pattern, *sent));
  });
}

std::optional<std::string> sent_form(std::string_view url) {
  auto parsed = config::parse_web_url(url);
  if (!parsed) return std::nullopt;
  std::string text = parsed->serialize();
  if (text == url) return std::nullopt;
  return text;
}

bool is_account_host(std::string_view host, const std::vector<std::string>& account_domains) {
  return std::any_of(account_domains.begin(), account_domains.end(), [&](const std::string& domain) {
    return !domain.empty() && (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                                                  host[host.size() - domain.size() - 1] == '.'));
  });
}

}  // namespace

PluginNet::PluginNet(NetEnvironment environment) : m_environment(std::move(environment)) {}

NetEnvironment PluginNet::environment() const {
  std::lock_guard lock(m_mutex);
  return m_environment;
}

void PluginNet::set_environment(NetEnvironment environment) {
  std::lock_guard lock(m_mutex);
  m_environment = std::move(environment);
}

NetEnvironment default_net_environment(std::shared_ptr<net::HttpClient> client) {
  const auto& settings = config::build_settings();
  return NetEnvironment{
      .client = std::move(client),
      .account_domains = {std::string(settings.account_domain), std::string(settings.account_domain_2)},
      .article_image_host = std::string(settings.article_image_host),
      .article_referer = std::string(settings.article_referer),
  };
}

Result<net::AddressPolicy> check_permission(PolicyTable& table, const RequestFacts& facts, std::string_view url,
                                            const std::vector<std::string>& account_domains) {
  const std::string host = url_host(url);
  const std::optional<std::string> sent = sent_form(url);
  return table.with_policies([&](std::map<std::string, NetPolicy>& policies) -> Result<net::AddressPolicy> {
    const auto found = policies.find(facts.plugin_id);
    if (found == policies.end()) return Error{"插件未登记网络策略"};
    const NetPolicy& policy = found->second;
    if (!any_matches(policy.declared, url, sent)) return Error{format_text("插件没有声明访问 {} 的权限", url_authority(url))};
    if (is_metadata_host(host)) return Error{format_text("拒绝访问云元数据地址 {}", url_authority(url))};
    // The user granted this URL: its host may live anywhere (a NAS or a home server on the
    // LAN, by name or by address) but at a metadata address. The other ways in judge the host
    // by its name alone, so its name must lead to a public address.
    if (any_matches(policy.granted, url, sent)) return net::AddressPolicy::not_metadata;
    if (is_account_host(host, account_domains)) return net::AddressPolicy::public_only;
    if (!facts.has_body && (facts.method == "GET" || facts.method == "HEAD") && is_public_host(host)) {
      return net::AddressPolicy::public_only;
    }
    return Error{format_text("用户未授权插件访问 {}", url_authority(url))};
  });
}

}  // namespace yeru::plugin_http
