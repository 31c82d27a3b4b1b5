#pragma once
// A fresh folder under the test's temporary folder, removed with everything in it at the
// end of the test (permissions taken away by the test are given back first).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace yeru::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "yeru-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    // Canonical, so that it compares with the paths that watchers and scans report.
    std::error_code error;
    m_path = std::filesystem::canonical(pattern, error);
    if (error) m_path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ignored)) {
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::string text() const { return m_path.string(); }
  // The absolute path of a name inside the folder, as text.
  std::string operator/(std::string_view relative) const { return (m_path / relative).string(); }

  // Writes a file (and its missing folders) with the given bytes; answers its path.
  std::string write(std::string_view relative, std::string_view bytes) const {
    const auto file = m_path / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
  std::string make_dir(std::string_view relative) const {
    const auto folder = m_path / relative;
    std::filesystem::create_directories(folder);
    return folder.string();
  }

 private:
  std::filesystem::path m_path;
};

// Reads a whole file, for checks.
inline std::string file_content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace yeru::testing
