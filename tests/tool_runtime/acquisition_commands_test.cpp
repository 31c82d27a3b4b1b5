/*
 * Drives the tool commands as a plugin would, against a scripted HTTP server and a temporary home,
 * and checks the answer text, the request counts, the log lines and what is left on disk. The
 * fixture packs a small tool, publishes it in a catalog under its real digest and grants it to
 * plugin "p", so a test mostly serves a reply and calls `get`. Serving a path again or publishing
 * another catalog replaces the earlier one, which is how tests change the world between two calls.
 * The later suites reuse this set-up for the Neovim and query tests.
 */
#include "tool_runtime/acquisition_commands.hpp"

#include "support/child_process.hpp"
#include "tool_runtime/process_commands.hpp"
#include "tool_runtime/query_commands.hpp"
#include "tool_runtime/support/test_signer.hpp"
#include "tool_runtime/support/tool_fixture.hpp"
#include "tool_runtime/tool_policy.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <thread>

namespace yeru::tool_runtime {
namespace {

using namespace std::chrono_literals;
using testing::ToolFixture;
using yeru::testing::wait_until;
using yeru::testing::file_content;
using yeru::testing::ScriptedReply;

// Gives a digest in capitals, to show that digests are compared without regard to case.
std::string upper(std::string text) {
  for (char& c : text) c = ascii_upper(c);
  return text;
}

// Compared as text, so the order of the keys counts too.
constexpr const char* get_ok = R"(ok {"id":"shtool","version":"1.0.0","source":"bundled"})";

class ToolGetTest : public ::testing::Test, public ToolFixture {
 protected:
  // The order matters: `use_artefact` reads `archive` and `digest`, which exist only once the tree
  // has been packed and read back.
  ToolGetTest() {
    // The tool packed as a release would be: bin/tool (mode 755) and a readme.
    const std::string tree = folder.make_dir("tree");
    folder.write("tree/bin/tool", testing::tool_script);
    // Sets the execute bit, which the archive then carries into the install.
    std::filesystem::permissions(folder / "tree/bin/tool", std::filesystem::perms::owner_all);
    folder.write("tree/README", "read me\n");
    // Only the two files are named, so the archive has no entry for "bin" itself and the folder
    // has to be made while unpacking.
    yeru::testing::run_program({"bsdtar", "-czf", folder / "tool.tar.gz", "-C", tree, "bin/tool", "README"});
    // A valid archive without the executable, for the "entry missing" case.
    yeru::testing::run_program({"bsdtar", "-czf", folder / "empty.tar.gz", "-C", tree, "README"});
    archive = file_content(folder / "tool.tar.gz");
    digest = sha256_hex(archive);
    use_artefact();
    declare_and_grant("p");
  }

  // Publishes the packed archive with its true digest and size, then lets the overrides win key by
  // key: {{"size", archive.size() + 1}} changes the size and keeps the right digest.
  void use_artefact(Json platform_overrides = Json::object(), Json tool_overrides = Json::object()) {
    Json platform{{"sha256", digest}, {"size", archive.size()}};
    for (const auto& [key, value] : platform_overrides.items()) platform[key] = value;
    use_catalog(tool_overrides, platform);
  }
  void serve(ScriptedReply reply, const std::string& path = "/a.tar.gz") { server.route(path, std::move(reply)); }
  // Answers "ok " and the JSON result, or "err " and the message.
  std::string get(const std::string& plugin = "p", const std::string& tool = "shtool") {
    return call(&tool_get_command, "tool_get", {{"pluginId", plugin}, {"toolId", tool}});
  }
  // Counts requests for the first URL only; "/b.tar.gz" is counted apart where a test uses it.
  std::size_t downloads() const { return server.request_count("/a.tar.gz"); }

