/*
 * Works out per-user folders as paths, without creating them or checking that they exist. The
 * lookups build on each other: data and config fall back on home when their variable is unusable,
 * and documents needs both home and config before it can read its setting. A home that cannot be
 * found is therefore the error the folders derived from it report.
 */
#include "framework/path_resolver.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace yeru::framework {

namespace fs = std::filesystem;

namespace {

// Unset and empty variables both give an empty string, so callers need one test only.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> absolute_env_path(const char* name) {
  const std::string value = environment(name);
  if (value.empty() || value.front() != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<std::string> home_from_user_database() {
  // sysconf gives -1 when it has no limit to suggest; the fixed size then stands in.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null, so
  // both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  // Copied, because pw_dir points into `buffer`, which ends with this call.
  return std::string(found->pw_dir);
}

// One line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents". Only "$HOME/" or an
// absolute path may follow the quote, as the format allows.
std::optional<fs::path> parse_user_dir_line(std::string_view line, std::string_view name, const fs::path& home) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with(name)) return std::nullopt;
  line.remove_prefix(name.size());
  // Also turns away longer names that merely begin with `name`.
  if (!line.starts_with("=\"")) return std::nullopt;
  line.remove_prefix(2);
  const auto closing = line.find('"');
  if (closing == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(0, closing);
  if (value.starts_with("$HOME")) {
    value.remove_prefix(5);
    if (value.empty()) return home;
    if (value.front() != '/') return std::nullopt;
    // The slash is dropped because joining an absolute path would replace `home`: "$HOME/Docs"
    // leaves "/Docs", then "Docs". "$HOMEX/Docs" was refused above.
    return home / fs::path(value.substr(1));
  }
  if (value.empty() || value.front() != '/') return std::nullopt;
  return fs::path(value);
}

}  // namespace

Result<fs::path> PathResolver::home_dir() const {
  const std::string home = environment("HOME");
  if (!home.empty()) return fs::path(home);
  if (auto from_database = home_from_user_database()) return fs::path(*from_database);
  return Error{"unknown path: the home folder is not known"};
}

Result<fs::path> PathResolver::data_dir() const {
  if (auto xdg = absolute_env_path("XDG_DATA_HOME")) return *xdg;
  return TRY(home_dir()) / ".local" / "share";
}

Result<fs::path> PathResolver::config_dir() const {
  if (auto xdg = absolute_env_path("XDG_CONFIG_HOME")) return *xdg;
  return TRY(home_dir()) / ".config";
}

Result<fs::path> PathResolver::document_dir() const {
  const auto home = TRY(home_dir());
  const auto config = TRY(config_dir());
  std::ifstream file(config / "user-dirs.dirs");
  std::string line;
  std::optional<fs::path> documents;
  // A file that cannot be opened ends the loop at once, and so counts as no folder configured.
  while (std::getline(file, line)) {
    if (auto parsed = parse_user_dir_line(line, "XDG_DOCUMENTS_DIR", home)) documents = *parsed;  // last one wins
  }
  if (!documents) return Error{"unknown path: no documents folder is configured"};
  return *documents;
}

Result<fs::path> PathResolver::app_data_dir() const {
  return TRY(data_dir()) / m_identifier;
}

Result<fs::path> PathResolver::app_local_data_dir() const { return app_data_dir(); }

}  // namespace yeru::framework
