// The program's own records are read with a limit that fits their kind, so a huge file (here
// a sparse one of 1 GiB) costs no memory: the command driver, held to little more memory than
// it has when idle, still answers the call that reads the record, which counts as damaged and
// takes the record's usual fall-back (the snapshot catalog, signed out, no paired devices).

#include "core/json.hpp"
#include "support/temp_folder.hpp"
#include "support/temp_home.hpp"
#include "tool_runtime/support/driver_session.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace yeru::tool_runtime {
namespace {

using testing::DriverSession;

constexpr std::uint64_t huge = 1ull << 30;
// What the driver may take on top of what it holds when idle: room for more threads and the
// call's work, far from a copy of the huge file.
constexpr std::uint64_t headroom = 384ull << 20;

// A file of `size` bytes that takes no room on the disk.
void write_sparse(const std::filesystem::path& path, std::uint64_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path).close();
  std::filesystem::resize_file(path, size);
}

// The driver's writable private memory (what RLIMIT_DATA counts), in bytes.
std::uint64_t data_size(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmData:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

struct RecordCase {
  const char* name;
  friend void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }
  const char* file;  // in the application folder
  std::vector<std::string> driver_options;
  Json call;
  std::function<void(const Json& ok)> check;  // of the answer's "ok" value
};

class RecordLimitTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordLimitTest, AHugeFileIsDamagedAndCostsNoMemory) {
  const RecordCase& c = GetParam();
  yeru::testing::TempHome home;
  yeru::testing::TempFolder folder;
  folder.make_dir("notes");
  std::filesystem::create_directories(home.app_data() / "tools");
  home.folder().write("data/com.yeru.editor/tools/catalog.remote.json", "{}");
  home.folder().write("data/com.yeru.editor/tools/catalog.remote.meta.json", "{\"fetchedAt\":1}");
  write_sparse(home.app_data() / c.file, huge);
  // A test network that knows no host: nothing goes out.
  std::vector<std::string> args{YERU_COMMAND_DRIVER, "--test-network", folder.write("network.json", "{}")};
  args.insert(args.end(), c.driver_options.begin(), c.driver_options.end());
  DriverSession driver(args);

  driver.send({{"id", 0}, {"cmd", "tool_policy"}, {"args", {{"pluginId", "p"}}}});
  ASSERT_TRUE(driver.read_until([](const Json& line) { return line.value("id", -1) == 0; }));
  const rlimit limit{data_size(driver.pid()) + headroom, data_size(driver.pid()) + headroom};
  ASSERT_EQ(::prlimit(driver.pid(), RLIMIT_DATA, &limit, nullptr), 0);

  Json call = c.call;
  if (call["args"].contains("root")) call["args"]["root"] = folder / "notes";
  call["id"] = 1;
  driver.send(call);
  const auto answer = driver.read_until([](const Json& line) { return line.value("id", -1) == 1; });
  ASSERT_TRUE(answer) << "the driver did not answer: it could not read the file within its memory";
  ASSERT_TRUE(answer->contains("ok")) << answer->dump();
  c.check((*answer)["ok"]);
  driver.close_input();
  EXPECT_TRUE(driver.ended());
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordLimitTest,
    ::testing::Values(
        // the catalog cache's signature: the snapshot stays (the fetch finds no host)
        RecordCase{"catalog_signature", "tools/catalog.remote.sig", {},
                   {{"cmd", "tool_list"}, {"args", {{"pluginId", "p"}}}},
                   [](const Json& ok) { EXPECT_EQ(ok, Json::array()); }},
        // the sign-in file: signed out as damaged
        RecordCase{"sign_in", "license/gorun-auth.json", {}, {{"cmd", "gorun_auth_status"}, {"args", Json::object()}},
                   [](const Json& ok) {
                     EXPECT_EQ(ok["signed_in"], false) << ok.dump();
                     EXPECT_EQ(ok["reason"], "登录信息已损坏") << ok.dump();
                   }},
        // the paired devices: the share starts with none
        RecordCase{"paired_devices", "lan-share-devices.json", {"--lan-address", "127.0.0.77"},
                   {{"cmd", "lan_share_start"}, {"args", {{"root", ""}}}},
                   [](const Json& ok) {
                     EXPECT_EQ(ok["running"], true) << ok.dump();
                     EXPECT_EQ(ok["devices"], Json::array()) << ok.dump();
                   }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace yeru::tool_runtime