  std::filesystem::path tool_folder() const { return home.app_data() / "tools" / "shtool"; }
  std::filesystem::path install_folder() const { return tool_folder() / "1.0.0"; }
  // With the error code given, a tool folder that does not exist yields an empty list instead of
  // throwing.
  std::vector<std::string> temporary_folders() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tool_folder(), error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".tmp-")) names.push_back(name);
    }
    return names;
  }
  // Whether a successful get has left a resolution for this plugin; the key joins plugin and tool,
  // so plugins do not see each other's.
  bool resolved(const std::string& plugin = "p") {
    return state->with_tables([&](ToolTables& t) { return t.resolved.contains(tool_key(plugin, "shtool")); });
  }
  // Changes a copy of the environment and puts it back whole, so the other settings of the fixture
  // stay as they were.
  void set_limits(std::uint64_t bytes, std::chrono::milliseconds time) {
    auto environment = state->environment();
    environment.download_limit_bytes = bytes;
    environment.download_timeout = time;
    state->set_environment(std::move(environment));
  }

  // The raw bytes of tool.tar.gz; `digest` is the SHA-256 of exactly these bytes, in hex.
  std::string archive;
  std::string digest;
};

// The whole path once: download, unpack, marker, second call, run.
TEST_F(ToolGetTest, DownloadsVerifiesAndInstallsTheArtefact) {
  serve(ScriptedReply{.body = archive});
  EXPECT_EQ(get(), get_ok);
  ASSERT_EQ(downloads(), 1u);
  // The digest is over the archive's own bytes, so the server is asked not to encode them for
  // transfer.
  EXPECT_EQ(server.requests()[0].header("accept-encoding"), "identity");
  // The marker holds the digest of the archive the install came from; later calls compare it with
  // the catalog's.
  EXPECT_EQ(file_content(install_folder() / ".installed"), digest);
  EXPECT_EQ(file_content(install_folder() / "README"), "read me\n");
  EXPECT_EQ(::access((install_folder() / "bin/tool").c_str(), X_OK), 0);
  EXPECT_TRUE(temporary_folders().empty());
  EXPECT_TRUE(logs().empty());
  // A present install costs no request.
  EXPECT_EQ(get(), get_ok);
  EXPECT_EQ(downloads(), 1u);
  // The installed tool runs.
  Json args{{"pluginId", "p"}, {"toolId", "shtool"}, {"args", {"version"}}, {"env", Json::object()},
            {"onEvent", "__CHANNEL__:1"}};
  // The answer is the handle of the new process, 1 for the first one; its events arrive on the
  // channel named in `onEvent`.
  EXPECT_EQ(call(&tool_spawn_command, "tool_spawn", args), "ok 1");
  EXPECT_EQ(stream_bytes(events_until_exit(1), "stdout"), "test-tool v1.4.2 (build 77)\n");
}

// The marker is tied to the digest, not only to the version folder: the same digest in other
// letters is the same install, while another digest under 1.0.0 is a new one.
TEST_F(ToolGetTest, AMarkerInCapitalsCountsAndANewDigestDownloadsAgain) {
  serve(ScriptedReply{.body = archive});
  ASSERT_EQ(get(), get_ok);
  // Capitals and a line end, both of which the comparison must tolerate.
  folder.write("upper", upper(digest) + "\n");
  std::filesystem::copy_file(folder / "upper", install_folder() / ".installed",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(get(), get_ok);
  EXPECT_EQ(downloads(), 1u);
  // The catalog publishes another archive under the same version: downloaded, replaced whole.
  folder.write("tree/bin/extra", "new\n");
  // This archive holds the bin folder but no README, so a README still present afterwards would
  // mean the new files were unpacked over the old install.
  yeru::testing::run_program({"bsdtar", "-czf", folder / "v2.tar.gz", "-C", folder / "tree", "bin"});
  const std::string second = file_content(folder / "v2.tar.gz");
  serve(ScriptedReply{.body = second});
  use_artefact({{"sha256", upper(sha256_hex(second))}, {"size", second.size()}});
  EXPECT_EQ(get(), get_ok);
  EXPECT_EQ(downloads(), 2u);
  EXPECT_FALSE(std::filesystem::exists(install_folder() / "README"));
  EXPECT_EQ(file_content(install_folder() / "bin/extra"), "new\n");
  // The marker keeps the digest in the catalog's own spelling, here capitals.
  EXPECT_EQ(file_content(install_folder() / ".installed"), upper(sha256_hex(second)));
}

// The catalog's size is one byte too large, yet the install succeeds: a wrong size is only logged,
// while the digest decides.
TEST_F(ToolGetTest, AFailingFirstUrlIsLoggedAndTheFallbackUsed) {
  serve(ScriptedReply{.status = 404, .body = "missing"});
  serve(ScriptedReply{.body = archive}, "/b.tar.gz");
  use_artefact({{"fallbackUrls", {"https://tools.test/b.tar.gz"}}, {"size", archive.size() + 1}});
  EXPECT_EQ(get(), get_ok);
  const std::string first = "https://tools.test/a.tar.gz";
  const std::string second = "https://tools.test/b.tar.gz";
  // The order follows the attempts: first the 404 of the first URL, then the size note, which
  // names the URL that delivered the archive.
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "[tools] shtool 下载源失败（" + first + "）：tool_download_failed: HTTP 404 Not Found（" + first + "）",
                        "[tools] 大小与目录不一致：目录 " + std::to_string(archive.size() + 1) + "，实际 " +
                            std::to_string(archive.size()) + "（" + second + "）"}));
}

