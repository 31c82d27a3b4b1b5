#pragma once
// The per-user folders of the application, from the XDG base-directory variables. They are
// read on every call (nothing cached), so tests can point HOME and XDG_* at temporary folders.

#include "core/result.hpp"

#include <filesystem>
#include <string>

namespace yeru::framework {

class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : m_identifier(std::move(identifier)) {}

  const std::string& identifier() const { return m_identifier; }

  // $HOME, else the user database's home folder.
  Result<std::filesystem::path> home_dir() const;
  // $XDG_DATA_HOME when absolute, else ~/.local/share.
  Result<std::filesystem::path> data_dir() const;
  // $XDG_CONFIG_HOME when absolute, else ~/.config.
  Result<std::filesystem::path> config_dir() const;
  // XDG_DOCUMENTS_DIR of user-dirs.dirs; an error when the user has none configured.
  Result<std::filesystem::path> document_dir() const;

  // The roaming and the local application folder; on Linux both are data_dir()/identifier.
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> app_local_data_dir() const;

 private:
  std::string m_identifier;
};

}  // namespace yeru::framework
