#pragma once
// A temporary home for one test: HOME and the XDG data, config, cache and runtime folders
// point into a fresh TempFolder for the life of this object and are restored afterwards, so
// the application folders, the private temporary folder and the desktop entries of the
// program under test never touch the real user's.

#include "support/temp_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yeru::testing {

class TempHome {
 public:
  TempHome() {
    set("HOME", m_folder.text());
    set("XDG_DATA_HOME", m_folder.make_dir("data"));
    set("XDG_CONFIG_HOME", m_folder.make_dir("config"));
    set("XDG_CACHE_HOME", m_folder.make_dir("cache"));
    const std::string runtime = m_folder.make_dir("runtime");
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    set("XDG_RUNTIME_DIR", runtime);
  }
  ~TempHome() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const TempFolder& folder() const { return m_folder; }
  std::filesystem::path home() const { return m_folder.path(); }
  std::filesystem::path data_home() const { return m_folder.path() / "data"; }
  std::filesystem::path config_home() const { return m_folder.path() / "config"; }
  std::filesystem::path runtime_dir() const { return m_folder.path() / "runtime"; }
  // The program's application folder ($XDG_DATA_HOME/com.yeru.editor).
  std::filesystem::path app_data() const { return data_home() / "com.yeru.editor"; }

  // Sets another environment variable until this home goes away (all are restored in the
  // reverse order they were set).
  void set_variable(const char* name, const std::string& value) { set(name, value); }

  // The variables as NAME=value lines, for a child process started with its own environment.
  std::vector<std::string> environment() const {
    return {"HOME=" + home().string(), "XDG_DATA_HOME=" + data_home().string(),
            "XDG_CONFIG_HOME=" + config_home().string(), "XDG_CACHE_HOME=" + (home() / "cache").string(),
            "XDG_RUNTIME_DIR=" + runtime_dir().string()};
  }

 private:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }

  TempFolder m_folder;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace yeru::testing
