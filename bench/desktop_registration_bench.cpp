// The desktop-registration queries with 300 other programs' entries installed:
//   uri_scheme_status and is_default_md_reader when a default is set (the usual case) and when
//   none is (the lookup then reads every entry), beside `xdg-mime query default`, the
//   desktop's own answer to the same question, started as a process.
// Run: build/bench/desktop_registration_bench

#include "platform/xdg_desktop_registration.hpp"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Home {
  fs::path root;
  Home() {
    std::string pattern = (fs::temp_directory_path() / "yeru-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "system-config").c_str(), 1);
    fs::create_directories(root / "config");
    const fs::path applications = root / "system" / "applications";
    fs::create_directories(applications);
    for (int i = 0; i < 300; ++i) {
      std::ofstream(applications / ("program-" + std::to_string(i) + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=Program " << i << "\nExec=/usr/bin/program-" << i
          << " %F\nMimeType=text/plain;image/png;application/pdf;text/x-type-" << i << ";\n";
    }
  }
  ~Home() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Home& home() {
  static Home instance;
  return instance;
}

// Registered: our scheme entry and a Markdown default are set. Otherwise no default is set
// and every lookup reads all 300 entries.
void set_defaults(bool registered) {
  const fs::path list = home().root / "config" / "mimeapps.list";
  fs::remove(list);
  yeru::platform::XdgDesktopRegistration registration;
  (void)registration.set_uri_scheme(registered);
  if (registered) std::ofstream(list, std::ios::app) << "text/markdown=program-7.desktop;\n";
}

void UriSchemeStatus(benchmark::State& state) {
  home();
  set_defaults(state.range(0) == 1);
  yeru::platform::XdgDesktopRegistration registration;
  for (auto _ : state) benchmark::DoNotOptimize(registration.uri_scheme_state());
}
BENCHMARK(UriSchemeStatus)->ArgName("registered")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void IsDefaultMdReader(benchmark::State& state) {
  home();
  set_defaults(state.range(0) == 1);
  yeru::platform::XdgDesktopRegistration registration;
  for (auto _ : state) benchmark::DoNotOptimize(registration.is_default_markdown_reader());
}
BENCHMARK(IsDefaultMdReader)->ArgName("associated")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void XdgMimeQueryDefault(benchmark::State& state) {
  home();
  set_defaults(true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::system("xdg-mime query default x-scheme-handler/yeru >/dev/null 2>&1"));
  }
}
BENCHMARK(XdgMimeQueryDefault)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
