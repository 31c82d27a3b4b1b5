/*
 * Makes, names and clears the temporary folders of downloads. The name carries the process id and
 * creation time, which create() writes and owner_of() reads back, so a cleanup can tell an
 * abandoned folder from one in use without a lock file. The process must call
 * remove_stale_download_folders before its first create(), because that call fixes the time before
 * which a folder with its own id counts as left over. DownloadFolder has no destructor that
 * deletes, so its owner calls remove().
 */
#include "tool_runtime/detail/download_folder.hpp"

#include "core/io_error.hpp"
#include "core/text_format.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace yeru::tool_runtime::detail {

namespace {

std::string folder_prefix(std::string_view tool_id) { return format_text(".tmp-{}-", tool_id); }

std::uint64_t nanoseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

struct Owner {
  pid_t pid;
  std::uint64_t created;  // nanoseconds since the epoch
};

// The process id and time of "{pid}-{digits}", or none for any other text.
std::optional<Owner> owner_of(std::string_view rest) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  // from_chars accepts a minus sign, and kill() gives zero and negative ids a meaning for groups
  // of processes, so they are refused here.
  if (error != std::errc() || end == rest.data() || pid <= 0) return std::nullopt;
  std::string_view tail(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
  if (!tail.starts_with('-') || tail.size() < 2) return std::nullopt;
  // Digits alone may follow, which keeps similar tool ids apart: for tool `a`, the folder
  // .tmp-a-7-12-99 of tool `a-7` leaves "7-12-99", and its second dash refuses it.
  for (char c : tail.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t created = 0;
  // A number too large for 64 bits counts as time 0, older than this run.
  if (std::from_chars(tail.data() + 1, tail.data() + tail.size(), created).ec != std::errc()) created = 0;
  return Owner{pid, created};
}

// When this process first looked for stale folders: every folder of its own was named later.
std::uint64_t first_cleanup() {
  static const std::uint64_t first = nanoseconds_since_epoch();
  return first;
}

// Signal 0 only tests for the process. EPERM means it exists under another user, so ESRCH alone
// counts as gone.
bool is_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

Result<DownloadFolder> DownloadFolder::create(const std::filesystem::path& tool_folder, std::string_view tool_id) {
  DownloadFolder folder;
  folder.m_path = tool_folder / format_text("{}{}-{}", folder_prefix(tool_id), ::getpid(), nanoseconds_since_epoch());
  std::error_code ignored;
  std::filesystem::remove_all(folder.m_path, ignored);
  std::error_code error;
  std::filesystem::create_directories(folder.unpacked(), error);
  if (error) return Error{os_error_text(error)};
  return folder;
}

void DownloadFolder::remove() {
  if (m_path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

void remove_stale_download_folders(const std::filesystem::path& tool_folder, std::string_view tool_id) {
  const std::uint64_t this_run = first_cleanup();
  const std::string prefix = folder_prefix(tool_id);
  std::error_code error;
  std::filesystem::directory_iterator entries(tool_folder, error);
  if (error) return;
  // Collected first and removed afterwards, so the folder does not change while it is iterated.
  std::vector<std::filesystem::path> stale;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const auto owner = owner_of(std::string_view(name).substr(prefix.size()));
    if (!owner) continue;
    // With `this_run` at 500, a folder with this process's id and time 400 goes, one with 600
    // stays.
    const bool earlier_namesake = owner->pid == ::getpid() && owner->created < this_run;
    if (earlier_namesake || (owner->pid != ::getpid() && !is_running(owner->pid))) stale.push_back(entry.path());
  }
  for (const auto& path : stale) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace yeru::tool_runtime::detail
