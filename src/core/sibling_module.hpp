#pragma once

#include "core/result.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string_view>

namespace yeru {

// The parts of the program that sit beside its executable (the program module, the tool
// supervisor, the modules loaded on first use), wherever it was installed or built; never
// looked up on the library path.
Result<std::filesystem::path> path_beside_executable(std::string_view file_name);

// Whether the loader can map the file without touching bytes it does not have: every
// loadable segment of an ELF file of this process's class must lie inside the file. A module
// cut short (a partly written update, a full disk during installation) is mapped by the loader
// all the same, and the first touch of a page past its end kills the process with SIGBUS.
// Files that are no ELF of this class pass: the loader refuses them with its own reason. A
// name that holds no regular file (a FIFO, a folder, a device) is refused at once, as a
// missing file is. The error is "{path}: {reason}", as the loader words its own.
Status check_module_file(const std::filesystem::path& path);

// Loads a module from `path` once check_module_file passes it, the very file that was checked.
// The error is "cannot load {path}: {reason}", the loader's reason or the check's.
Result<void*> load_module(const std::filesystem::path& path, int flags = RTLD_NOW | RTLD_LOCAL);

// A module beside the executable that carries a library most starts never need: loaded when
// first asked for (RTLD_NOW | RTLD_LOCAL, so its libraries' symbols stay its own) and kept
// for the life of the process. The error names the file and says why it could not be used.
Result<void*> load_module_beside_executable(std::string_view file_name, int flags = RTLD_NOW | RTLD_LOCAL);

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
