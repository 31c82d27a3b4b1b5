#pragma once
// Temporary folders and file helpers for the watcher and search tests, and a log of what a
// watcher reported that a test can wait on with a deadline.

#include "workspace/watch/folder_watcher.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace yeru::testing {

// Creates or truncates the file and writes `text` with plain system calls.
inline void write_file(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())) << path;
  close(fd);
}

// Creates an empty file and nothing else: the watcher sees one creation.
inline void create_empty_file(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  close(fd);
}

inline void make_folders(const std::string& path) { std::filesystem::create_directories(path); }

// Entries of a /proc/self folder: "fd" for open descriptors, "task" for threads.
inline int count_entries_of_self(const char* folder) {
  int count = 0;
  std::error_code ignored;
  for (auto entry = std::filesystem::directory_iterator("/proc/self/" + std::string(folder), ignored);
       entry != std::filesystem::directory_iterator(); entry.increment(ignored)) {
    ++count;
  }
  return count;
}

// The process's open descriptors and threads, to see that what a watcher took is given back.
struct ProcessResources {
  int descriptors = count_entries_of_self("fd");
  int threads = count_entries_of_self("task");
  bool operator==(const ProcessResources&) const = default;
};

// "kind relative-path" lines of what a watcher reported, consecutive repeats folded (the
// kernel may or may not merge a repeated change before it is read).
class NotificationLog {
 public:
  explicit NotificationLog(std::string root) : m_root(std::move(root)) {}

  workspace::ChangeCallback callback() {
    return [this](const workspace::ChangeNotification& notification) { record(notification); };
  }

  void record(const workspace::ChangeNotification& notification) {
    std::lock_guard lock(m_mutex);
    for (const auto& path : notification.paths) {
      std::string line = std::string(kind_word(notification.kind)) + " " + relative(path);
      if (m_lines.empty() || m_lines.back() != line) m_lines.push_back(std::move(line));
    }
    m_changed.notify_all();
  }

  // Waits until `line` was reported; answers every line before it and forgets them all, or
  // fails the test at the deadline.
  std::vector<std::string> take_until(const std::string& line, std::chrono::milliseconds deadline = default_deadline) {
    std::unique_lock lock(m_mutex);
    std::vector<std::string> before;
    const bool seen = m_changed.wait_for(lock, deadline, [&] {
      for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i] == line) {
          before.assign(m_lines.begin(), m_lines.begin() + static_cast<std::ptrdiff_t>(i));
          m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return true;
        }
      }
      return false;
    });
    if (!seen) ADD_FAILURE() << "never reported: " << line << "; reported: " << joined();
    return before;
  }

 private:
  static std::string_view kind_word(workspace::ChangeKind kind) {
    switch (kind) {
      case workspace::ChangeKind::unspecified: return "changed";
      case workspace::ChangeKind::create: return "create";
      case workspace::ChangeKind::remove: return "remove";
      case workspace::ChangeKind::rename: return "rename";
      case workspace::ChangeKind::content: return "content";
      case workspace::ChangeKind::attributes: return "attributes";
    }
    return "?";
  }
  std::string relative(const std::string& path) const {
    if (path == m_root) return ".";
    if (path.starts_with(m_root + "/")) return path.substr(m_root.size() + 1);
    return "outside:" + path;
  }
  std::string joined() const {
    std::string all;
    for (const auto& line : m_lines) all += "[" + line + "] ";
    return all;
  }

  const std::string m_root;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

}  // namespace yeru::testing
