#pragma once
// The file work of the share's routes. Reads open paths the path rules resolved inside the
// share root; writes open names inside a folder opened beneath it (confined_open.hpp). The
// last component is never followed when it is a link, so a link planted after the check is
// refused instead of followed. Only regular files are read
// or written: a FIFO or device never blocks a worker. Failures are the system's error text
// alone (the routes answer them as 500). Everything here blocks: call it off the network
// threads.

#include "core/file_descriptor.hpp"
#include "core/result.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace yeru::lan_share {


// An entry opened for reading, with its status from the open descriptor.
struct OpenedEntry {
  FileDescriptor file;
  struct stat status {};

  bool is_folder() const { return S_ISDIR(status.st_mode); }
  bool is_regular() const { return S_ISREG(status.st_mode); }
};

inline constexpr std::string_view not_regular_file_text = "not a regular file";

// Last-write time in UNIX milliseconds, 0 before 1970.
std::uint64_t modified_ms(const struct stat& status);

// Opens an existing entry read-only without blocking (a FIFO opens but is never read).
Result<OpenedEntry> open_entry(const std::filesystem::path& path);

// The rest of an open regular file; `size_hint` sizes the buffer.
Result<std::string> read_whole(const FileDescriptor& file, std::uint64_t size_hint);

// The status of the entry, following links.
Result<struct stat> status_of(const std::filesystem::path& path);

// A regular file opened for writing inside an open folder; created (empty) when the name was
// free. `status` is the file's status when it was opened.
struct WritableFile {
  FileDescriptor file;
  struct stat status {};
  bool created = false;
};

// Opens `name` in `folder` for writing without following a link and without cutting it;
// refuses anything but a regular file before a byte is written.
Result<WritableFile> open_for_writing(const FileDescriptor& folder, const std::string& name);

// Replaces the content of the open file in place: it keeps its identity, hard links, owner
// and mode. The new bytes are written over the old ones from the start, the file is cut to
// their length and flushed to disk before this answers, so a crash never leaves an empty
// note behind and a success means the text is stored. Answers the file's status once written,
// taken from the descriptor: the version this write made, whatever its name names by then.
Result<struct stat> write_in_place(FileDescriptor& file, std::string_view bytes);

enum class CreateOutcome { created, name_taken };

// Creates `name` in `folder` and writes the bytes, flushed to disk. An existing name, a link
// included, is never opened: it answers name_taken, so the caller can try the next name.
Result<CreateOutcome> create_exclusive(const FileDescriptor& folder, const std::string& name, std::string_view bytes);

}  // namespace yeru::lan_share
