/*
 * Drives ensure_catalog() from start to finish against a local HTTPS server, a temporary home
 * folder and a signer of the tests' own, and checks which catalog ends up current, what lies in
 * the cache, what was logged and how many requests were made. A test sets up server routes or
 * cache files first, then makes a run with new_run() and loads through ensure(). The current
 * catalog is shared by the whole process, so the fixture puts the built-in one back around each
 * test. Parameterized suites cover cache age, unusable caches and remote catalogs that must be
 * refused.
 */
#include "tool_runtime/catalog_loading.hpp"

#include "core/crypto.hpp"
#include "support/headless_app.hpp"
#include "support/https_server.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "tool_runtime/catalog.hpp"
#include "tool_runtime/support/test_signer.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

namespace yeru::tool_runtime {
namespace {

using testing::TestSigner;
using yeru::testing::file_content;
using yeru::testing::HttpsServer;
using yeru::testing::ScriptedReply;
using yeru::testing::wait_until;

// The clock the runs see through now; the tests leave it at this value, so cache ages are exact
// differences from it and do not depend on the machine's time.
constexpr std::uint64_t start_time = 1'800'000'000;
constexpr const char* catalog_path = "/tools/catalog.json";
constexpr const char* signature_path = "/tools/catalog.json.sig";

// The id goes into the JSON unescaped, so it must hold no quotes or backslashes. The remaining
// fields are constant, which lets two catalogs be told apart by their first id alone.
std::string catalog_with_tool(std::string_view id) {
  return R"({"schemaVersion": 1, "updatedAt": "2026-12-06T00:00:00Z", "tools": [{"id": ")" + std::string(id) +
         R"(", "name": "Remote", "version": "2.0", "license": "MIT", "risk": "execute", "platforms": {}}]})";
}

// Reads the process-wide catalog, not that of a given run. The built-in catalog starts with
// "neovim", so tests that expect that id are checking that the snapshot is still in effect; an
// empty catalog gives an empty string.
std::string first_tool_id() {
  const Catalog catalog = current_catalog();
  return catalog.tools.empty() ? "" : catalog.tools[0].id;
}

// Members are built in the order they are declared, so the home folder exists before the server
// and the app and is removed after both are gone.
class CatalogLoadingTest : public ::testing::Test {
 protected:
  // Without this reset a catalog installed by an earlier test in the same process could satisfy a
  // check here. The destructor does the same for tests outside this fixture.
  CatalogLoadingTest() { install_catalog(*parse_catalog(builtin_catalog_text())); }
  ~CatalogLoadingTest() override { install_catalog(*parse_catalog(builtin_catalog_text())); }

  // A new run: an empty ToolRuntime whose client reaches the test server as the download host.
  std::shared_ptr<ToolRuntime> new_run(std::string download_host = "download.test") {
    // The name download.test is pinned to the local server's address and port, and the server's
    // own CA is supplied so that TLS verification can succeed. The pin stays on that name even
    // when a caller passes another download_host.
    auto network = std::make_shared<net::TestNetwork>();
    network->ca_pem = server.ca_pem();
    network->hosts["download.test"] =
        net::PinnedHost{boost::asio::ip::make_address_v4(server.address()), server.port()};
    // The public key is that of the fixture's signer, so what serve_signed() and
    // write_signed_cache() produce verifies in these runs. The clock and log callbacks capture the
    // fixture and reach its members.
    ToolEnvironment environment{
        .client = net::HttpClient::create(
            {.completions = app.app.runtime().io_context().get_executor(), .test_network = network}),
        .download_host = std::move(download_host),
        .catalog_public_key = signer.public_key(),
        .now_unix_secs = [this] { return now.load(); },
        .log = [this](const std::string& line) {
          // A background refresh can log while the test thread is reading the lines, so both sides
          // take log_mutex.
          std::lock_guard lock(log_mutex);
          log_lines.push_back(line);
        },
    };
    return std::make_shared<ToolRuntime>(std::move(environment));
  }

