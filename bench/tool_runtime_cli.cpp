// Command-line entry points to the tool runtime for benchmarks against other programs:
//   tool_runtime_cli unpack ARCHIVE KIND TARGET     unpack_tool_archive into an empty folder
//   tool_runtime_cli verify CATALOG SIGFILE KEY     verify_catalog (the .minisig as sent: base64 of it)
//   tool_runtime_cli signature-only CATALOG SIGFILE KEY   the minisign checks alone, no JSON
//   tool_runtime_cli make-catalog FILE SIZE         a valid catalog of about SIZE bytes
//   tool_runtime_cli time-verify CATALOG SIGFILE KEY N   mean time of both checks inside one
//                                                   process (the program verifies in-process;
//                                                   this binary's start-up is not part of it)

#include "core/crypto.hpp"
#include "core/minisign.hpp"
#include "tool_runtime/archive_unpack.hpp"
#include "tool_runtime/catalog_verify.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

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

// Mean milliseconds of `work` over `rounds` runs.
template <class Work>
double mean_ms(int rounds, Work work) {
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (!work()) std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() / rounds;
}

int time_verify(const char* catalog_path, const char* signature_path, const char* key_text, int rounds) {
  const std::string catalog = read_file(catalog_path);
  const std::string signature_file = read_file(signature_path);
  const std::string served = base64_encode(signature_file);
  const double whole = mean_ms(rounds, [&] { return tool_runtime::verify_catalog(catalog, served, key_text).ok(); });
  const double signature_only = mean_ms(rounds, [&] {
    const auto key = parse_minisign_public_key(key_text);
    const auto signature = parse_minisign_signature(signature_file);
    return key && signature && verify_minisign(*key, *signature, catalog).ok();
  });
  std::printf("in-process, mean of %d: verify_catalog %.2f ms, minisign checks alone %.2f ms\n", rounds, whole,
              signature_only);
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
  if (command == "time-verify" && argc == 6) return time_verify(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  if (command == "make-catalog" && argc == 4) return make_catalog(argv[2], std::strtoull(argv[3], nullptr, 10));
  return fail("usage: tool_runtime_cli unpack ARCHIVE KIND TARGET | verify CATALOG SIGFILE KEY | "
              "signature-only CATALOG SIGFILE KEY | make-catalog FILE SIZE");
}
