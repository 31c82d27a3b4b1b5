// Command-line entry points to the tool runtime for benchmarks against other programs:
//   tool_runtime_cli unpack ARCHIVE KIND TARGET     unpack_tool_archive into an empty folder
//   tool_runtime_cli verify CATALOG SIGFILE KEY     verify_catalog (the .minisig as sent: base64 of it)
//   tool_runtime_cli signature-only CATALOG SIGFILE KEY   the minisign checks alone, no JSON
//   tool_runtime_cli make-catalog FILE SIZE         a valid catalog of about SIZE bytes
//   tool_runtime_cli time-verify CATALOG SIGFILE KEY N   verify_catalog in-process against
//                                                   `minisign -V` as a whole process, N rounds
//                                                   in turn: medians, 10th and 90th percentiles

#include "core/crypto.hpp"
#include "core/minisign.hpp"
#include "tool_runtime/archive_unpack.hpp"
#include "tool_runtime/catalog_verify.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

using namespace yeru;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// Tools with platform entries, like the published catalog, until the size is reached.
int make_catalog(const char* path, std::size_t size) {
  std::string text = "{\"schemaVersion\": 1, \"updatedAt\": \"2026-12-06T00:00:00Z\", \"revoked\": [], \"tools\": [";
  for (int i = 0; text.size() + 1200 < size; ++i) {
    if (i > 0) text += ",";
    const std::string id = "tool-" + std::to_string(i);
    text += "{\"id\": \"" + id + "\", \"name\": \"Tool " + std::to_string(i) +
            "\", \"version\": \"1.2.3\", \"license\": \"MIT\", \"risk\": \"execute\", \"minAppVersion\": null, "
            "\"resolve\": \"prefer-system\", \"minVersion\": \"1.0.0\", \"systemNames\": [\"" + id +
            "\"], \"allowedEnv\": [\"HOME_" + std::to_string(i) + "\"], \"platforms\": {";
    const char* platforms[] = {"linux-x64", "linux-arm64", "windows-x64"};
    for (int p = 0; p < 3; ++p) {
      if (p > 0) text += ", ";
      text += "\"" + std::string(platforms[p]) + "\": {\"url\": \"https://mirror.example/" + id + "/" + platforms[p] +
              ".tar.gz\", \"fallbackUrls\": [\"https://download.example/tools/" + id +
              ".tar.gz\"], \"sha256\": \"" + sha256_hex(id + platforms[p]) +
              "\", \"size\": 12345678, \"archive\": \"tar.gz\", \"entry\": \"" + id + "/bin/" + id +
              "\", \"baseArgs\": [\"--embed\"]}";
    }
    text += "}}";
  }
  text += "]}";
  if (text.size() < size) text.append(size - text.size(), ' ');
  std::ofstream(path, std::ios::binary) << text;
  return 0;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program to its end with its output thrown away; whether it succeeded.
bool run_quietly(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Samples {
  std::string name;
  std::vector<double> ms;
  double at(double fraction) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1))];
  }
};

