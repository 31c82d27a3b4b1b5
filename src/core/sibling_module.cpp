#include "core/sibling_module.hpp"

#include "core/file_descriptor.hpp"
#include "core/io_error.hpp"
#include "core/text_format.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace yeru {

namespace {

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// A module's file, opened without waiting (a FIFO would wait for a writer, and every later
// load behind it) and only when it is a regular file: anything else is refused as a missing
// module is, in the loader's words. The error is "{path}: {reason}".
Result<FileDescriptor> open_module_file(const std::filesystem::path& path) {
  const auto refused = [&](const char* reason) {
    return Error{format_text("{}: cannot open shared object file: {}", path.string(), reason)};
  };
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file) {
    const int error = errno;
    // A socket cannot be opened at all; it is still no regular file.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return refused("not a regular file");
    return refused(std::strerror(error));
  }
  if (::fstat(file.get(), &info) != 0) return refused(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return refused("not a regular file");
  return file;
}

// The reason the open regular file cannot be mapped safely, or none.
Result<std::optional<std::string>> segments_outside(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error{last_os_error_text()};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  ElfW(Ehdr) header{};
  if (size < sizeof header || !read_at(fd, &header, sizeof header, 0)) return std::optional<std::string>();
  constexpr unsigned char own_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  const bool ours = std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == own_class &&
                    header.e_phentsize == sizeof(ElfW(Phdr));
  if (!ours) return std::optional<std::string>();
  const std::uint64_t table_size = std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
  if (header.e_phoff > size || table_size > size - header.e_phoff) {
    return std::optional<std::string>(
        format_text("the file is cut short: it has {} bytes, its program headers end at byte {}", size,
                    header.e_phoff + table_size));
  }
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!read_at(fd, segments.data(), table_size, header.e_phoff)) return Error{last_os_error_text()};
  for (const auto& segment : segments) {
    if (segment.p_type != PT_LOAD) continue;
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) {
      return std::optional<std::string>(
          format_text("the file is cut short: it has {} bytes, a loadable segment ends at byte {}", size,
                      std::uint64_t{segment.p_offset} + segment.p_filesz));
    }
  }
  return std::optional<std::string>();
}

}  // namespace

Result<std::filesystem::path> path_beside_executable(std::string_view file_name) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Error{format_text("the executable's folder is unknown: {}", os_error_text(error))};
  return executable.parent_path() / file_name;
}

namespace {

// Checks the open file as check_module_file does.
Status check_open_module(const std::filesystem::path& path, int fd) {
  auto outside = segments_outside(fd);
  if (!outside) return Error{format_text("{}: {}", path.string(), outside.error())};
  if (*outside) return Error{format_text("{}: {}", path.string(), **outside)};
  return ok_status();
}

}  // namespace

Status check_module_file(const std::filesystem::path& path) {
  const auto file = TRY(open_module_file(path));
  return check_open_module(path, file.get());
}

Result<void*> load_module(const std::filesystem::path& path, int flags) {
  const auto refused = [&](const std::string& reason) {
    return Error{format_text("cannot load {}: {}", path.string(), reason)};
  };
  auto file = open_module_file(path);
  if (!file) return refused(file.error());
  if (auto checked = check_open_module(path, file->get()); !checked) return refused(checked.error());
  // The loader maps the very file that was checked, not whatever the name holds by now; its
  // reasons name it by the path it was given, put back here.
  const std::string opened = format_text("/proc/self/fd/{}", file->get());
  void* module = ::dlopen(opened.c_str(), flags);
  if (module == nullptr) {
    std::string reason = ::dlerror();
    if (reason.starts_with(opened)) reason.replace(0, opened.size(), path.string());
    return refused(reason);
  }
  // The loader knows a module it loaded by that name and would answer a later load of the same
  // name with it: the descriptor stays open, so that its number names no other file while the
  // process lives. (A module loaded before is given back under its first name.)
  link_map* loaded = nullptr;
  if (::dlinfo(module, RTLD_DI_LINKMAP, &loaded) == 0 && loaded != nullptr && opened == loaded->l_name) {
    (void)file->release();
  }
  return module;
}

Result<void*> load_module_beside_executable(std::string_view file_name, int flags) {
  auto path = path_beside_executable(file_name);
  if (!path) return Error{format_text("cannot load {}: {}", file_name, path.error())};
  return load_module(*path, flags);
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
