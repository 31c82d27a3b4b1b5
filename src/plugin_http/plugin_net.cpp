#include "plugin_http/plugin_net.hpp"

#include "config/build_settings.hpp"
#include "config/url/web_url.hpp"
#include "core/text_format.hpp"
#include "plugin_http/url_rules.hpp"

#include <algorithm>

namespace yeru::plugin_http {

namespace {

bool any_matches(const std::vector<std::string>& patterns, const std::vector<std::string>& subjects) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return std::any_of(subjects.begin(), subjects.end(),
                       [&](const std::string& subject) { return url_pattern_matches(pattern, subject); });
  });
}

Result<config::WebUrl> parse_plugin_url(std::string_view text) {
  const auto scheme = config::url_scheme(text);
  if (!scheme) return Error{"URL 无效: relative URL without a base"};
  if (*scheme != "http" && *scheme != "https") return Error{format_text("不支持的协议: {}", *scheme)};
  auto parsed = config::parse_web_url(text);
  if (!parsed) return Error{format_text("URL 无效: {}", parsed.error())};
  return parsed;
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

PluginUrl PluginUrl::read(std::string text) {
  auto parsed = parse_plugin_url(text);
  return PluginUrl{std::move(text), std::move(parsed)};
}

PluginUrl PluginUrl::of(const config::WebUrl& url) { return PluginUrl{url.serialize(), url}; }

Result<net::AddressPolicy> check_permission(PolicyTable& table, const RequestFacts& facts, const PluginUrl& url,
                                            const std::vector<std::string>& account_domains) {
  const bool parsed = url.parsed.ok();
  const std::string host = parsed ? judged_host(*url.parsed) : std::string();
  // A text that does not parse is never sent: its text may still fail the declaration, as the
  // rules are ordered, and the parser's refusal answers the rest.
  const std::vector<std::string> subjects =
      parsed ? pattern_subjects(url.text, *url.parsed) : std::vector<std::string>{url.text};
  const std::string authority = url_authority(url.text);
  return table.with_policies([&](std::map<std::string, NetPolicy>& policies) -> Result<net::AddressPolicy> {
    const auto found = policies.find(facts.plugin_id);
    if (found == policies.end()) return Error{"插件未登记网络策略"};
    const NetPolicy& policy = found->second;
    if (!any_matches(policy.declared, subjects)) return Error{format_text("插件没有声明访问 {} 的权限", authority)};
    if (!parsed) return Error{url.parsed.error()};
    if (is_metadata_host(host)) return Error{format_text("拒绝访问云元数据地址 {}", authority)};
    // The user granted this URL: its host may live anywhere (a NAS or a home server on the
    // LAN, by name or by address) but at a metadata address. The other ways in judge the host
    // by its name alone, so its name must lead to a public address.
    if (any_matches(policy.granted, subjects)) return net::AddressPolicy::not_metadata;
    if (is_account_host(host, account_domains)) return net::AddressPolicy::public_only;
    if (!facts.has_body && (facts.method == "GET" || facts.method == "HEAD") && is_public_host(host)) {
      return net::AddressPolicy::public_only;
    }
    return Error{format_text("用户未授权插件访问 {}", authority)};
  });
}

}  // namespace yeru::plugin_http
