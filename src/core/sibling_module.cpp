#include "core/sibling_module.hpp"

#include "core/io_error.hpp"
#include "core/text_format.hpp"

#include <dlfcn.h>

namespace yeru {

Result<std::filesystem::path> path_beside_executable(std::string_view file_name) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Error{format_text("the executable's folder is unknown: {}", os_error_text(error))};
  return executable.parent_path() / file_name;
}

Result<void*> load_module_beside_executable(std::string_view file_name) {
  auto path = path_beside_executable(file_name);
  if (!path) return Error{format_text("cannot load {}: {}", file_name, path.error())};
  void* module = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return Error{format_text("cannot load {}: {}", path->string(), ::dlerror())};
  return module;
}

Result<void*> module_entry(void* module, const char* name) {
  ::dlerror();
  void* entry = ::dlsym(module, name);
  if (entry == nullptr) return Error{format_text("the module has no entry point {}", name)};
  return entry;
}

Result<void*> load_module_entry(std::string_view file_name, const char* entry_name) {
  void* module = TRY(load_module_beside_executable(file_name));
  auto entry = module_entry(module, entry_name);
  if (!entry) return Error{format_text("cannot use {}: {}", file_name, entry.error())};
  return *entry;
}

}  // namespace yeru
