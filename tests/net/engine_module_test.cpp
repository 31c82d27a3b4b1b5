// The client's engine (libcurl and what it brings in) seen from a program that loads it on
// its first request from the module beside its executable (net_engine_probe): nothing of it is
// mapped before that request; with the module beside the program requests succeed and libcurl
// is mapped after; without a usable module (none, no module, one cut short) each request fails
// with the reason and the program goes on.

#include "net/http_client.hpp"
#include "support/child_process.hpp"
#include "support/https_server.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace yeru::net {
namespace {

using yeru::testing::ChildProcess;
using yeru::testing::HttpsServer;
using yeru::testing::ScriptedReply;
using yeru::testing::TempFolder;

constexpr const char* module_name = "yeru-net-engine.so";

struct ProbeRun {
  int exit_code = -1;
  std::string before;
  std::vector<std::string> requests;
  std::string after;
};

ProbeRun run_probe(const std::string& program, const std::string& url) {
  ChildProcess child({program, url});
  auto [code, output] = child.finish(std::chrono::seconds(30));
  ProbeRun run;
  run.exit_code = code;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("before: ")) run.before = line.substr(8);
    if (line.starts_with("request: ")) run.requests.push_back(line.substr(9));
    if (line.starts_with("after: ")) run.after = line.substr(7);
  }
  return run;
}

// What the dynamic loader says of a file that cannot be loaded.
std::string loader_error(const std::string& path) {
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module != nullptr) {
    ::dlclose(module);
    return "(it loads)";
  }
  return ::dlerror();
}

// The built module cut in the middle of its last loadable segment, as a partly written
// update leaves it.
std::string cut_module() {
  const auto built = std::filesystem::path(YERU_NET_ENGINE_PROBE).parent_path() / module_name;
  std::ifstream in(built, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < sizeof(ElfW(Ehdr))) return bytes;
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(bytes.data());
  const auto* segments = reinterpret_cast<const ElfW(Phdr)*>(bytes.data() + header->e_phoff);
  std::size_t keep = bytes.size();
  for (int i = 0; i < header->e_phnum; ++i) {
    if (segments[i].p_type == PT_LOAD) keep = segments[i].p_offset + segments[i].p_filesz / 2;
  }
  bytes.resize(keep);
  return bytes;
}

enum class Beside { the_built_module, nothing, a_file_that_is_no_module, a_module_cut_short };

TEST(EngineModule, IsLoadedOnTheFirstRequestAndEachRequestSaysWhenItCannotBe) {
  HttpsServer server({.tls = false});
  struct Case {
    const char* path;
    Beside beside;
  };
  const Case cases[] = {
      {"/built", Beside::the_built_module},
      {"/nothing", Beside::nothing},
      {"/not-a-module", Beside::a_file_that_is_no_module},
      {"/cut-short", Beside::a_module_cut_short},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path);
    server.route(row.path, ScriptedReply{.body = "hello"});
    TempFolder folder;
    std::string program = YERU_NET_ENGINE_PROBE;
    if (row.beside != Beside::the_built_module) {
      program = folder / "net_engine_probe";
      std::filesystem::copy_file(YERU_NET_ENGINE_PROBE, program);
      if (row.beside == Beside::a_file_that_is_no_module) folder.write(module_name, "not a module\n");
      if (row.beside == Beside::a_module_cut_short) folder.write(module_name, cut_module());
    }

    const ProbeRun run = run_probe(program, server.url("127.0.0.1", row.path));

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.before, "none");
    ASSERT_EQ(run.requests.size(), 2U);
    if (row.beside == Beside::the_built_module) {
      for (const auto& request : run.requests) EXPECT_EQ(request, "ok 200 hello");
      EXPECT_NE(run.after.find("libcurl.so"), std::string::npos) << run.after;
      EXPECT_EQ(server.request_count(row.path), 2U);
      continue;
    }
    const std::string module = folder / module_name;
    const std::string failed = "failed " + std::to_string(static_cast<int>(FailureKind::transfer)) + " ";
    for (const auto& request : run.requests) {
      EXPECT_TRUE(request.starts_with(failed)) << request;
      EXPECT_NE(request.find(module), std::string::npos) << request;
      const std::string reason = row.beside == Beside::a_module_cut_short ? module + ": the file is cut short: it has "
                                                                           : loader_error(module);
      EXPECT_NE(request.find(reason), std::string::npos) << request;
    }
    EXPECT_EQ(run.after, "none");
    EXPECT_EQ(server.request_count(row.path), 0U);
  }
}

}  // namespace
}  // namespace yeru::net
