/*
 * Turns the front end's watch requests into folder watchers and the watchers' notifications into
 * events. A command reads its arguments, resolves the folder to its canonical path and builds a
 * key from mode and path; the registry then keeps, starts or drops watchers under that key. The
 * callback of a new watcher owns a context fixed at the start, runs on the watcher's thread,
 * reduces absolute paths to relative ones through the filters and emits one event for what
 * remains.
 */
#include "workspace/watch/watch_commands.hpp"

#include "core/io_error.hpp"
#include "core/utf8.hpp"
#include "workspace/watch/watch_filters.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

namespace yeru::workspace {

using framework::CommandCall;
using framework::CommandResult;

namespace {

constexpr std::string_view workspace_event = "yeru:workspace-fs";
constexpr std::string_view aux_event = "yeru:aux-fs";

// What a workspace watcher's callback owns; it never changes after the watcher starts.
struct WorkspaceEventContext {
  framework::App app;
  std::string canonical_root;
  std::string root_as_sent;  // echoed in every event
};

struct AuxEventContext {
  framework::App app;
  std::string canonical_folder;
  std::string kind;
  std::string folder_as_sent;
};

// The kind is judged once for the whole notification and each path is filtered on its own, so an
// event can carry fewer paths than the notification did; with none left, no event goes out.
void on_workspace_fs_event(const WorkspaceEventContext& context, const ChangeNotification& notification) {
  const bool structural = is_structural(notification.kind);
  Json paths = Json::array();
  for (const auto& path : notification.paths) {
    if (auto relative = filter_workspace_event_path(context.canonical_root, structural, path)) {
      paths.push_back(std::move(*relative));
    }
  }
  if (paths.empty()) return;
  (void)context.app.emit(workspace_event, Json{{"root", context.root_as_sent}, {"paths", std::move(paths)}});
}

// Every kind of change passes; only paths outside the folder or under ignored names drop.
void on_aux_fs_event(const AuxEventContext& context, const ChangeNotification& notification) {
  Json paths = Json::array();
  for (const auto& path : notification.paths) {
    if (auto relative = workspace_relative_path(context.canonical_folder, path)) paths.push_back(std::move(*relative));
  }
  if (paths.empty()) return;
  (void)context.app.emit(aux_event, Json{{"kind", context.kind}, {"root", context.folder_as_sent}, {"paths", std::move(paths)}});
}

// The mode comes first, so one folder can have a recursive, a shallow and an aux entry side by
// side: "aux:tpl" with /srv/t gives "aux:tpl:/srv/t". Only the key is made valid UTF-8; the
// watcher itself is started on the path's own bytes.
std::string watch_key(std::string_view mode, const std::string& canonical) {
  return std::string(mode) + ":" + to_valid_utf8(canonical);
}

std::string_view mode_word(WatchDepth depth) { return depth == WatchDepth::recursive ? "recursive" : "shallow"; }

}  // namespace

namespace {

// The canonical path, or the errno of finding it.
Result<std::string, int> canonical_path_or_errno(const std::string& path) {
  // The system call would stop at a NUL and watch some other folder.
  if (path.find('\0') != std::string::npos) return EINVAL;
  // Given a null buffer, realpath allocates its result with malloc, so free must release it; the
  // text is copied out before that happens.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return errno;
  return std::string(resolved.get());
}

}  // namespace

Result<std::string> canonical_watch_path(const std::string& path) {
  auto canonical = canonical_path_or_errno(path);
  if (!canonical) return Error{os_error_text(canonical.error())};
  return std::move(canonical).value();
}

// Key and watcher both use the canonical path, so a link /tmp/n to /srv/n and the folder itself
// share the key "recursive:/srv/n" and one watcher. A path that cannot be resolved returns before
// the registry is touched.
Status watch_workspace(const framework::App& app, WorkspaceWatchers& watchers, const std::string& root,
                       WatchDepth depth) {
  const auto canonical = TRY(canonical_watch_path(root));
  return watchers.keep_or_start(watch_key(mode_word(depth), canonical), [&] {
    // keep_or_start runs the outer lambda before it returns, so capturing by reference holds
    // there; the callback outlives this call and therefore owns its context, which copies of the
    // std::function share.
    auto context = std::make_shared<const WorkspaceEventContext>(WorkspaceEventContext{app, canonical, root});
    return FolderWatcher::start(canonical, depth, [context](const ChangeNotification& notification) {
      on_workspace_fs_event(*context, notification);
    });
  });
}

Status unwatch_workspace(WorkspaceWatchers& watchers, const std::string& root) {
  auto canonical = canonical_path_or_errno(root);
  if (!canonical && (canonical.error() == ENOENT || canonical.error() == ENOTDIR)) {
    // The folder is gone, and its watchers with it: each ended when its root went (dropped
    // here), and one that has not seen that yet is found under the path as sent, which is
    // the canonical one when the front end sends what it watched.
    const std::string as_sent = std::filesystem::path(root).lexically_normal().string();
    // Normalising keeps a trailing slash, which canonical paths lack: "/srv/n/" is looked up as
    // "/srv/n", while the size check leaves "/" whole.
    std::string key_path = as_sent.size() > 1 && as_sent.ends_with('/') ? as_sent.substr(0, as_sent.size() - 1) : as_sent;
    watchers.remove({watch_key(mode_word(WatchDepth::recursive), key_path),
                     watch_key(mode_word(WatchDepth::shallow), key_path)});
    return ok_status();
  }
  // Other failures, such as a NUL in the path or a folder on the way that may not be searched, are
  // reported and leave the registry as it was.
  if (!canonical) return Error{os_error_text(canonical.error())};
  watchers.remove({watch_key(mode_word(WatchDepth::recursive), *canonical),
                   watch_key(mode_word(WatchDepth::shallow), *canonical)});
  return ok_status();
}

Status watch_aux_dir(const framework::App& app, WorkspaceWatchers& watchers, const std::string& kind,
                     const std::string& path) {
  const auto canonical = TRY(canonical_watch_path(path));
  // Unlike a workspace folder, an aux folder watched again gets a fresh watcher. The kind is
  // passed apart from the key because the earlier entry is found by kind, whatever folder it was
  // for.
  return watchers.replace_aux(kind, watch_key("aux:" + kind, canonical), [&] {
    auto context = std::make_shared<const AuxEventContext>(AuxEventContext{app, canonical, kind, path});
    return FolderWatcher::start(canonical, WatchDepth::recursive, [context](const ChangeNotification& notification) {
      on_aux_fs_event(*context, notification);
    });
  });
}

CommandResult watch_workspace_command(CommandCall& call) {
  auto& watchers = call.state<WorkspaceWatchers>();
  const auto root = TRY(call.require<std::string>("root"));
  const auto recursive = TRY(call.optional<bool>("recursive"));
  // Without the argument the watch is recursive.
  const WatchDepth depth = recursive.value_or(true) ? WatchDepth::recursive : WatchDepth::shallow;
  TRY(watch_workspace(call.app, watchers, root, depth));
  return nullptr;
}

CommandResult unwatch_workspace_command(CommandCall& call) {
  auto& watchers = call.state<WorkspaceWatchers>();
  const auto root = TRY(call.require<std::string>("root"));
  TRY(unwatch_workspace(watchers, root));
  return nullptr;
}

CommandResult watch_aux_dir_command(CommandCall& call) {
  auto& watchers = call.state<WorkspaceWatchers>();
  const auto kind = TRY(call.require<std::string>("kind"));
  const auto path = TRY(call.require<std::string>("path"));
  TRY(watch_aux_dir(call.app, watchers, kind, path));
  return nullptr;
}

}  // namespace yeru::workspace
