#pragma once
// Which changes a watcher reports to the front end, and under which path: workspace-relative,
// "/"-separated (on Linux only "/" separates; a "\" is part of a name), nothing under an
// ignored name, and for the workspace only notes, attachments and folders.

#include <optional>
#include <string>
#include <string_view>

namespace yeru::workspace {

// True when any "/"-separated component is an ignored name ("." and ".." included).
bool has_ignored_component(std::string_view relative_path);

// The path below the canonical root ("" for the root itself), or none when it is not below
// it, is not valid UTF-8, or passes through an ignored name.
std::optional<std::string> workspace_relative_path(std::string_view canonical_root, std::string_view event_path);

// The relative path when the workspace reports it: a note or attachment always; for a change
// to what a folder holds also a name without extension, or one that is a folder right now
// (read following links). Anything else is none.
std::optional<std::string> filter_workspace_event_path(std::string_view canonical_root, bool structural,
                                                       std::string_view event_path);

}  // namespace yeru::workspace