  // Serves the catalog with its signature, base64-encoded with a line break.
  void serve(const std::string& catalog, const std::string& signature_file) {
    // Catalog and signature are separate routes, so a test can leave one out or give it another
    // status by calling server.route() itself.
    server.route(catalog_path, ScriptedReply{.body = catalog});
    server.route(signature_path, ScriptedReply{.body = base64_encode(signature_file) + "\n"});
  }
  // Signs the exact bytes that are served; padding or changes must be made before this call for
  // the signature to match.
  void serve_signed(const std::string& catalog) { serve(catalog, signer.sign(catalog)); }

  // Turns the callback of ensure_catalog() into a blocking call. True means only that the load
  // finished, not that a catalog was fetched: it is also true when the run falls back to the
  // snapshot. After ten seconds without a callback it gives false. The mailbox is shared with the
  // callback, so one that arrives after the timeout still has somewhere to write.
  bool ensure(const std::shared_ptr<ToolRuntime>& state) {
    auto box = std::make_shared<yeru::testing::Mailbox<bool>>();
    ensure_catalog(app.app, state, [box] { box->put(true); });
    return box->wait(std::chrono::seconds(10)).has_value();
  }

  std::filesystem::path tools_folder() const { return home.app_data() / "tools"; }
  // Writes the three texts just as given, so the caller encodes the signature and can pass damaged
  // content. The relative paths must name the same folder as tools_folder(), which cached() reads
  // from.
  void write_cache(const std::string& catalog, const std::string& signature_text, const std::string& meta) {
    std::filesystem::create_directories(tools_folder());
    home.folder().write("data/com.yeru.editor/tools/catalog.remote.json", catalog);
    home.folder().write("data/com.yeru.editor/tools/catalog.remote.sig", signature_text);
    home.folder().write("data/com.yeru.editor/tools/catalog.remote.meta.json", meta);
  }
  void write_signed_cache(const std::string& catalog, std::uint64_t fetched_at) {
    write_cache(catalog, base64_encode(signer.sign(catalog)), "{\"fetchedAt\":" + std::to_string(fetched_at) + "}");
  }
  std::string cached(const char* name) const { return file_content((tools_folder() / name).string()); }

  // Returns a copy made under the lock, so the caller can inspect it while a refresh is still
  // logging.
  std::vector<std::string> logs() {
    std::lock_guard lock(log_mutex);
    return log_lines;
  }
  std::size_t catalog_requests() const { return server.request_count(catalog_path); }

  yeru::testing::TempHome home;
  HttpsServer server{{.address = "127.0.0.2", .dns_names = {"download.test"}}};
  yeru::testing::HeadlessApp app;
  TestSigner signer;
  std::atomic<std::uint64_t> now{start_time};
  std::mutex log_mutex;
  std::vector<std::string> log_lines;
};

TEST_F(CatalogLoadingTest, TheFirstRunFetchesVerifiesInstallsAndCaches) {
  const std::string remote = catalog_with_tool("remote-tool");
  const std::string signature = base64_encode(signer.sign(remote)) + "\n";
  serve_signed(remote);
  auto state = new_run();
  ASSERT_TRUE(ensure(state));
  EXPECT_EQ(first_tool_id(), "remote-tool");
  EXPECT_TRUE(state->with_tables([](ToolTables& t) { return t.catalog_loaded; }));
  EXPECT_TRUE(logs().empty());
  // The three cache files: the bytes as received, the signature text untrimmed, compact meta.
  EXPECT_EQ(cached("catalog.remote.json"), remote);
  EXPECT_EQ(cached("catalog.remote.sig"), signature);
  EXPECT_EQ(cached("catalog.remote.meta.json"), "{\"fetchedAt\":" + std::to_string(start_time) + "}");
  // The signature covers the catalog's exact bytes, so the requests must ask for a body without
  // content coding.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("accept-encoding"), "identity") << request.target;
  }
  // Later calls of the run touch neither the disk nor the network.
  std::filesystem::remove_all(tools_folder());
  // With the cache deleted, a second look at the disk would find nothing and lead to another
  // fetch; the count staying at 1 shows that the run remembers it has loaded.
  ASSERT_TRUE(ensure(state));
  EXPECT_EQ(catalog_requests(), 1u);
}