// One row of the failure table: what the server replies, what the catalog entry changes, and the
// answer expected.
struct FailureCase {
  // Also becomes the test's name, and "entry missing" is looked up by it in the test body.
  const char* name;
  // Lets a failed test print the case's name instead of a dump of its bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
  ScriptedReply reply;
  Json platform;
  std::string answer;  // with {url} for the artefact's URL
  bool prefix = false;  // the rest is the client's or the unpacker's own wording
};

// `WithParamInterface` rather than `TestWithParam`, since `ToolGetTest` already brings in
// `::testing::Test`.
class ToolGetFailureTest : public ToolGetTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ToolGetFailureTest, AnswersTheErrorAndLeavesNothingInstalled) {
  const FailureCase& c = GetParam();
  // A working install of this version stays untouched by a failed download.
  set_limits(64 * 1024, 2s);
  // The table is built before any fixture exists, so it cannot hold the archive's bytes; its
  // placeholders are swapped for them here, in a copy.
  ScriptedReply reply = c.reply;
  if (reply.body == "<archive>") reply.body = archive;
  if (reply.body == "<empty archive>") reply.body = file_content(folder / "empty.tar.gz");
  serve(reply);
  Json platform = c.platform;
  // This archive must pass the digest check to reach the search for the executable, so the catalog
  // gets its real digest.
  if (c.name == std::string("entry missing")) platform["sha256"] = sha256_hex(reply.body);
  use_artefact(platform);
  std::string expected = c.answer;
  // 5 is the length of "{url}".
  if (const auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, "https://tools.test/a.tar.gz");
  const std::string answer = get();
  if (c.prefix) {
    EXPECT_TRUE(answer.starts_with("err " + expected)) << answer;
  } else {
    EXPECT_EQ(answer, "err " + expected);
  }
  EXPECT_FALSE(std::filesystem::exists(install_folder()));
  EXPECT_TRUE(temporary_folders().empty());
  // A failure must not leave the tool marked as resolved, or a later spawn could look for an
  // install that is not there.
  EXPECT_FALSE(resolved());
}

