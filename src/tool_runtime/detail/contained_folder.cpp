/*
 * Creates folders, files, links and run bits below one opened folder, working from descriptors
 * instead of full paths. Each operation takes its parent folder from parent_of, which goes through
 * make_folders and keeps the last parent open, and then acts on the final name alone. Failed
 * system calls on the way come back through os_failure, which also tells a link in the way from
 * other errors. Separately, resolves_beneath asks the kernel where a path leads and turns to
 * walk_beneath when openat2 does not exist.
 */
#include "tool_runtime/detail/contained_folder.hpp"

#include "core/io_error.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <string>

namespace yeru::tool_runtime::detail {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// ELOOP: the last part is a link (O_NOFOLLOW); ENOTDIR: a link or file stands where a folder
// is expected.
bool is_link_error(int error) { return error == ELOOP || error == ENOTDIR; }

// Sets `refusal` for link errors and otherwise leaves it as it was, so the caller must start it at
// Refusal::none to tell the two apart.
Error os_failure(Refusal& refusal, int error) {
  if (is_link_error(error)) refusal = Refusal::passes_through_link;
  return Error{os_error_text(error)};
}

// No parts give ".", because the system calls used here refuse an empty path.
std::string joined(const PathParts& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += parts[i];
  }
  return path.empty() ? std::string(".") : path;
}

}  // namespace

// `resolved` holds names already looked up, `pending` what is still to be walked. With d/l a link
// to "../x", walking d/l/f pops `l` and puts the target in front, so `pending` is .., x, f and the
// walk ends at x/f. Were `d` itself that link, the ".." would meet an empty `resolved` and the
// answer would be false.
bool walk_beneath(int root, const PathParts& parts) {
  constexpr int link_limit = 40;  // the kernel's
  PathParts resolved;             // below the top, no links among them
  std::deque<std::string> pending(parts.begin(), parts.end());
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (resolved.empty()) return false;
      // Dropping the last name equals going to the parent folder only because no name in
      // `resolved` is a link.
      resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
    const std::string path = joined(resolved, resolved.size());
    struct stat status {};
    if (::fstatat(root, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return true;  // leads nowhere
    if (!S_ISLNK(status.st_mode)) continue;
    // A loop of links would refill `pending` without end; the 41st link stops the walk.
    if (++links > link_limit) return true;
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t length = ::readlinkat(root, path.c_str(), target.data(), target.size());
    if (length <= 0) return true;
    // readlinkat writes no ending NUL, so the length it returns is what bounds the target.
    target.resize(static_cast<std::size_t>(length));
    if (target.front() == '/') return false;
    // A relative target counts from the folder that holds the link, so the link's own name has to
    // go first.
    resolved.pop_back();
    std::deque<std::string> inner;
    for (std::size_t start = 0; start <= target.size();) {
      // Without a further slash, min turns npos into the end and the loop stops after this part. A
      // trailing slash yields an empty part, which the walk skips.
      const std::size_t slash = std::min(target.find('/', start), target.size());
      inner.push_back(target.substr(start, slash - start));
      start = slash + 1;
    }
    pending.insert(pending.begin(), inner.begin(), inner.end());
  }
  return true;
}

bool ContainedFolder::resolves_beneath(const PathParts& parts) const {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const std::string path = joined(parts, parts.size());
  const long fd = ::syscall(SYS_openat2, m_root.get(), path.c_str(), &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return true;
  }
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return true;  // leads nowhere
    case ENOSYS:
      return walk_beneath(m_root.get(), parts);
    default:
      return false;  // EXDEV: a step led out; anything else is not trusted
  }
}

Result<ContainedFolder> ContainedFolder::open(const std::filesystem::path& folder) {
  FileDescriptor root(::open(folder.c_str(), folder_flags));
  if (!root) return Error{last_os_error_text()};
  return ContainedFolder(std::move(root));
}

