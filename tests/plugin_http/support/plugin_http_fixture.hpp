#pragma once
// Plugin requests and image downloads against real HTTPS servers on loopback, seen through a
// test network: api.test and other.test live at addresses that count as public; intranet.test,
// and nas.lan and homeserver (names that count as public, as any name outside .local,
// .internal and localhost), at ones that do not; metadata.test at one that counts as a cloud
// metadata address. Slow servers are tested with short time limits (shorten_time_limits).

#include "net/http_client.hpp"
#include "plugin_http/plugin_net.hpp"
#include "support/command_harness.hpp"
#include "support/https_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace yeru::plugin_http::testing {

using yeru::testing::CommandHarness;
using yeru::testing::HttpsServer;
using yeru::testing::RecordedRequest;
using yeru::testing::ScriptedReply;
using yeru::testing::redirect_reply;

inline constexpr std::chrono::milliseconds short_limit{1500};

class PluginHttpFixture : public ::testing::Test {
 protected:
  PluginHttpFixture() {
    auto network = std::make_shared<net::TestNetwork>();
    network->ca_pem = api.ca_pem();
    for (const char* name : {"api.test", "account.test", "img.test", "xn--bcher-kva.test"}) pin(*network, name, api);
    pin(*network, "other.test", other);
    pin(*network, "intranet.test", intranet);
    pin(*network, "nas.lan", lan);
    pin(*network, "homeserver", lan);
    pin(*network, "metadata.test", metadata);
    network->public_addresses = {boost::asio::ip::make_address(api.address()),
                                 boost::asio::ip::make_address(other.address())};
    network->metadata_addresses = {boost::asio::ip::make_address(metadata.address())};
    NetEnvironment environment{
        .client = net::HttpClient::create(
            {.completions = harness.fixture.app.runtime().io_context().get_executor(), .test_network = network}),
        .account_domains = {"account.test"},
        .article_image_host = "img.test",
        .article_referer = "https://articles.test/",
    };
    state = std::make_shared<PluginNet>(std::move(environment));
    EXPECT_TRUE(harness.fixture.app.manage(state).ok());
  }

  void shorten_time_limits() {
    auto environment = state->environment();
    environment.time_limits = {.request = short_limit, .binary_request = 2 * short_limit, .image = short_limit,
                               .image_connect = short_limit};
    state->set_environment(std::move(environment));
  }

  static void pin(net::TestNetwork& network, const std::string& name, const HttpsServer& server) {
    network.hosts[name] = net::PinnedHost{boost::asio::ip::make_address_v4(server.address()), server.port()};
  }

  void set_policy(const std::string& plugin, std::vector<std::string> declared, std::vector<std::string> granted) {
    state->policies().with_policies(
        [&](auto& policies) { policies[plugin] = NetPolicy{std::move(declared), std::move(granted)}; });
  }

  std::size_t connections() const {
    return api.connection_count() + other.connection_count() + intranet.connection_count() + lan.connection_count() +
           metadata.connection_count();
  }

  // Declared in this order so that the application (and its client) stop before the servers.
  HttpsServer api{{.address = "127.0.0.31", .dns_names = {"api.test", "account.test", "img.test", "xn--bcher-kva.test"}}};
  HttpsServer other{{.address = "127.0.0.32", .dns_names = {"other.test"}}};
  HttpsServer intranet{{.address = "127.0.0.39", .dns_names = {"intranet.test"}}};
  HttpsServer lan{{.address = "127.0.0.40", .dns_names = {"nas.lan", "homeserver"}}};
  HttpsServer metadata{{.address = "127.0.0.41", .dns_names = {"metadata.test"}}};
  CommandHarness harness;
  std::shared_ptr<PluginNet> state;
};

}  // namespace yeru::plugin_http::testing
