// The five commands through the program's real dispatcher (the command driver), with the
// driver's test network in front of a local HTTPS server.

#include "core/crypto.hpp"
#include "support/command_driver.hpp"
#include "support/https_server.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace yeru::plugin_http {
namespace {

using yeru::testing::HttpsServer;
using yeru::testing::ScriptedReply;

// Two driver runs share one server. The first shows what a declaration without a grant allows, the
// second what is left after a revoke.
TEST(PluginHttpDriverTest, TheFiveCommandsAnswerThroughTheDispatcher) {
  HttpsServer server({.address = "127.0.0.33", .dns_names = {"api.test"}});
  server.route("/data", ScriptedReply{.headers = {{"X-Answer", "42"}}, .body = "payload"});
  server.route("/pic.png", ScriptedReply{.headers = {{"Content-Type", "image/png"}}, .body = "PNGDATA"});
  yeru::testing::TempFolder folder;
  // The hosts entry sends api.test to the server's own port, so the URLs below need no port. The
  // address is loopback, which the image command refuses as local, so it is listed as public here.
  const Json network{{"ca", server.ca_pem()},
                     {"hosts", {{"api.test", "127.0.0.33:" + std::to_string(server.port())}}},
                     {"public", {"127.0.0.33"}}};
  // The file must be written before the driver starts, because its path is part of the command
  // line.
  const std::string network_file = folder.write("network.json", network.dump());
  const std::string driver = std::string(YERU_COMMAND_DRIVER) + " --test-network " + network_file;

  // Synchronous policy calls settle before the asynchronous requests after them start.
  auto answers = yeru::testing::run_command_driver(
      driver, {
                  {{"id", 1}, {"cmd", "plugin_net_declare"}, {"args", {{"pluginId", "p"}, {"patterns", {"https://api.test/*"}}}}},
                  {{"id", 2}, {"cmd", "plugin_net_grant"}, {"args", {{"pluginId", "p"}, {"patterns", Json::array()}}}},
                  {{"id", 3},
                   {"cmd", "plugin_http_request"},
                   {"args", {{"pluginId", "p"}, {"url", "https://api.test/data"}, {"method", "GET"}}}},
                  {{"id", 4}, {"cmd", "fetch_remote_image"}, {"args", {{"url", "https://api.test/pic.png"}}}},
                  {{"id", 5},
                   {"cmd", "plugin_http_request"},
                   {"args", {{"pluginId", "p"}, {"url", "https://api.test/data"}, {"method", "POST"}}}},
              });
  // The default "missing" tells an absent "ok" from one that is present and null. Plain indexing
  // would insert a null for an absent key and let an error answer pass.
  EXPECT_EQ(answers["1"].value("ok", Json("missing")), nullptr) << answers["1"];
  EXPECT_EQ(answers["2"].value("ok", Json("missing")), nullptr) << answers["2"];
  // The content-length of 7 is the length of "payload", and the header names come back in lower
  // case.
  EXPECT_EQ(answers["3"]["ok"], Json::parse(R"({"status":200,"headers":{"content-length":"7","x-answer":"42"},"body":"payload"})"))
      << answers["3"];
  EXPECT_EQ(answers["4"]["bytes"], base64_encode(std::string("PNGDATA"))) << answers["4"];
  // The same URL answered request 3, as a GET needs the declaration alone; a POST needs a grant,
  // and the granted list is empty.
  EXPECT_EQ(answers["5"]["err"], "用户未授权插件访问 api.test") << answers["5"];

  answers = yeru::testing::run_command_driver(
      driver, {
                  {{"id", 1}, {"cmd", "plugin_net_declare"}, {"args", {{"pluginId", "p"}, {"patterns", {"*"}}}}},
                  {{"id", 2}, {"cmd", "plugin_net_revoke"}, {"args", {{"pluginId", "p"}}}},
                  {{"id", 3},
                   {"cmd", "plugin_http_request"},
                   {"args", {{"pluginId", "p"}, {"url", "https://api.test/data"}, {"method", "GET"}}}},
                  {{"id", 4}, {"cmd", "plugin_net_grant"}, {"args", {{"pluginId", "p"}}}},
              });
  // Revoking takes away the whole policy, the declaration of "*" included, so request 3 below is
  // told that none is registered.
  EXPECT_EQ(answers["2"].value("ok", Json("missing")), nullptr) << answers["2"];
  EXPECT_EQ(answers["3"]["err"], "插件未登记网络策略") << answers["3"];
  // The arguments lack the list of patterns, and the error has to name that field.
  EXPECT_TRUE(answers["4"]["err"].get<std::string>().find("patterns") != std::string::npos) << answers["4"];
  // Counted over both runs: the first GET reached the server, while the refused POST and the GET
  // after the revoke did not.
  EXPECT_EQ(server.request_count("/data"), 1u);
}

}  // namespace
}  // namespace yeru::plugin_http
