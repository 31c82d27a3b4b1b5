/*
 * Checks how folders are derived from HOME, the XDG variables and the user-dirs.dirs file. The
 * environment belongs to the whole process, so each test changes it through a guard that restores
 * it on leaving. The resolver is asked again after each change and must follow the values of that
 * moment.
 */
#include "framework/path_resolver.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace yeru::framework {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class EnvironmentGuard {
 public:
  // Sets the variable, or removes it when value is nullopt.
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change saves the old value. XDG_DATA_HOME is set three times in one test, and
    // saving again would keep a test value as the original.
    if (!m_saved.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // Copied at once, because the pointer from getenv may not survive a later setenv. nullopt
      // records that the variable was unset, which is not the same as empty.
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  // Runs on a failed ASSERT as well, so later tests in the process see the old environment.
  ~EnvironmentGuard() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(PathResolver, ApplicationFoldersFollowXdgDataHomeOrHome) {
  EnvironmentGuard env;
  const PathResolver paths("com.yeru.editor");
  env.set("HOME", "/home/ann");
  env.set("XDG_DATA_HOME", "/data/ann");
  EXPECT_EQ(paths.app_data_dir().value(), fs::path("/data/ann/com.yeru.editor"));
  EXPECT_EQ(paths.app_local_data_dir().value(), fs::path("/data/ann/com.yeru.editor"));
  // A relative path is treated like an unset variable: both fall back to .local/share under HOME.
  env.set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(paths.app_data_dir().value(), fs::path("/home/ann/.local/share/com.yeru.editor"));
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(paths.app_data_dir().value(), fs::path("/home/ann/.local/share/com.yeru.editor"));
  EXPECT_EQ(paths.config_dir().value(), fs::path("/home/ann/.config"));
}

TEST(PathResolver, DocumentsFolderComesFromUserDirs) {
  EnvironmentGuard env;
  const fs::path config = fs::path(::testing::TempDir()) / "yeru-user-dirs-test";
  fs::create_directories(config);
  env.set("HOME", "/home/ann");
  env.set("XDG_CONFIG_HOME", config.string());
  const PathResolver paths("com.yeru.editor");

  // A file left by an earlier run would hide this case: without user-dirs.dirs the call must fail,
  // not guess a folder.
  fs::remove(config / "user-dirs.dirs");
  EXPECT_FALSE(paths.document_dir());

  const struct {
    const char* file;
    std::optional<fs::path> expected;
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", fs::path("/home/ann/Dokumente")},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", fs::path("/srv/docs")},
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on file before
    // document_dir() reads it. Opening it also truncates the previous case.
    std::ofstream(config / "user-dirs.dirs") << c.file;
    auto documents = paths.document_dir();
    EXPECT_EQ(documents ? std::optional<fs::path>(*documents) : std::nullopt, c.expected) << c.file;
  }
  fs::remove_all(config);
}

}  // namespace
}  // namespace yeru::framework
