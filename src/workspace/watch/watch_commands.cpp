#include "workspace/watch/watch_commands.hpp"

#include "core/io_error.hpp"
#include "core/utf8.hpp"
#include "workspace/watch/watch_filters.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

namespace yeru::workspace {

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

std::string watch_key(std::string_view mode, const std::string& canonical) {
  return std::string(mode) + ":" + to_valid_utf8(canonical);
}

std::string_view mode_word(WatchDepth depth) { return depth == WatchDepth::recursive ? "recursive" : "shallow"; }

}  // namespace

Result<std::string> canonical_watch_path(const std::string& path) {
  // The system call would stop at a NUL and watch some other folder.
  if (path.find('\0') != std::string::npos) return Error{os_error_text(EINVAL)};
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return Error{last_os_error_text()};
  return std::string(resolved.get());
}

Status watch_workspace(const framework::App& app, WorkspaceWatchers& watchers, const std::string& root,
                       WatchDepth depth) {
  auto canonical = canonical_watch_path(root);
  if (!canonical) return std::move(canonical).take_error();
  const std::string key = watch_key(mode_word(depth), *canonical);
  std::lock_guard lock(watchers.mutex);
  if (const auto existing = watchers.entries.find(key); existing != watchers.entries.end()) {
    // A watcher whose root was deleted or moved away reports nothing more: replace it.
    if (existing->second.watcher->watches_root()) return ok_status();
    watchers.entries.erase(existing);
  }
  auto context = std::make_shared<const WorkspaceEventContext>(WorkspaceEventContext{app, *canonical, root});
  auto watcher = FolderWatcher::start(*canonical, depth, [context](const ChangeNotification& notification) {
    on_workspace_fs_event(*context, notification);
  });
  if (!watcher) return std::move(watcher).take_error();
  watchers.entries.emplace(key, WatchEntry{std::move(watcher).value(), std::nullopt});
  return ok_status();
}

Status unwatch_workspace(WorkspaceWatchers& watchers, const std::string& root) {
  auto canonical = canonical_watch_path(root);
  if (!canonical) return std::move(canonical).take_error();
  std::lock_guard lock(watchers.mutex);
  watchers.entries.erase(watch_key(mode_word(WatchDepth::recursive), *canonical));
  watchers.entries.erase(watch_key(mode_word(WatchDepth::shallow), *canonical));
  return ok_status();
}

Status watch_aux_dir(const framework::App& app, WorkspaceWatchers& watchers, const std::string& kind,
                     const std::string& path) {
  auto canonical = canonical_watch_path(path);
  if (!canonical) return std::move(canonical).take_error();
  const std::string key = watch_key("aux:" + kind, *canonical);
  std::lock_guard lock(watchers.mutex);
  // One folder per kind: the earlier one goes first, so a failure below leaves none. The
  // kind is compared whole, so that a kind with a ":" in it never stands for another.
  std::erase_if(watchers.entries, [&](const auto& entry) { return entry.second.aux_kind == kind; });
  auto context = std::make_shared<const AuxEventContext>(AuxEventContext{app, *canonical, kind, path});
  auto watcher = FolderWatcher::start(*canonical, WatchDepth::recursive, [context](const ChangeNotification& notification) {
    on_aux_fs_event(*context, notification);
  });
  if (!watcher) return std::move(watcher).take_error();
  watchers.entries.insert_or_assign(key, WatchEntry{std::move(watcher).value(), kind});
  return ok_status();
}

void watch_workspace_command(framework::CommandCall call) {
  auto& watchers = call.state<WorkspaceWatchers>();
  auto root = call.arg<std::string>("root");
  if (!root) return (void)call.resolver.reject(root.error());
  auto recursive = call.arg<std::optional<bool>>("recursive");
  if (!recursive) return (void)call.resolver.reject(recursive.error());
  const WatchDepth depth = recursive->value_or(true) ? WatchDepth::recursive : WatchDepth::shallow;
  respond(call.resolver, watch_workspace(call.app, watchers, *root, depth));
}

void unwatch_workspace_command(framework::CommandCall call) {
  auto& watchers = call.state<WorkspaceWatchers>();
  auto root = call.arg<std::string>("root");
  if (!root) return (void)call.resolver.reject(root.error());
  respond(call.resolver, unwatch_workspace(watchers, *root));
}

void watch_aux_dir_command(framework::CommandCall call) {
  auto& watchers = call.state<WorkspaceWatchers>();
  auto kind = call.arg<std::string>("kind");
  if (!kind) return (void)call.resolver.reject(kind.error());
  auto path = call.arg<std::string>("path");
  if (!path) return (void)call.resolver.reject(path.error());
  respond(call.resolver, watch_aux_dir(call.app, watchers, *kind, *path));
}

}  // namespace yeru::workspace
