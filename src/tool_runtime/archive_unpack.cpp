#include "tool_runtime/archive_unpack.hpp"

#include "core/file_descriptor.hpp"
#include "core/io_error.hpp"
#include "core/text_format.hpp"
#include "tool_runtime/detail/contained_folder.hpp"
#include "tool_runtime/detail/zip_directory.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

namespace yeru::tool_runtime {

namespace {

using detail::ContainedFolder;
using detail::PathParts;
using detail::Refusal;

constexpr const char* zip_escape = "tool_download_failed: zip 条目越界";
constexpr const char* tar_escape = "tool_download_failed: tar 条目越界";
constexpr const char* too_many_entries = "tool_download_failed: 归档条目过多";

enum class Kind { zip, tar_gz };

struct ArchiveFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ArchiveFree>;

Error reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return Error{text != nullptr ? text : "the archive could not be read"};
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The parts of a name split at "/" and "\" (both refuse; see the callers).
std::vector<std::string_view> split_both(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool is_drive_prefix(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' && ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// The name's parts split at "/" only (a backslash stays a name character on this system),
// with "." and empty parts dropped and ".." taking one part back.
std::optional<PathParts> plain_parts(std::string_view name, bool allow_climb_back) {
  PathParts parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i != name.size() && name[i] != '/') continue;
    const std::string_view part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!allow_climb_back || parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

// A zip name walks its parts: a normal part goes down, ".." up, never above the start; a
// root or drive prefix is refused. Checked at "/" and "\" alike.
std::optional<PathParts> safe_zip_path(std::string_view name) {
  if (name.empty() || is_separator(name.front())) return std::nullopt;
  int depth = 0;
  const auto parts = split_both(name);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto part = parts[i];
    if (i == 0 && is_drive_prefix(part)) return std::nullopt;
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return plain_parts(name, true);
}

// A tar path is refused outright for a root, a drive prefix or any "..".
std::optional<PathParts> safe_tar_path(std::string_view name) {
  if (name.empty() || is_separator(name.front())) return std::nullopt;
  const auto parts = split_both(name);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == ".." || (i == 0 && is_drive_prefix(parts[i]))) return std::nullopt;
  }
  return plain_parts(name, false);
}

// A symbolic link may only point at something inside the folder: its target, read from the
// link's own folder, must never climb above the top.
bool link_stays_inside(const PathParts& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  int depth = static_cast<int>(link.size()) - 1;
  for (const auto part : split_both(target)) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

// Owner read and write always; run bits as given; never setuid, setgid, sticky, or write for
// group and others.
mode_t file_mode(mode_t archived) { return (archived & 0755) | 0600; }

// libarchive gives a name in the locale's character set, converting a name the archive marks
// as UTF-8 and leaving any other as its bytes. In the C locale (LANG unset, as under many
// service managers) a marked name with a letter beyond ASCII cannot be converted and comes
// back as nothing; in a UTF-8 locale it comes back as it is stored. The thread reads archives
// in C.UTF-8, whatever the process's locale, and puts its own locale back afterwards.
class Utf8NamesOnThisThread {
 public:
  Utf8NamesOnThisThread() : m_utf8(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (m_utf8 != nullptr) m_previous = ::uselocale(m_utf8);
  }
  ~Utf8NamesOnThisThread() {
    if (m_utf8 == nullptr) return;
    ::uselocale(m_previous);
    ::freelocale(m_utf8);
  }
  Utf8NamesOnThisThread(const Utf8NamesOnThisThread&) = delete;
  Utf8NamesOnThisThread& operator=(const Utf8NamesOnThisThread&) = delete;

 private:
  locale_t m_utf8;
  locale_t m_previous = nullptr;
};

constexpr const char* unreadable_name = "tool_download_failed: 归档已损坏：条目名称无法读取";

class Unpacker {
 public:
  Unpacker(archive* reader, Kind kind, ContainedFolder folder, const UnpackLimits& limits)
      : m_reader(reader), m_kind(kind), m_folder(std::move(folder)), m_limits(limits) {}

  Status run() {
    for (;;) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(m_reader, &entry);
      if (status == ARCHIVE_EOF) return check_links();
      if (status < ARCHIVE_WARN) return reader_error(m_reader);
      if (m_kind == Kind::tar_gz && archive_filter_code(m_reader, 0) != ARCHIVE_FILTER_GZIP) {
        return Error{"the archive is not gzip-compressed"};
      }
      if (++m_entries > m_limits.max_entries) return Error{too_many_entries};
      TRY(unpack_entry(entry));
    }
  }

 private:
  const char* escape_text() const { return m_kind == Kind::zip ? zip_escape : tar_escape; }

  Error refusal_error(const Error& error, Refusal refusal) const {
    return refusal == Refusal::passes_through_link ? Error{escape_text()} : error;
  }

  // Each link stayed inside when it was made, but a chain of them (one leading to the folder
  // above it, the next walking through the first) may still lead out once all are in place.
  Status check_links() const {
    for (const auto& link : m_links) {
      if (!m_folder.resolves_beneath(link)) return Error{escape_text()};
    }
    return ok_status();
  }

  Status unpack_entry(archive_entry* entry) {
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return Error{unreadable_name};
    const std::string_view name = raw_name;
    const auto parts = m_kind == Kind::zip ? safe_zip_path(name) : safe_tar_path(name);
    if (!parts) return Error{escape_text()};
    const mode_t type = archive_entry_filetype(entry);
    const bool folder = type == AE_IFDIR || (m_kind == Kind::zip && (name.ends_with('/') || name.ends_with('\\')));
    Refusal refusal = Refusal::none;
    if (folder) {
      if (parts->empty()) return ok_status();  // "./" itself
      auto made = m_folder.make_folders(*parts, refusal);
      return made ? ok_status() : Status(refusal_error(std::move(made).take_error(), refusal));
    }
    if (parts->empty()) return Error{escape_text()};
    if (const char* hard_link = archive_entry_hardlink(entry); hard_link != nullptr && m_kind == Kind::tar_gz) {
      return unpack_hard_link(*parts, hard_link);
    }
    switch (type) {
      case AE_IFREG:
        return unpack_file(entry, *parts);
      case AE_IFLNK:
        return unpack_symlink(entry, *parts);
      default:
        // Devices, FIFOs and sockets have no place in a tool.
        return Error{format_text("tool_download_failed: 不支持的归档条目 {}", name)};
    }
  }

  Status unpack_file(archive_entry* entry, const PathParts& parts) {
    Refusal refusal = Refusal::none;
    auto file = m_folder.create_file(parts, file_mode(archive_entry_perm(entry)), refusal);
    if (!file) return refusal_error(std::move(file).take_error(), refusal);
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int status = archive_read_data_block(m_reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      // A warning here is a damaged entry (its CRC or size does not match).
      if (status != ARCHIVE_OK) return reader_error(m_reader);
      m_bytes += size;
      if (m_bytes > m_limits.max_total_bytes) return Error{"tool_download_failed: 归档内容过大"};
      if (const int error = write_block(file->get(), block, size, offset); error != 0) return Error{os_error_text(error)};
    }
    if (const int error = file->close(); error != 0) return Error{os_error_text(error)};
    return ok_status();
  }

  // Sparse archives hand out blocks at offsets; the gaps stay holes.
  static int write_block(int fd, const void* block, std::size_t size, la_int64_t offset) {
    const char* bytes = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t put = ::pwrite(fd, bytes, size, offset);
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      bytes += put;
      size -= static_cast<std::size_t>(put);
      offset += put;
    }
    return 0;
  }