TEST_F(CatalogLoadingTest, AFreshCacheIsUsedWithoutTheNetwork) {
  write_signed_cache(catalog_with_tool("cached-tool"), start_time - 100);
  auto state = new_run();
  ASSERT_TRUE(ensure(state));
  EXPECT_EQ(first_tool_id(), "cached-tool");
  // That nothing happens cannot be waited for, so this pause gives an unwanted background refresh
  // time to reach the server before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(server.requests().empty());
}

// One cache age, given as the raw text of the meta file so that a missing or an extra key can be
// expressed too.
struct AgeCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the case name in failures
  // instead of the object's raw bytes.
  friend void PrintTo(const AgeCase& c, std::ostream* out) { *out << c.name; }
  std::string meta;
  // Whether a refresh is expected. With the clock at 1800000000, a fetchedAt of 1799978400 has age
  // 21600 and refreshes, while 1799978401 has age 21599 and does not.
  bool refreshes;
};

// Joins the fixture with a parameter, so each case gets its own server, home folder and signer.
class CacheAgeTest : public CatalogLoadingTest, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(CacheAgeTest, AnOldCacheIsUsedAndRefreshedInTheBackground) {
  const std::string old_catalog = catalog_with_tool("cached-tool");
  write_cache(old_catalog, base64_encode(signer.sign(old_catalog)), GetParam().meta);
  serve_signed(catalog_with_tool("fresh-tool"));
  auto state = new_run();
  ASSERT_TRUE(ensure(state));
  if (GetParam().refreshes) {
    // The callback of ensure() may come while the old catalog is still current, so the new one is
    // polled for. The cache file is waited for separately, because installing and storing are two
    // steps and one can be seen before the other.
    ASSERT_TRUE(wait_until([] { return first_tool_id() == "fresh-tool"; }));
    ASSERT_TRUE(wait_until([&] { return cached("catalog.remote.json") == catalog_with_tool("fresh-tool"); }));
  } else {
    EXPECT_EQ(first_tool_id(), "cached-tool");
    // Leaves time for a wrongly started refresh to show up as a request or a changed catalog.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(catalog_requests(), 0u);
    EXPECT_EQ(first_tool_id(), "cached-tool");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ages, CacheAgeTest,
    ::testing::Values(
        // exactly six hours refreshes, one second less does not
        AgeCase{"six_hours", "{\"fetchedAt\":" + std::to_string(start_time - 21600) + "}", true},
        AgeCase{"just_under", "{\"fetchedAt\":" + std::to_string(start_time - 21599) + "}", false},
        // a fetch time in the future (the clock was set back) counts as age 0
        AgeCase{"future", "{\"fetchedAt\":" + std::to_string(start_time + 5000) + "}", false},
        // no fetch time: age from 0, so the cache is used and refreshed; other keys are fine
        AgeCase{"empty_meta", "{}", true},
        AgeCase{"other_keys", "{\"fetchedAt\":" + std::to_string(start_time) + ",\"note\":[1]}", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// One damaged cache. An empty catalog or signature stands for the good one, so each case spoils a
// single file and that file alone must cause the refusal.
struct UnusableCacheCase {
  const char* name;
  friend void PrintTo(const UnusableCacheCase& c, std::ostream* out) { *out << c.name; }
  std::string catalog;  // "" : the good one
  std::string signature_text;  // "" : a good one
  std::string meta;
};

class UnusableCacheTest : public CatalogLoadingTest, public ::testing::WithParamInterface<UnusableCacheCase> {};

TEST_P(UnusableCacheTest, IsPassedOverSilentlyAndRewrittenByTheFetch) {
  const std::string good = catalog_with_tool("cached-tool");
  const auto& c = GetParam();
  // The fallback signature is made over the good catalog, even when the case supplies another one;
  // a changed catalog is thus paired with a signature that does not cover it.
  write_cache(c.catalog.empty() ? good : c.catalog,
              c.signature_text.empty() ? base64_encode(signer.sign(good)) : c.signature_text, c.meta);
  const std::string remote = catalog_with_tool("fetched-tool");
  serve_signed(remote);
  auto state = new_run();
  ASSERT_TRUE(ensure(state));
  EXPECT_EQ(first_tool_id(), "fetched-tool");
  // The fetched catalog is already current when ensure() returns, so this was a fetch the caller
  // waited for and not a background refresh.
  EXPECT_EQ(catalog_requests(), 1u);
  EXPECT_TRUE(logs().empty());
  EXPECT_EQ(cached("catalog.remote.json"), remote);
  EXPECT_EQ(cached("catalog.remote.meta.json"), "{\"fetchedAt\":" + std::to_string(start_time) + "}");
}

// Flips the lowest bit of one byte; at must be within the text. Position 40 of catalog_with_tool()
// is the first digit of the month, so "2026-12-06" becomes "2026-02-06": still valid JSON, which
// leaves the signature check to notice the change.
std::string changed_byte(std::string text, std::size_t at) {
  text[at] = static_cast<char>(text[at] ^ 1);
  return text;
}

// A cache fetched at the current time has age 0, so with this meta a request cannot be put down to
// the cache's age.
const std::string fresh_meta = "{\"fetchedAt\":" + std::to_string(start_time) + "}";

INSTANTIATE_TEST_SUITE_P(
    Caches, UnusableCacheTest,
    ::testing::Values(
        // one changed byte in the catalog or the signature
        UnusableCacheCase{"catalog_byte", changed_byte(catalog_with_tool("cached-tool"), 40), "", fresh_meta},
        UnusableCacheCase{"signature_byte", "", "AAAA" + base64_encode(std::string(10, 'x')), fresh_meta},
        // meta files that do not read
        UnusableCacheCase{"meta_not_json", "", "", "fetched yesterday"},
        UnusableCacheCase{"meta_negative", "", "", "{\"fetchedAt\":-1}"},
        UnusableCacheCase{"meta_fraction", "", "", "{\"fetchedAt\":1.5}"},
        UnusableCacheCase{"meta_not_utf8", "", "", "{\"fetchedAt\":1}\xff"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Each cache file is read with the limit of its kind; one over it counts as damaged though
// it verifies (white space pads each of these past its limit), and the catalog is fetched.
TEST_F(CatalogLoadingTest, CacheFilesOverTheirLimitsArePassedOver) {
  // How much white space is appended to each of the three files; zero leaves a file as it is.
  struct Case {
    const char* name;
    std::size_t catalog_padding;
    std::size_t signature_padding;
    std::size_t meta_padding;
  };
  const std::string base = catalog_with_tool("cached-tool");
  // The catalog's padding brings it to exactly one byte over its limit. For the other two files
  // the padding alone is already larger than the limit, whatever comes before it.
  const Case cases[] = {
      {"catalog", catalog_cache_limit + 1 - base.size(), 0, 0},
      {"signature", 0, signature_cache_limit + 1, 0},
      {"meta", 0, 0, meta_cache_limit + 1},
  };
  const std::string remote = catalog_with_tool("fetched-tool");
  serve_signed(remote);
  for (const auto& c : cases) {
    const std::string catalog = base + std::string(c.catalog_padding, ' ');
    // The catalog is signed after it is padded, so the signature holds and size is the only reason
    // left to pass the cache over.
    write_cache(catalog, base64_encode(signer.sign(catalog)) + std::string(c.signature_padding, '\n'),
                fresh_meta + std::string(c.meta_padding, ' '));
    // The previous round left "fetched-tool" installed; without this reset the check below would
    // pass even if nothing had been fetched.
    install_catalog(*parse_catalog(builtin_catalog_text()));
    // The server keeps counting over all rounds, so each round compares with its own starting
    // count.
    const std::size_t requests = catalog_requests();
    ASSERT_TRUE(ensure(new_run())) << c.name;
    EXPECT_EQ(first_tool_id(), "fetched-tool") << c.name;
    EXPECT_EQ(catalog_requests(), requests + 1) << c.name;
  }
  // Within the limits, the same files are used.
  const std::string catalog = base + std::string(catalog_cache_limit - base.size(), ' ');
  // Catalog and meta now end exactly at their limits, and the signature carries 65536 extra
  // newlines. The loop left "fetched-tool" current, so seeing "cached-tool" next proves that these
  // files were read.
  write_cache(catalog, base64_encode(signer.sign(catalog)) + std::string(64 * 1024, '\n'),
              fresh_meta + std::string(meta_cache_limit - fresh_meta.size(), ' '));
  ASSERT_TRUE(ensure(new_run()));
  EXPECT_EQ(first_tool_id(), "cached-tool");
}

TEST_F(CatalogLoadingTest, TheDownloadHostIsNeverReachedAtAMetadataAddress) {
  serve_signed(catalog_with_tool("remote-tool"));
  auto state = new_run();
  // Download host, key, clock and log are kept from new_run(); only the client is replaced before
  // the first load.
  auto environment = state->environment();
  auto network = std::make_shared<net::TestNetwork>();
  network->ca_pem = server.ca_pem();
  network->hosts["download.test"] = net::PinnedHost{boost::asio::ip::make_address_v4(server.address()), server.port()};
  // Declares the test server's own address a metadata address, so the name resolves as usual and
  // the refusal comes from the address check.
  network->metadata_addresses = {boost::asio::ip::make_address(server.address())};
  environment.client = net::HttpClient::create(
      {.completions = app.app.runtime().io_context().get_executor(), .test_network = network});
  state->set_environment(environment);
  ASSERT_TRUE(ensure(state));
  EXPECT_EQ(first_tool_id(), "neovim");
  EXPECT_EQ(logs(), std::vector<std::string>{
                        "[tools] 远程目录不可用，使用内置快照：the address 127.0.0.2 is a cloud metadata address"});
  // No connection at all: the address is refused before connecting, not after a reply.
  EXPECT_EQ(server.connection_count(), 0u);
}

// A download host setting that makes no URL fails the fetch in the parser's words; nothing is sent.
TEST_F(CatalogLoadingTest, ADownloadHostThatMakesNoUrlFailsTheFetch) {
  // Port 99999 is above 65535, the highest a port number can be, so the URL built from this
  // setting does not parse.
  ASSERT_TRUE(ensure(new_run("download.test:99999")));
  EXPECT_EQ(first_tool_id(), "neovim");
  EXPECT_EQ(logs(), std::vector<std::string>{"[tools] 远程目录不可用，使用内置快照：invalid URL "
                                             "https://download.test:99999/tools/catalog.json: invalid port number"});
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(CatalogLoadingTest, ANotFoundCatalogLeavesTheSnapshotAndTheRunTriesOnce) {
  // No route is set, so the server answers the catalog request with 404.
  auto state = new_run();
  ASSERT_TRUE(ensure(state));
  EXPECT_EQ(first_tool_id(), "neovim");
  EXPECT_EQ(logs(), std::vector<std::string>{"[tools] 远程目录不可用，使用内置快照：目录 HTTP 404 Not Found"});
  // A failed load also counts as the run's one attempt: the second call finishes without a new
  // request and without another log line being needed to explain it.
  ASSERT_TRUE(ensure(state));
  EXPECT_EQ(catalog_requests(), 1u);
  // A failed fetch must leave no trace on disk, not even the empty folder.
  EXPECT_FALSE(std::filesystem::exists(tools_folder()));
}

TEST_F(CatalogLoadingTest, TheSignatureStatusIsReportedInItsOwnWords) {
  const std::string remote = catalog_with_tool("remote-tool");
  server.route(catalog_path, ScriptedReply{.body = remote});
  // The catalog itself arrives intact, yet it must not be installed without its signature. The log
  // names the signature, where the 404 test above names the catalog.
  server.route(signature_path, ScriptedReply{.status = 503});
  ASSERT_TRUE(ensure(new_run()));
  EXPECT_EQ(logs(), std::vector<std::string>{"[tools] 远程目录不可用，使用内置快照：签名 HTTP 503 Service Unavailable"});
  EXPECT_EQ(first_tool_id(), "neovim");
}

TEST_F(CatalogLoadingTest, ARedirectIsNotFollowed) {
  // The redirect's target has no route either, so following it would end in a different status
  // than the 302 expected in the log.
  server.route(catalog_path, yeru::testing::redirect_reply(302, "/elsewhere"));
  ASSERT_TRUE(ensure(new_run()));
  EXPECT_EQ(logs(), std::vector<std::string>{"[tools] 远程目录不可用，使用内置快照：目录 HTTP 302 Found"});
}

TEST_F(CatalogLoadingTest, ACatalogOfExactlyOneMebibyteIsAcceptedOneByteMoreIsNot) {
  std::string remote = catalog_with_tool("big-tool");
  remote.resize(catalog_body_limit, ' ');  // white space may follow the document
  serve_signed(remote);
  ASSERT_TRUE(ensure(new_run()));
  EXPECT_EQ(first_tool_id(), "big-tool");
  EXPECT_TRUE(logs().empty());

  // Both traces of the first half must go: the installed catalog would hide a fallback to the
  // snapshot, and the fresh cache would be used instead of fetching the larger document.
  install_catalog(*parse_catalog(builtin_catalog_text()));
  std::filesystem::remove_all(tools_folder());
  remote.push_back(' ');
  // Signed again with the extra byte, so the refusal can only come from the size.
  serve_signed(remote);
  ASSERT_TRUE(ensure(new_run()));
  EXPECT_EQ(first_tool_id(), "neovim");
  EXPECT_EQ(logs(), std::vector<std::string>{"[tools] 远程目录不可用，使用内置快照：目录超过 1MB"});
}

// One remote answer that must be refused, with the beginning of the reason expected in the log.
struct HostileCase {
  const char* name;
  friend void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }
  std::string catalog;
  // A function and not a finished text, because the signer belongs to the fixture and does not
  // exist yet when the cases are listed.
  std::function<std::string(const TestSigner&, const std::string&)> signature_body;
  std::string log_start;
};

class HostileRemoteTest : public CatalogLoadingTest, public ::testing::WithParamInterface<HostileCase> {};

// The cache is old, so it is used and a background refresh meets the hostile remote: the
// refresh fails with the verification's text, and the cache and the current catalog stay.
TEST_P(HostileRemoteTest, IsRefusedAndTheOldCacheKept) {
  const std::string old_catalog = catalog_with_tool("cached-tool");
  const std::string old_signature = base64_encode(signer.sign(old_catalog));
  // Age 30000 is past the six-hour limit of 21600, so the cache is used and a refresh starts.
  const std::string old_meta = "{\"fetchedAt\":" + std::to_string(start_time - 30000) + "}";
  write_cache(old_catalog, old_signature, old_meta);
  const auto& c = GetParam();
  server.route(catalog_path, ScriptedReply{.body = c.catalog});
  server.route(signature_path, ScriptedReply{.body = c.signature_body(signer, c.catalog)});
  ASSERT_TRUE(ensure(new_run()));
  // ensure() is satisfied by the cache and may return before the refresh has failed; the log line
  // is the sign that the refresh is over.
  ASSERT_TRUE(wait_until([&] { return !logs().empty(); }));
  const auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[tools] 后台刷新目录失败：" + c.log_start)) << lines[0];
  EXPECT_EQ(first_tool_id(), "cached-tool");
  // The three files are compared in full, so a refused download may not replace even one of them,
  // nor renew the fetch time.
  EXPECT_EQ(cached("catalog.remote.json"), old_catalog);
  EXPECT_EQ(cached("catalog.remote.sig"), old_signature);
  EXPECT_EQ(cached("catalog.remote.meta.json"), old_meta);
}

const std::string hostile_catalog = catalog_with_tool("hostile-tool");

// The last two cases carry a valid signature, so size and schema version must be refused on their
// own account.
INSTANTIATE_TEST_SUITE_P(
    Remotes, HostileRemoteTest,
    ::testing::Values(
        // signed, then changed by one byte on the way
        HostileCase{"tampered", hostile_catalog,
                    [](const TestSigner& s, const std::string& catalog) {
                      // The signed text has "Hostile" where the served one has "hostile": same
                      // length, one byte different, and a well-formed signature that covers other
                      // bytes.
                      std::string signed_text = catalog;
                      signed_text.replace(signed_text.find("hostile"), 7, "Hostile");
                      return base64_encode(s.sign(signed_text));
                    },
                    "目录验签失败: "},
        // signed by a key that is not the build's
        HostileCase{"other_key", hostile_catalog,
                    [](const TestSigner&, const std::string& catalog) {
                      // A second TestSigner signs the right bytes, but its key is not the one
                      // new_run() placed in the environment.
                      return base64_encode(TestSigner().sign(catalog));
                    },
                    "目录验签失败: "},
        // the signature cut in half
        HostileCase{"truncated_signature", hostile_catalog,
                    [](const TestSigner& s, const std::string& catalog) {
                      // Half of the encoded text no longer decodes, so the expected reason is the
                      // base64 one and not a failed verification.
                      const std::string full = base64_encode(s.sign(catalog));
                      return full.substr(0, full.size() / 2);
                    },
                    "目录签名 base64 无效: "},
        // one byte over the limit
        HostileCase{"too_large", hostile_catalog + std::string(catalog_body_limit, ' '),
                    [](const TestSigner& s, const std::string& catalog) { return base64_encode(s.sign(catalog)); },
                    "目录超过 1MB"},
        // a schema this program does not read
        HostileCase{"schema_two", R"({"schemaVersion": 2, "tools": []})",
                    [](const TestSigner& s, const std::string& catalog) { return base64_encode(s.sign(catalog)); },
                    "目录 schemaVersion 2 高于宿主支持的 1"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(CatalogLoadingTest, AFetchedCatalogStaysCurrentWhenTheCacheCannotBeWritten) {
  std::filesystem::create_directories(home.app_data());
  // A regular file occupies the folder's path, so the cache files cannot be created below it.
  home.folder().write("data/com.yeru.editor/tools", "a file where the folder belongs");
  serve_signed(catalog_with_tool("remote-tool"));
  ASSERT_TRUE(ensure(new_run()));
  // The verified catalog stays current for this run although storing it failed.
  EXPECT_EQ(first_tool_id(), "remote-tool");
  const auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[tools] 远程目录不可用，使用内置快照：")) << lines[0];
  EXPECT_NE(lines[0].find("os error"), std::string::npos) << lines[0];
}

TEST_F(CatalogLoadingTest, AStalledHostCostsAtMostTheTimeLimit) {
  // The server holds back even the response head for 30 seconds, far longer than the load may
  // take.
  server.route(catalog_path, ScriptedReply{.body = "{}", .stall_before_head = std::chrono::seconds(30)});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(ensure(new_run()));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the load really waited for its time limit and did not fail early
  // for another reason; the upper bound shows that it gave up long before the server would have
  // answered.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_LT(elapsed, std::chrono::seconds(4));
  ASSERT_EQ(logs().size(), 1u);
  EXPECT_TRUE(logs()[0].starts_with("[tools] 远程目录不可用，使用内置快照：")) << logs()[0];
  EXPECT_EQ(first_tool_id(), "neovim");
}

TEST_F(CatalogLoadingTest, CallsDuringALoadShareIt) {
  const std::string remote = catalog_with_tool("remote-tool");
  // The delay keeps the first load in progress while the loop below makes the other calls.
  server.route(catalog_path, ScriptedReply{.body = remote, .stall_before_head = std::chrono::milliseconds(300)});
  server.route(signature_path, ScriptedReply{.body = base64_encode(signer.sign(remote))});
  auto state = new_run();
  // Atomic because the callbacks may run on another thread than the one polling the count.
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    ensure_catalog(app.app, state, [&done] {
      // Every waiter sees the settled catalog.
      if (first_tool_id() == "remote-tool") ++done;
    });
  }
  ASSERT_TRUE(wait_until([&] { return done.load() == 8; }));
  EXPECT_EQ(catalog_requests(), 1u);
  EXPECT_EQ(server.request_count(signature_path), 1u);
}

}  // namespace
}  // namespace yeru::tool_runtime