// The test sets the limit to 64 * 1024 = 65536 bytes, so 65537 is the smallest size refused. One
// row only declares that length and sends a single byte; the chunked row declares none, so the
// bytes have to be counted as they arrive. "not an archive" carries the right digest for its text,
// so it gets past the check and fails in unpacking, where any "err " answer will do.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolGetFailureTest,
    ::testing::Values(
        FailureCase{"digest mismatch", {.body = "<archive>"}, {{"sha256", std::string(64, 'a')}},
                    "tool_download_failed: sha256 校验失败（{url}）"},
        FailureCase{"digest of another length", {.body = "<archive>"}, {{"sha256", "abc"}},
                    "tool_download_failed: sha256 校验失败（{url}）"},
        // the declared length alone refuses it
        FailureCase{"declared length over the limit", {.body = "x", .declared_length = 64 * 1024 + 1}, Json::object(),
                    "tool_download_failed: 超过下载上限"},
        FailureCase{"chunked body over the limit",
                    {.body = std::string(64 * 1024 + 1, 'x'), .framing = ScriptedReply::Framing::chunked},
                    Json::object(), "tool_download_failed: 超过下载上限"},
        FailureCase{"server error", {.status = 500, .body = "<archive>"}, Json::object(),
                    "tool_download_failed: HTTP 500 Internal Server Error（{url}）"},
        FailureCase{"unknown status", {.status = 299 + 300, .body = "x"}, Json::object(),
                    "tool_download_failed: HTTP 599 <unknown status code>（{url}）"},
        FailureCase{"redirect to http",
                    {.status = 302, .headers = {{"Location", "http://tools.test/a.tar.gz"}}}, Json::object(),
                    "tool_download_failed: ", true},
        FailureCase{"entry missing", {.body = "<empty archive>"}, Json::object(),
                    "tool_download_failed: 归档里找不到可执行文件"},
        FailureCase{"not an archive", {.body = "plain text"}, {{"sha256", sha256_hex("plain text")}}, "", true}),
    [](const auto& test_info) {
      // GoogleTest allows only letters, digits and underscores here: "digest mismatch" becomes
      // "digest_mismatch". Names must stay distinct after that.
      std::string name = test_info.param.name;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(ToolGetTest, TimeoutAndBodyLimitEdges) {
  // The limit is set to the archive's exact size; the chunks of 100 bytes below make the running
  // total, not a declared length, meet it.
  set_limits(archive.size(), 500ms);
  // A body of exactly the limit passes.
  serve(ScriptedReply{.body = archive, .framing = ScriptedReply::Framing::chunked, .chunk_size = 100});
  EXPECT_EQ(get(), get_ok);
  // Without this the next call would find the marker and make no request.
  std::filesystem::remove_all(install_folder());
  // A body that stalls past the time limit fails with the client's text and the URL.
  serve(ScriptedReply{.body = archive, .stall_after_bytes = 10, .stall = 3s});
  // Ten bytes arrive, then a pause of 3 s, well past the limit of 500 ms.
  const std::string answer = get();
  EXPECT_TRUE(answer.starts_with("err tool_download_failed: ") && answer.ends_with("（https://tools.test/a.tar.gz）"))
      << answer;
  EXPECT_TRUE(temporary_folders().empty());
}

// A mirror may redirect within a private network, never to a cloud metadata service.
TEST_F(ToolGetTest, ARedirectToAMetadataAddressIsNotFollowed) {
  const struct {
    const char* target;
    const char* address;
  } cases[] = {{"https://metadata.test/latest/meta-data", "127.0.0.9"},
               {"https://169.254.169.254/latest/meta-data", "169.254.169.254"}};
  // The first target is a name and is refused for the address it resolves to; the second is the
  // address itself. The message ends with the artefact's URL, not the redirect's target.
  for (const auto& c : cases) {
    serve(yeru::testing::redirect_reply(302, c.target));
    EXPECT_EQ(get(), std::string("err tool_download_failed: the address ") + c.address +
                         " is a cloud metadata address（https://tools.test/a.tar.gz）");
    EXPECT_FALSE(std::filesystem::exists(install_folder()));
  }
}

// The server holds back its head for 300 ms, so the other callers arrive while the first download
// is still under way.
TEST_F(ToolGetTest, ConcurrentCallsShareOneDownload) {
  serve(ScriptedReply{.body = archive, .stall_before_head = 300ms});
  std::vector<std::thread> callers;
  std::vector<std::string> answers(4);
  // `i` is captured by value because the loop goes on changing it; each thread writes only its own
  // slot, read after the join, so no lock is needed.
  for (std::size_t i = 0; i < answers.size(); ++i) callers.emplace_back([&, i] { answers[i] = get(); });
  for (auto& caller : callers) caller.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, get_ok);
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(ToolGetTest, CallsForAnotherVersionDoNotShareTheDownload) {
  // The first call's download of 1.0.0 is under way when a newer catalog makes 2.0.0 current
  // and another plugin asks for the tool: it must get 2.0.0, installed.
  serve(ScriptedReply{.body = archive, .stall_before_head = 500ms});
  serve(ScriptedReply{.body = archive}, "/b.tar.gz");
  std::string first;
  std::thread caller([&] { first = get(); });
  // The catalog may change only once the first request is out, or the first call could itself pick
  // up 2.0.0.
  ASSERT_TRUE(wait_until([&] { return downloads() == 1; }));
  use_artefact({{"url", "https://tools.test/b.tar.gz"}}, {{"version", "2.0.0"}});
  declare_and_grant("q");
  // Runs while the first download is still held back; sharing by tool id alone would hand it
  // 1.0.0.
  const std::string second = get("q");
  caller.join();
  // The first caller still gets the version that was current when it asked.
  EXPECT_EQ(first, get_ok);
  EXPECT_EQ(second, R"(ok {"id":"shtool","version":"2.0.0","source":"bundled"})");
  EXPECT_EQ(server.request_count("/b.tar.gz"), 1u);
  EXPECT_EQ(file_content(tool_folder() / "2.0.0" / ".installed"), digest);
  Json args{{"pluginId", "q"}, {"toolId", "shtool"}, {"args", {"version"}}, {"env", Json::object()},
            {"onEvent", "__CHANNEL__:3"}};
  EXPECT_TRUE(call(&tool_spawn_command, "tool_spawn", args).starts_with("ok ")) << call(&tool_spawn_command, "tool_spawn", args);
  EXPECT_EQ(stream_bytes(events_until_exit(3), "stdout"), "test-tool v1.4.2 (build 77)\n");
  EXPECT_TRUE(temporary_folders().empty());
}

TEST_F(ToolGetTest, ADigestTheBuildLacksRefusesBeforeAnyByteIsFetched) {
  serve(ScriptedReply{.body = archive});
  use_artefact({{"sha256", std::string(64, '0')}});
  EXPECT_EQ(get(), "err tool_download_failed: 此构建没有这个归档的 SHA-256 摘要（https://tools.test/a.tar.gz）");
  EXPECT_EQ(downloads(), 0u);
  EXPECT_TRUE(logs().empty());
  // Refused before the tool's folder is even created.
  EXPECT_FALSE(std::filesystem::exists(tool_folder()));
}

// Only this tool's leftovers are cleared: those of a dead process and those under this process's
// own id. A folder of another running process may be in use, and another tool's is not this call's
// concern.
TEST_F(ToolGetTest, StaleTemporaryFoldersAreRemoved) {
  const std::string own = ".tmp-shtool-" + std::to_string(::getpid()) + "-12";
  const std::string dead = ".tmp-shtool-2147483646-12";  // no such process
  const std::string alive = ".tmp-shtool-1-12";           // process 1 runs
  const std::string other_tool = ".tmp-other-2147483646-12";
  // The inner folder makes each one non-empty, so removal has to be recursive.
  for (const auto& name : {own, dead, alive, other_tool}) std::filesystem::create_directories(tool_folder() / name / "unpacked");
  serve(ScriptedReply{.body = archive});
  EXPECT_EQ(get(), get_ok);
  auto left = temporary_folders();
  std::sort(left.begin(), left.end());
  // In sorted order: ".tmp-other" comes before ".tmp-shtool".
  EXPECT_EQ(left, (std::vector<std::string>{other_tool, alive}));
}

TEST_F(ToolGetTest, AFailedGetKeepsTheEarlierResolution) {
  serve(ScriptedReply{.body = archive});
  ASSERT_EQ(get(), get_ok);
  serve(ScriptedReply{.status = 404});
  // The new digest no longer matches the marker, so the call has to download and meets the 404.
  use_artefact({{"sha256", std::string(64, 'b')}});
  EXPECT_TRUE(get().starts_with("err tool_download_failed: HTTP 404"));
  // The resolution of the first, successful get is still there after the failure.
  EXPECT_TRUE(resolved());
  // tool_set_source forgets it.
  EXPECT_EQ(call(&tool_set_source_command, "tool_set_source", {{"pluginId", "p"}, {"toolId", "shtool"}, {"source", "bundled"}}),
            "ok null");
  EXPECT_FALSE(resolved());
}

// Each call fails at one check: a tool not declared, a plugin that declared nothing, a tool
// declared but not granted, and a granted tool that the catalog revokes. The last line shows that
// none of them reached the server.
TEST_F(ToolGetTest, ChecksComeFirst) {
  EXPECT_EQ(get("p", "nope"), "err tool_not_declared: nope");
  EXPECT_EQ(get("stranger"), "err tool_not_declared: shtool");
  EXPECT_EQ(call(&tool_declare_command, "tool_declare", {{"pluginId", "d"}, {"tools", {"shtool"}}}), "ok null");
  EXPECT_EQ(get("d"), "err tool_denied: shtool");
  // The third argument lists revoked tools as id@version.
  use_catalog(Json::object(), Json::object(), Json::array({"shtool@1.0.0"}));
  EXPECT_EQ(get(), "err tool_revoked: shtool@1.0.0");
  EXPECT_EQ(downloads(), 0u);
}

// Debian's neovim (0.7.2) on the real PATH.
class NeovimTest : public ToolGetTest {
 protected:
  // Runs after the base constructors, so this PATH is the one in force.
  NeovimTest() { ::setenv("PATH", "/usr/bin:/bin", 1); }
};

TEST_F(NeovimTest, TheBuiltInCatalogFindsDebiansNeovimTooOld) {
  install_catalog(*parse_catalog(builtin_catalog_text()));
  declare_and_grant("p", "neovim");
  const Json probe = harness.ok_json(&tool_probe_command, "tool_probe", {{"pluginId", "p"}, {"toolId", "neovim"}});
  // 0.7.2 is below the required 0.10.0 only when the parts are compared as numbers; as text,
  // "0.7.2" would sort after "0.10.0".
  EXPECT_EQ(probe["system"], nullptr);
  EXPECT_EQ(probe["selected"], "bundled");
  EXPECT_EQ(call(&tool_set_source_command, "tool_set_source", {{"pluginId", "p"}, {"toolId", "neovim"}, {"source", "system"}}),
            "ok null");
  // A system copy the user chose but that is too old is an error; it does not turn into a
  // download.
  EXPECT_EQ(call(&tool_get_command, "tool_get", {{"pluginId", "p"}, {"toolId", "neovim"}}),
            "err tool_unavailable: 系统 Neovim 不可用（版本需 ≥ 0.10.0），请改用下载版");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(NeovimTest, TheBuiltInCatalogWithoutDigestsDownloadsNothing) {
  // This build was made without the archives' digests (the default): the built-in catalog's
  // artefact is refused before any request.
  const auto builtin = parse_catalog(builtin_catalog_text());
  ASSERT_TRUE(builtin);
  // A build made with digests would go on to a real download, so the test applies only to one
  // without.
  if (current_platform_entry(builtin->tools.at(0)).value().sha256 != std::string(64, '0')) {
    GTEST_SKIP() << "this build carries the archives' digests";
  }
  install_catalog(*builtin);
  declare_and_grant("p", "neovim");
  // Choosing the bundled copy makes the call head for the download, whatever nvim is on PATH.
  EXPECT_EQ(call(&tool_set_source_command, "tool_set_source", {{"pluginId", "p"}, {"toolId", "neovim"}, {"source", "bundled"}}),
            "ok null");
  const std::string answer = call(&tool_get_command, "tool_get", {{"pluginId", "p"}, {"toolId", "neovim"}});
  EXPECT_TRUE(answer.starts_with("err tool_download_failed: 此构建没有这个归档的 SHA-256 摘要（https://")) << answer;
  EXPECT_TRUE(logs().empty()) << logs().front();
}

TEST_F(NeovimTest, WithATestSignedCatalogTheSystemCopyRunsAndAnswersRpc) {
  // This run's catalog comes from the download host, signed by the test key.
  testing::TestSigner signer;
  // The same string is signed and served, as the signature holds only for these exact bytes. The
  // minimum of 0.7.0 lets Debian's 0.7.2 pass.
  const std::string catalog = catalog_text(
      {{"id", "neovim"}, {"version", "0.7.2"}, {"resolve", "prefer-system"}, {"minVersion", "0.7.0"},
       {"systemNames", {"nvim"}}},
      {{"baseArgs", {"--embed", "-u", "NONE", "-i", "NONE", "-n"}}});
  server.route("/tools/catalog.json", ScriptedReply{.body = catalog});
  server.route("/tools/catalog.json.sig", ScriptedReply{.body = base64_encode(signer.sign(catalog))});
  auto environment = state->environment();
  environment.catalog_public_key = signer.public_key();
  state->set_environment(environment);
  // Makes the next command load the catalog afresh; the routes and the key must be in place by
  // then.
  state->with_tables([](ToolTables& tables) { tables.catalog_loaded = false; });
  declare_and_grant("p", "neovim");
  const std::string answer = call(&tool_get_command, "tool_get", {{"pluginId", "p"}, {"toolId", "neovim"}});
  // The patch number is left open, so another 0.7 release passes as well.
  ASSERT_TRUE(answer.starts_with(R"(ok {"id":"neovim","version":"0.7.)") && answer.ends_with(R"(","source":"system"})"))
      << answer;

  Json args{{"pluginId", "p"}, {"toolId", "neovim"}, {"args", Json::array()}, {"env", Json::object()},
            {"onEvent", "__CHANNEL__:2"}};
  const Json handle = harness.ok_json(&tool_spawn_command, "tool_spawn", args);
  // msgpack-RPC request [0, 1, "nvim_eval", ["1+2"]]; the answer is [1, 1, nil, 3].
  const std::string request("\x94\x00\x01\xa9nvim_eval\x91\xa3" "1+2", 18);
  EXPECT_EQ(call(&tool_write_command, "tool_write", {{"pluginId", "p"}, {"handleId", handle}, {"data", base64_encode(request)}}),
            "ok null");
  // Output may come in pieces, so the test waits for all five bytes of the answer before
  // comparing.
  EXPECT_TRUE(wait_until([&] { return stream_bytes(events(2), "stdout").size() >= 5; }))
      << stream_bytes(events(2), "stderr") << dump_json(events(2).empty() ? Json() : events(2).back());
  EXPECT_EQ(stream_bytes(events(2), "stdout").substr(0, 5), std::string("\x94\x01\x01\xc0\x03", 5));
  EXPECT_EQ(call(&tool_end_command, "tool_end", {{"pluginId", "p"}, {"handleId", handle}}), "ok null");
  const auto seen = events_until_exit(2);
  EXPECT_EQ(seen.back()["reason"], "exit");
}

// Adds nothing to the fixture; it groups the list and probe tests under a suite name of their own.
class ToolQueryTest : public ToolGetTest {};

TEST_F(ToolQueryTest, ListShowsTheDeclaredCatalogToolsWithTheirState) {
  auto list = [&](const char* plugin) { return call(&tool_list_command, "tool_list", {{"pluginId", plugin}}); };
  EXPECT_EQ(list("nobody"), "ok []");
  // The doubled "shtool" is listed once, and "zz" is accepted here but not listed, since the
  // catalog does not know it.
  EXPECT_EQ(call(&tool_declare_command, "tool_declare", {{"pluginId", "p"}, {"tools", {"shtool", "shtool", "zz"}}}),
            "ok null");
  const std::string entry_before =
      R"({"id":"shtool","name":"Shell tool","version":"1.0.0","risk":"execute","available":true,"downloaded":false,"source":"bundled"})";
  EXPECT_EQ(list("p"), "ok [" + entry_before + "]");
  // A marker of an older version does not count; the current one does.
  home.folder().write("data/com.yeru.editor/tools/shtool/0.9.0/.installed", digest);
  EXPECT_EQ(list("p"), "ok [" + entry_before + "]");
  // Only the marker is written, no tool: "downloaded" is judged by the marker in the current
  // version's folder.
  home.folder().write("data/com.yeru.editor/tools/shtool/1.0.0/.installed", digest);
  EXPECT_EQ(call(&tool_set_source_command, "tool_set_source", {{"pluginId", "p"}, {"toolId", "shtool"}, {"source", "system"}}),
            "ok null");
  Json listed = harness.ok_json(&tool_list_command, "tool_list", {{"pluginId", "p"}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["downloaded"], true);
  EXPECT_EQ(listed[0]["source"], "system");
  // A catalog that lists an id twice lists it twice; no artefact for this platform is "available": false.
  Json doubled = Json::parse(catalog_text(Json::object(), Json::object()));
  doubled["tools"].push_back(doubled["tools"][0]);
  // Only the second copy loses its platforms, so the two entries can be told apart.
  doubled["tools"][1]["platforms"] = Json::object();
  install_catalog(*parse_catalog(dump_json(doubled)));
  listed = harness.ok_json(&tool_list_command, "tool_list", {{"pluginId", "p"}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1]["available"], false);
}

// Walks through the sources in turn, changing the catalog and PATH on the way, so the order of the
// steps matters.
TEST_F(ToolQueryTest, ProbeReportsTheToolAndTheSourceGetWouldUse) {
  auto probe = [&](const char* plugin) {
    return call(&tool_probe_command, "tool_probe", {{"pluginId", plugin}, {"toolId", "shtool"}});
  };
  const std::string size = std::to_string(archive.size());
  // resolve "bundled": no probe runs.
  EXPECT_EQ(probe("p"), R"(ok {"id":"shtool","name":"Shell tool","version":"1.0.0","risk":"execute","size":)" + size +
                            R"(,"system":null,"selected":"bundled"})");
  // prefer-system with a copy on PATH.
  const std::string bin = folder.make_dir("path-bin");
  folder.write("path-bin/shtool", "#!/bin/sh\n[ \"$1\" = --version ] && echo 'shtool 2.5.1'\nexit 0\n");
  std::filesystem::permissions(folder / "path-bin/shtool", std::filesystem::perms::owner_all);
  ::setenv("PATH", bin.c_str(), 1);
  // 2.5.1 meets the minimum of 2.0, so the copy on PATH is preferred to the download.
  use_artefact(Json::object(), {{"resolve", "prefer-system"}, {"systemNames", {"shtool"}}, {"minVersion", "2.0"}});
  const Json found = harness.ok_json(&tool_probe_command, "tool_probe", {{"pluginId", "p"}, {"toolId", "shtool"}});
  // `/` binds tighter than `+`, so the path is joined first and then put between the pieces of
  // JSON.
  EXPECT_EQ(found["system"], Json::parse(R"({"version": "2.5.1", "path": ")" + folder / "path-bin/shtool" + "\"}"));
  EXPECT_EQ(found["selected"], "system");
  // and tool_get takes it
  EXPECT_EQ(get(), R"(ok {"id":"shtool","version":"2.5.1","source":"system"})");
  EXPECT_EQ(downloads(), 0u);
  // The user's choice wins; a declared but ungranted tool can be probed.
  EXPECT_EQ(call(&tool_declare_command, "tool_declare", {{"pluginId", "d"}, {"tools", {"shtool"}}}), "ok null");
  EXPECT_EQ(call(&tool_set_source_command, "tool_set_source", {{"pluginId", "d"}, {"toolId", "shtool"}, {"source", "bundled"}}),
            "ok null");
  EXPECT_EQ(harness.ok_json(&tool_probe_command, "tool_probe", {{"pluginId", "d"}, {"toolId", "shtool"}})["selected"],
            "bundled");
  // Errors, in the order of the checks.
  EXPECT_EQ(probe("stranger"), "err tool_not_declared: shtool");
  EXPECT_EQ(call(&tool_probe_command, "tool_probe", {{"pluginId", "p"}, {"toolId", "zz"}}), "err tool_not_declared: zz");
  Json bare = Json::parse(catalog_text(Json::object(), Json::object()));
  bare["tools"][0]["platforms"] = Json::object();
  install_catalog(*parse_catalog(dump_json(bare)));
  EXPECT_EQ(probe("p"), "err tool_unavailable: shtool 当前平台没有产物");
  use_catalog(Json::object(), Json::object(), Json::array({"shtool@1.0.0"}));
  // This plugin never declared the tool, yet the answer is the revocation: probing checks that
  // first.
  EXPECT_EQ(probe("stranger"), "err tool_revoked: shtool@1.0.0");
}

}  // namespace
}  // namespace yeru::tool_runtime
