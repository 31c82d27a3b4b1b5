#include "shell/desktop_integration/desktop_integration_commands.hpp"

#include "core/io_error.hpp"
#include "core/stored_file.hpp"
#include "core/text_format.hpp"
#include "platform/default_app_chooser.hpp"
#include "platform/desktop_registration.hpp"
#include "platform/private_temp_dir.hpp"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace yeru::shell {

using framework::AnswerLater;
using framework::CommandCall;
using framework::CommandResult;

namespace {

platform::DesktopRegistration& registration() { return platform::system_desktop_registration(); }

// The file and the folder made for it; failures are left to the private folder's owner.
void remove_reader_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::remove(path.parent_path(), ignored);
}

Json scheme_state() { return std::string(platform::scheme_state_text(registration().uri_scheme_state())); }

// Each chooser gets a reader file of its own, in a folder of its own (the name is the one the
// chooser shows): two choosers open at once must not share one file that the first to close
// would delete under the other.
Result<std::filesystem::path> write_reader_file() {
  const auto folder = TRY(platform::ensure_private_temp_dir());
  std::string pattern = folder + "/reader-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return Error{format_text("{}: {}", pattern, last_os_error_text())};
  const auto path = std::filesystem::path(pattern) / default_reader_file_name;
  if (auto written = write_file_atomically(path, default_reader_content, 0600); !written) {
    remove_reader_file(path);
    return std::move(written).take_error();
  }
  return path;
}

}  // namespace

CommandResult set_folder_context_menu_command(CommandCall& call) {
  const bool enabled = TRY(call.require<bool>("enabled"));
  TRY(registration().set_folder_entry(enabled));
  return enabled;
}

CommandResult uri_scheme_status_command(CommandCall&) { return scheme_state(); }

CommandResult set_uri_scheme_registered_command(CommandCall& call) {
  const bool enabled = TRY(call.require<bool>("enabled"));
  TRY(registration().set_uri_scheme(enabled));
  return scheme_state();
}

CommandResult is_default_md_reader_command(CommandCall&) { return registration().is_default_markdown_reader(); }

CommandResult open_default_apps_command(CommandCall& call) {
  auto& chooser = call.state<platform::DefaultAppChooser>();
  const auto path = TRY(write_reader_file());
  chooser.choose_default(path.string(), [path, resolver = call.resolver](Status outcome) {
    remove_reader_file(path);
    if (outcome) {
      resolver.resolve_null();
    } else {
      resolver.reject(outcome.error());
    }
  });
  return AnswerLater{};
}

}  // namespace yeru::shell
