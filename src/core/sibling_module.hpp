#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace yeru {

// The parts of the program that sit beside its executable (the program module, the tool
// supervisor, the modules loaded on first use), wherever it was installed or built; never
// looked up on the library path.
Result<std::filesystem::path> path_beside_executable(std::string_view file_name);

// A module beside the executable that carries a library most starts never need: loaded when
// first asked for (RTLD_NOW | RTLD_LOCAL, so its libraries' symbols stay its own) and kept
// for the life of the process. The error names the file and says why it could not be used.
Result<void*> load_module_beside_executable(std::string_view file_name);

// An entry point of a loaded module.
Result<void*> module_entry(void* module, const char* name);

}  // namespace yeru
