#pragma once
// The watch commands: watch_workspace and unwatch_workspace for the workspace folder,
// watch_aux_dir for one further folder per kind. Their watchers emit "yeru:workspace-fs" and
// "yeru:aux-fs" to every window from the watchers' own threads. All three are synchronous.

#include "framework/command_call.hpp"
#include "workspace/watch/watch_registry.hpp"

#include <string>

namespace yeru::workspace {

// The canonical path (absolute, links resolved); the error is the system's text alone.
Result<std::string> canonical_watch_path(const std::string& path);

Status watch_workspace(const framework::App& app, WorkspaceWatchers& watchers, const std::string& root,
                       WatchDepth depth);
Status unwatch_workspace(WorkspaceWatchers& watchers, const std::string& root);
Status watch_aux_dir(const framework::App& app, WorkspaceWatchers& watchers, const std::string& kind,
                     const std::string& path);

framework::CommandResult watch_workspace_command(framework::CommandCall& call);
framework::CommandResult unwatch_workspace_command(framework::CommandCall& call);
framework::CommandResult watch_aux_dir_command(framework::CommandCall& call);

}  // namespace yeru::workspace