  Status unpack_symlink(archive_entry* entry, const PathParts& parts) {
    if (m_kind == Kind::zip) return Error{zip_escape};  // zip links are never made
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !link_stays_inside(parts, target)) return Error{tar_escape};
    Refusal refusal = Refusal::none;
    auto made = m_folder.make_symlink(parts, target, refusal);
    if (!made) return refusal_error(std::move(made).take_error(), refusal);
    m_links.push_back(parts);
    return ok_status();
  }

  Status unpack_hard_link(const PathParts& parts, std::string_view existing_name) {
    const auto existing = safe_tar_path(existing_name);
    if (!existing || existing->empty()) return Error{tar_escape};
    Refusal refusal = Refusal::none;
    auto made = m_folder.make_hard_link(parts, *existing, refusal);
    return made ? ok_status() : Status(refusal_error(std::move(made).take_error(), refusal));
  }

  archive* m_reader;
  Kind m_kind;
  ContainedFolder m_folder;
  UnpackLimits m_limits;
  std::uint64_t m_entries = 0;
  std::uint64_t m_bytes = 0;
  std::vector<PathParts> m_links;  // made so far
};

Result<Reader> open_reader(const std::filesystem::path& path, Kind kind) {
  // Only these readers: some of libarchive's filters run external programs.
  Reader reader(archive_read_new());
  if (!reader) return Error{"cannot create an archive reader"};
  if (kind == Kind::zip) {
    archive_read_support_format_zip_seekable(reader.get());  // reads the central directory
  } else {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  // Opened here first, so that a missing or unreadable file answers the system's own text.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error{last_os_error_text()};
  ::close(fd);
  if (archive_read_open_filename(reader.get(), path.c_str(), 256 * 1024) != ARCHIVE_OK) {
    return reader_error(reader.get());
  }
  return reader;
}

// libarchive's seekable zip reader searches for the end record only after the file's first
// byte (the bid loop of archive_read_support_format_zip.c stops at `p > buff`), so a zip that
// is nothing but its end record (no entries) is not recognised. Remove once libarchive
// recognises it.
bool is_empty_zip(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  unsigned char record[22] = {};
  if (!file || ::read(file.get(), record, sizeof record) != static_cast<ssize_t>(sizeof record)) return false;
  const bool end_record = record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6;
  const bool no_entries = record[8] == 0 && record[9] == 0 && record[10] == 0 && record[11] == 0;
  return end_record && no_entries;
}

std::optional<Kind> kind_of(std::string_view kind) {
  if (kind == "zip") return Kind::zip;
  if (kind == "tar.gz") return Kind::tar_gz;
  return std::nullopt;
}

// The zip reader keeps a record of every entry of the central directory in memory before it
// gives out the first: the entry cap is applied to the directory before the reader reads it.
Status check_zip_entries(const std::filesystem::path& path, const UnpackLimits& limits) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return Error{last_os_error_text()};
  if (detail::zip_directory_entries(file.get(), limits.max_entries) > limits.max_entries) {
    return Error{too_many_entries};
  }
  return ok_status();
}

}  // namespace

Status unpack_tool_archive(const std::filesystem::path& archive_path, std::string_view kind_text,
                           const std::filesystem::path& target, const UnpackLimits& limits) {
  const auto kind = kind_of(kind_text);
  if (!kind) return Error{format_text("tool_download_failed: 不支持的归档 {}", kind_text)};
  if (*kind == Kind::zip && is_empty_zip(archive_path)) return ok_status();
  if (*kind == Kind::zip) TRY(check_zip_entries(archive_path, limits));
  const Utf8NamesOnThisThread utf8_names;
  Reader reader = TRY(open_reader(archive_path, *kind));
  auto folder = TRY(ContainedFolder::open(target));
  return Unpacker(reader.get(), *kind, std::move(folder), limits).run();
}

Status make_entry_executable(const std::filesystem::path& folder, std::string_view entry) {
  const auto parts = safe_tar_path(entry);
  if (!parts || parts->empty()) return Error{format_text("{}: not a path inside the tool folder", entry)};
  auto contained = TRY(ContainedFolder::open(folder));
  Refusal refusal = Refusal::none;
  return contained.make_executable(*parts, refusal);
}

}  // namespace yeru::tool_runtime
