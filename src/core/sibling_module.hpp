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

// The entry point `entry_name` of the module `file_name` beside the executable, loaded as
// above; the error says which module could not be loaded or used, and why.
Result<void*> load_module_entry(std::string_view file_name, const char* entry_name);

template <class Entry>
Result<Entry> load_module_entry(std::string_view file_name, const char* entry_name) {
  return reinterpret_cast<Entry>(TRY(load_module_entry(file_name, entry_name)));
}

}  // namespace yeru
