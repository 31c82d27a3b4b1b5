#pragma once
// Installing a tool's artefact for this platform: tools/{id}/{version} in the application
// folder, present once its executable exists and its `.installed` marker names the catalog's
// digest. A download streams over https only into a temporary folder of its own while its
// SHA-256 is computed and its size capped, is unpacked there and moved into place whole; the
// marker is written last and atomically. One download per tool version and platform entry
// runs at a time: calls for the same artefact that arrive meanwhile share its outcome.

#include "core/result.hpp"
#include "framework/app.hpp"
#include "tool_runtime/catalog.hpp"
#include "tool_runtime/tool_runtime_state.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace yeru::tool_runtime {

struct ArtefactPaths {
  std::filesystem::path tool_folder;     // tools/{id}
  std::filesystem::path install_folder;  // tools/{id}/{version}
  std::filesystem::path executable;      // install folder + entry
  std::filesystem::path marker;          // install folder + ".installed"
};

Result<ArtefactPaths> artefact_paths(const framework::PathResolver& paths, const ToolEntry& tool,
                                     const PlatformEntry& platform);

// Blocks on the file system. The executable is a file and the marker holds the digest
// (white space around it and letter case aside).
bool install_present(const ArtefactPaths& paths, std::string_view sha256);

// Any thread. `done` gets the executable's path or the failure's text, on a runtime thread.
void acquire_artefact(const framework::App& app, std::shared_ptr<ToolRuntime> state, ToolEntry tool,
                      PlatformEntry platform, std::function<void(Result<std::filesystem::path>)> done);

}  // namespace yeru::tool_runtime