Result<FileDescriptor> ContainedFolder::make_folders(const PathParts& parts, Refusal& refusal) {
  // A duplicate, so that replacing `current` closes the copy and leaves m_root open; with no
  // parts, the duplicate is the answer.
  FileDescriptor current(::dup(m_root.get()));
  if (!current) return Error{last_os_error_text()};
  for (const auto& part : parts) {
    // EEXIST says only that the name is taken, perhaps by a link or a file; the openat below
    // settles which.
    if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return os_failure(refusal, errno);
    FileDescriptor next(::openat(current.get(), part.c_str(), folder_flags));
    if (!next) return os_failure(refusal, errno);
    current = std::move(next);
  }
  return current;
}

// `parts` must not be empty. The descriptor returned is borrowed: it stays open until a call with
// another parent replaces the cached one. Writing a/x and then a/y opens `a` once; b/z then closes
// it.
Result<int> ContainedFolder::parent_of(const PathParts& parts, Refusal& refusal) {
  const PathParts parent(parts.begin(), parts.end() - 1);
  if (parent.empty()) return m_root.get();
  if (!m_cached_parent_fd || parent != m_cached_parent) {
    // The descriptor comes first: when make_folders fails, TRY returns and the cached name still
    // matches the cached descriptor.
    m_cached_parent_fd = TRY(make_folders(parent, refusal));
    m_cached_parent = parent;
  }
  return m_cached_parent_fd.get();
}

Result<FileDescriptor> ContainedFolder::create_file(const PathParts& parts, mode_t mode, Refusal& refusal) {
  const int parent = TRY(parent_of(parts, refusal));
  // O_NONBLOCK keeps a FIFO without a reader from blocking the open. The mode given here counts
  // only for a new file; the fchmod below also reaches one that existed.
  FileDescriptor file(::openat(parent, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
  if (!file) return os_failure(refusal, errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return Error{last_os_error_text()};
  if (!S_ISREG(status.st_mode)) return os_failure(refusal, EINVAL);
  // The umask must not decide what the tool may do; the mode is already masked by the caller.
  if (::fchmod(file.get(), mode) != 0) return Error{last_os_error_text()};
  return file;
}

Status ContainedFolder::make_symlink(const PathParts& parts, const std::string& target, Refusal& refusal) {
  const int parent = TRY(parent_of(parts, refusal));
  if (::symlinkat(target.c_str(), parent, parts.back().c_str()) != 0) return os_failure(refusal, errno);
  return ok_status();
}

// The source folder gets a descriptor of its own instead of one from parent_of, whose single
// cached entry the second lookup could replace while the first is still needed.
Status ContainedFolder::make_hard_link(const PathParts& parts, const PathParts& existing, Refusal& refusal) {
  // The existing file's folder is opened with the same care; linkat without
  // AT_SYMLINK_FOLLOW never follows a link in the last part.
  FileDescriptor source_parent = TRY(make_folders(PathParts(existing.begin(), existing.end() - 1), refusal));
  struct stat status {};
  if (::fstatat(source_parent.get(), existing.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return os_failure(refusal, errno);
  }
  if (!S_ISREG(status.st_mode)) return os_failure(refusal, EINVAL);
  const int parent = TRY(parent_of(parts, refusal));
  if (::linkat(source_parent.get(), existing.back().c_str(), parent, parts.back().c_str(), 0) != 0) {
    return os_failure(refusal, errno);
  }
  return ok_status();
}

Status ContainedFolder::make_executable(const PathParts& parts, Refusal& refusal) {
  const int parent = TRY(parent_of(parts, refusal));
  FileDescriptor file(::openat(parent, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) return os_failure(refusal, errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return Error{last_os_error_text()};
  if (!S_ISREG(status.st_mode)) return os_failure(refusal, EINVAL);
  // Bits above 0777, such as set-user-ID, are dropped. The owner gets the run bit in any case, the
  // others where they can read: 0640 becomes 0750.
  mode_t mode = status.st_mode & 0777;
  mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  if (::fchmod(file.get(), mode) != 0) return Error{last_os_error_text()};
  return ok_status();
}

}  // namespace yeru::tool_runtime::detail
