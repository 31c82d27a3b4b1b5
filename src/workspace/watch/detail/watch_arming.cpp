/*
 * Arms inotify watches on a folder and, on request, its subtree, recording each descriptor in the
 * caller's WatchTree. A stack of requests drives the walk: popping one adds its watch and places
 * it in the tree, then listing that folder pushes its sub-folders with the new descriptor as
 * parent. A parent is therefore in the tree before its children are armed.
 */
#include "workspace/watch/detail/watch_arming.hpp"

#include "core/file_descriptor.hpp"
#include "core/folder_reader.hpp"
#include "workspace/name_filters.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <utility>

namespace yeru::workspace::detail {

namespace {

constexpr std::uint32_t folder_events =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

std::atomic<AddWatchCall> add_watch_call{&::inotify_add_watch};

std::string child_path(const std::string& folder, std::string_view name) {
  std::string path = folder;
  // Avoids a double slash: "/" and "a" give "/a", "/a" and "b" give "/a/b".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// A link to a folder, or an entry whose status query fails, counts as no folder: it is still
// reported, but not descended into.
bool is_folder_entry(int folder_fd, ListedKind kind, const char* name) {
  if (kind != ListedKind::unknown) return kind == ListedKind::folder;
  struct stat status {};
  return fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// Lists one armed folder: reports its entries and queues its sub-folders for arming. Only the
// rare file system that does not report kinds costs a status query per entry: arming a large
// tree is mostly this listing.
void list_folder(const std::string& path, WatchDescriptor wd, const ArmRequest& request,
                 std::vector<ArmRequest>& pending) {
  const FileDescriptor folder(open_folder_at(AT_FDCWD, path));
  if (!folder) return;
  list_folder_entries(folder.get(), [&](std::string_view name, ListedKind kind) {
    if (is_ignored_name(name)) return;
    std::string entry_path = child_path(path, name);
    if (request.descend && is_folder_entry(folder.get(), kind, name.data())) {
      pending.push_back(ArmRequest{wd, std::string(name), entry_path, true, request.found});
    }
    // Moves the path, so this must follow the push above, which copies it.
    if (request.found != nullptr) request.found->push_back(std::move(entry_path));
  });
}

}  // namespace

std::uint32_t folder_watch_mask() { return folder_events | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK; }

AddWatchCall replace_add_watch_call(AddWatchCall call) {
  return add_watch_call.exchange(call != nullptr ? call : &::inotify_add_watch);
}

WatchDescriptor add_folder_watch(int inotify, const std::string& path) {
  const int wd = add_watch_call.load(std::memory_order_relaxed)(inotify, path.c_str(), folder_watch_mask());
  // Failure stays distinguishable by sign: ENOSPC (28) comes back as -28.
  return wd >= 0 ? wd : -errno;
}

ArmOutcome arm_folders(int inotify, WatchTree& tree, ArmRequest request) {
  ArmOutcome outcome;
  std::vector<ArmRequest> pending;
  pending.push_back(std::move(request));
  bool first = true;
  while (!pending.empty()) {
    ArmRequest item = std::move(pending.back());
    pending.pop_back();
    const WatchDescriptor wd = add_folder_watch(inotify, item.path);
    if (wd < 0) {
      if (first) outcome.first_error = -wd;
      // Ends the whole walk, dropping what is still queued; watches already added stay in place
      // and in the tree.
      if (wd == -ENOSPC) {
        outcome.limit_error = ENOSPC;
        outcome.limit_path = std::move(item.path);
        return outcome;
      }
      // Gone, replaced by a link, or unreadable since it was listed: nothing to watch there.
      first = false;
      continue;
    }
    if (!item.parent) {
      tree.set_root(wd);
    } else if (!tree.add(wd, *item.parent, item.name)) {
      // The tree already holds this descriptor. Skipping the listing, even when the move is
      // refused, is what ends a loop.
      if (tree.move(wd, *item.parent, item.name)) outcome.rehomed.push_back(wd);
      first = false;
      continue;
    }
    first = false;
    // Listing after the watch exists leaves no gap: an entry created in between raises an event,
    // though it may also be listed.
    list_folder(item.path, wd, item, pending);
  }
  return outcome;
}

}  // namespace yeru::workspace::detail