// verify_catalog in this process against `minisign -V` as a whole process (the peer the
// program is measured against), round by round in turn, which goes first alternating. The
// program verifies in-process and keeps the current catalog while it verifies the next: so
// does this, keeping each round's catalog until the next round's is verified. The first
// verification, into memory the process has never touched, is printed apart. For reference:
// the signature checks and the JSON reading alone, and this CLI as a whole process (it starts
// slower than minisign: libarchive brings libxml2 and ICU along).
int time_verify(const char* self, const char* catalog_path, const char* signature_path, const char* key_text,
                int rounds) {
  const std::string catalog = read_file(catalog_path);
  const std::string signature_file = read_file(signature_path);
  const std::string served = base64_encode(signature_file);
  const std::vector<std::string> minisign{"minisign", "-V", "-q", "-P", key_text, "-m", catalog_path, "-x", signature_path};
  const std::vector<std::string> ours_process{self, "verify", catalog_path, signature_path, key_text};

  auto started = std::chrono::steady_clock::now();
  auto kept = tool_runtime::verify_catalog(catalog, served, key_text);
  const double first_ms = ms_since(started);
  if (!kept) return fail(kept.error());
  if (!run_quietly(minisign) || !run_quietly(ours_process)) return fail("minisign -V or this CLI failed");

  Samples in_process{"verify_catalog, in-process", {}};
  Samples peer{"minisign -V, whole process", {}};
  Samples signature_only{"  signature checks alone", {}};
  Samples json_only{"  parse_catalog alone", {}};
  Samples cli_process{"this CLI verify, whole proc", {}};
  const auto time_in_process = [&] {
    started = std::chrono::steady_clock::now();
    auto next = tool_runtime::verify_catalog(catalog, served, key_text);
    in_process.ms.push_back(ms_since(started));
    if (!next) std::exit(fail(next.error()));
    kept = std::move(next);  // the one before goes once this one is in place
  };
  const auto time_peer = [&] {
    started = std::chrono::steady_clock::now();
    if (!run_quietly(minisign)) std::exit(fail("minisign -V failed"));
    peer.ms.push_back(ms_since(started));
  };
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) time_in_process();
    time_peer();
    if (round % 2 == 1) time_in_process();
    started = std::chrono::steady_clock::now();
    const auto key = parse_minisign_public_key(key_text);
    const auto signature = parse_minisign_signature(signature_file);
    if (!key || !signature || !verify_minisign(*key, *signature, catalog)) std::exit(fail("the signature failed"));
    signature_only.ms.push_back(ms_since(started));
    started = std::chrono::steady_clock::now();
    auto parsed = tool_runtime::parse_catalog(catalog);
    json_only.ms.push_back(ms_since(started));
    if (!parsed) std::exit(fail("the catalog failed"));
    started = std::chrono::steady_clock::now();
    if (!run_quietly(ours_process)) std::exit(fail("this CLI failed"));
    cli_process.ms.push_back(ms_since(started));
  }
  double load = 0;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = -1;
    std::fclose(file);
  }
  std::printf("catalog of %zu bytes, %d interleaved rounds, load average %.2f\n", catalog.size(), rounds, load);
  std::printf("%-30s %8s %8s %8s\n", "(ms)", "p50", "p10", "p90");
  for (const Samples* samples : {&in_process, &peer, &signature_only, &json_only, &cli_process}) {
    std::printf("%-30s %8.2f %8.2f %8.2f\n", samples->name.c_str(), samples->at(0.5), samples->at(0.1), samples->at(0.9));
  }
  std::printf("first verify_catalog of this process (untouched memory): %.2f ms\n", first_ms);
  std::printf("ratio of medians, verify_catalog in-process / minisign -V (lower is better, goal <= 2): %.2f\n",
              in_process.at(0.5) / peer.at(0.5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "unpack" && argc == 5) {
    const auto unpacked = tool_runtime::unpack_tool_archive(argv[2], argv[3], argv[4]);
    return unpacked ? 0 : fail(unpacked.error());
  }
  if ((command == "verify" || command == "signature-only") && argc == 5) {
    const std::string catalog = read_file(argv[2]);
    const std::string signature_file = read_file(argv[3]);
    if (command == "signature-only") {
      const auto key = parse_minisign_public_key(argv[4]);
      const auto signature = parse_minisign_signature(signature_file);
      if (!key || !signature) return fail("bad key or signature");
      const auto verified = verify_minisign(*key, *signature, catalog);
      return verified ? 0 : fail(verified.error());
    }
    const auto verified = tool_runtime::verify_catalog(catalog, base64_encode(signature_file), argv[4]);
    return verified ? 0 : fail(verified.error());
  }
  if (command == "time-verify" && argc == 6) return time_verify(argv[0], argv[2], argv[3], argv[4], std::atoi(argv[5]));
  if (command == "make-catalog" && argc == 4) return make_catalog(argv[2], std::strtoull(argv[3], nullptr, 10));
  return fail("usage: tool_runtime_cli unpack ARCHIVE KIND TARGET | verify CATALOG SIGFILE KEY | "
              "signature-only CATALOG SIGFILE KEY | make-catalog FILE SIZE");
}
