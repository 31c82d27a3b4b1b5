#include "shell/launch/launcher.hpp"

#include "core/sibling_module.hpp"
#include "core/text_format.hpp"
#include "platform/private_temp_dir.hpp"

#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace yeru::shell {

namespace {

// This start as a second start hands it over: its arguments, working folder and the
// desktop's activation token.
framework::LaunchMessage this_start(int argc, char** argv) {
  framework::LaunchMessage start;
  for (int i = 0; i < argc; ++i) start.args.push_back(argv[i]);
  std::error_code error;
  start.cwd = std::filesystem::current_path(error).string();
  // The desktop's token for this start: the first instance takes the focus with it.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* token = std::getenv(name); token != nullptr && *token != '\0') start.activation_token = token;
  }
  return start;
}

Result<std::unique_ptr<framework::SingleInstance>, framework::ClaimError> claim_instance(int argc, char** argv) {
  auto folder = platform::ensure_private_temp_dir();
  if (!folder) return framework::ClaimError{framework::ClaimFailure::unclaimable, folder.error()};
  return framework::SingleInstance::claim(framework::SingleInstanceOptions{.folder = *folder}, this_start(argc, argv));
}

}  // namespace

void end_process(int exit_code) {
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

void launch(int argc, char** argv, const char* host_module) {
  // A peer that hangs up mid-write (HTTP, LAN share, a tool's pipe) must cost one request,
  // not the process; tool processes get SIGPIPE back at its default when they start.
  std::signal(SIGPIPE, SIG_IGN);

  HostStart host{.argc = argc, .argv = argv, .claim = {}};
  if (auto claimed = claim_instance(argc, argv)) {
    // Handed to the running program: this start is done.
    if (!*claimed) end_process(0);
    host.claim.instance = (*claimed)->release();
  } else if (claimed.error().kind == framework::ClaimFailure::hand_over_failed) {
    // The program runs: a second one beside it would write the same stores.
    std::fprintf(stderr, "[yeru] the running program did not take this start: %s\n", claimed.error().message.c_str());
    end_process(hand_over_failed_exit_code);
  } else {
    std::fprintf(stderr, "[yeru] single instance: %s\n", claimed.error().message.c_str());
  }

  // Symbols of the desktop libraries resolve as they would for an executable linked to them
  // (modules they load later look some up globally).
  auto module = load_module_beside_executable(host_module, RTLD_LAZY | RTLD_GLOBAL);
  if (!module) {
    std::fprintf(stderr, "[yeru] cannot load the program: %s\n", module.error().c_str());
    end_process(fatal_exit_code);
  }
  const auto entry_point = module_entry(*module, host_entry_name);
  if (!entry_point) {
    std::fprintf(stderr, "[yeru] %s: %s\n", host_module, entry_point.error().c_str());
    end_process(fatal_exit_code);
  }
  auto entry = reinterpret_cast<HostEntry>(*entry_point);
  entry(&host);
  end_process(fatal_exit_code);  // the host ends the process itself
}

}  // namespace yeru::shell
