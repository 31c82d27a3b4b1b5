#pragma once
// PluginNet, the managed state of plugin network access: the URL patterns each plugin
// declared and the user granted, and what requests need from their surroundings (the shared
// HTTP client and the hosts of the build). Policies live in memory only; every run begins
// with none. The policy lock is held only for table work, never across network work.

#include "config/url/web_url.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::plugin_http {

struct NetPolicy {
  std::vector<std::string> declared;  // stored unchanged, in the order received
  std::vector<std::string> granted;
};

// The policies by plugin id, behind their lock. Requests in flight hold it too, to judge
// their redirects with the plugin's current policy.
class PolicyTable {
 public:
  // Any thread. Runs `work` on the map under the lock; `work` must not block.
  template <class Work>
  decltype(auto) with_policies(Work&& work) {
    std::lock_guard lock(m_mutex);
    return work(m_policies);
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, NetPolicy> m_policies;
};

// The time limits of requests and images; tests shorten them.
struct NetTimeLimits {
  std::chrono::milliseconds request{30'000};          // the whole plugin request, body included
  std::chrono::milliseconds binary_request{150'000};  // the same when the body is asked for as bytes
  std::chrono::milliseconds image{20'000};            // the whole image download
  std::chrono::milliseconds image_connect{10'000};
};

// What the requests take from their surroundings. The program uses the shared client and the
// build settings; tests and the command driver give a client on a test network.
struct NetEnvironment {
  std::shared_ptr<net::HttpClient> client = {};
  std::vector<std::string> account_domains = {};  // requests to them (and below them) need no grant
  std::string article_image_host = {};            // remote images from it carry the Referer below
  std::string article_referer = {};
  NetTimeLimits time_limits = {};
};

class PluginNet {
 public:
  explicit PluginNet(NetEnvironment environment);

  // Any thread.
  PolicyTable& policies() { return *m_policies; }
  std::shared_ptr<PolicyTable> shared_policies() const { return m_policies; }
  NetEnvironment environment() const;
  void set_environment(NetEnvironment environment);

 private:
  std::shared_ptr<PolicyTable> m_policies = std::make_shared<PolicyTable>();
  mutable std::mutex m_mutex;  // guards the environment
  NetEnvironment m_environment;
};

// The environment of the program: the build's account domains and article image host.
NetEnvironment default_net_environment(std::shared_ptr<net::HttpClient> client);

// What a request is, as far as the permission rules care.
struct RequestFacts {
  std::string plugin_id;
  std::string method;  // upper-cased
  bool has_body = false;
};

// A URL as the plugin passed it, read once by our parser where the command reads its
// arguments; a redirect target is the parser's own. What was parsed is what every rule
// judges and what the request is sent to.
struct PluginUrl {
  std::string text;  // for the messages, as the plugin wrote it
  Result<config::WebUrl> parsed;  // or the command's refusal ("URL 无效: …", "不支持的协议: …")

  static PluginUrl read(std::string text);
  static PluginUrl of(const config::WebUrl& url);
};

// The permission rules, in order, for one URL (the request's, or a redirect target's). An
// allowed request gets the addresses its connection may reach: a URL a granted pattern allows,
// any address but a metadata address; one allowed for its host alone (the account service's
// domains, a body-less GET or HEAD to a host that counts as public), public addresses only.
// A refusal is the rule's text; a URL that did not parse and that the declaration does not
// refuse by its text is refused with the parser's refusal: it is never sent.
Result<net::AddressPolicy> check_permission(PolicyTable& table, const RequestFacts& facts, const PluginUrl& url,
                                            const std::vector<std::string>& account_domains);

}  // namespace yeru::plugin_http
