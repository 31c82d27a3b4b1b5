#include "shell/utility_commands.hpp"

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "shell/launch/process_start.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace yeru::shell {

using framework::AnswerLater;
using framework::CommandCall;
using framework::CommandResult;

namespace {

constexpr std::string_view portable_marker = "yeru-portable.marker";

// The command line as the kernel keeps it: the arguments exactly as given, bytes and all.
std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = std::min(all.find('\0', start), all.size());
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

std::optional<std::string> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path.string();
}

// "1", or "true" in any ASCII letter case; nothing else ("1 ", "yes", "on", empty, bytes that
// are not text).
bool safe_mode_value(const std::string& value) {
  if (!is_valid_utf8(value)) return false;
  return value == "1" || ascii_lowercase(value) == "true";
}

bool safe_mode(const StartupSources& sources) {
  // Every argument counts here, the program's own name included.
  for (const auto& arg : sources.args) {
    if (arg == "--safe-mode") return true;
  }
  return sources.safe_mode_env && safe_mode_value(*sources.safe_mode_env);
}

// A regular file of that name beside the program, links followed.
bool portable(const StartupSources& sources) {
  if (!sources.executable) return false;
  const std::filesystem::path executable(*sources.executable);
  if (!executable.has_parent_path() || executable.parent_path() == executable) return false;
  const std::string marker = (executable.parent_path() / portable_marker).string();
  struct stat status {};
  return ::stat(marker.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

StartupSources current_startup_sources() {
  StartupSources sources;
  sources.args = process_arguments();
  if (const char* value = std::getenv("YERU_SAFE_MODE")) sources.safe_mode_env = value;
  sources.executable = executable_path();
  sources.launch = launch_flags();
  return sources;
}

Json startup_flags_json(const StartupSources& sources) {
  return Json{{"safeMode", safe_mode(sources)},
              {"portable", portable(sources)},
              {"background", sources.launch.background},
              {"minimized", sources.launch.minimized}};
}

CommandResult process_started_ms_command(CommandCall&) { return Json(process_start_ms()); }

CommandResult startup_flags_command(CommandCall&) { return startup_flags_json(current_startup_sources()); }

CommandResult read_clipboard_command(CommandCall& call) {
  const Resolver resolver = call.resolver;
  call.app.read_clipboard_text([resolver](Result<std::string> text) {
    if (!text) return (void)resolver.reject(text.error());
    // The owner may hand over bytes that are not UTF-8; the page only takes text.
    resolver.resolve(Json(to_valid_utf8(*text)));
  });
  return AnswerLater{};
}

}  // namespace yeru::shell
