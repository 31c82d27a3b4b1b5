#pragma once
// Whole-file reads and writes on the paths the front end sends. Failures are the commands'
// own texts: "{path}: {reason}" with the path as sent.

#include "core/json.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace yeru::workspace {

// A path with a NUL in it would be cut short by the system and name another file, so such
// paths are refused before they reach it.
bool contains_nul(std::string_view path);
inline constexpr std::string_view nul_path_reason = "path contains a NUL character";

// "{path}: {reason}"
Error path_error(std::string_view path, std::string_view reason);
// "{path}: {text of errno}"
Error path_os_error(std::string_view path, int error_number);

// The whole content of a regular file. Anything else is refused without blocking: a FIFO
// or a device is opened non-blocking and never read, a folder answers "Is a directory".
Result<std::string> read_file_text(std::string_view path);
Result<Bytes> read_file_bytes(std::string_view path);

// The whole file, which must be valid UTF-8; a byte-order mark stays as U+FEFF.
Result<std::string> read_utf8_file(std::string_view path);
inline constexpr std::string_view invalid_utf8_reason = "stream did not contain valid UTF-8";

// Writes the bytes in place (core/in_place_write.hpp): the file is created (mode 0666 less
// the umask) or written over from the start and cut to length, never truncated first, and
// flushed to disk before this answers; its identity, hard links and permissions are kept.
// A folder, FIFO or device is refused before a byte is written.
Status write_file(std::string_view path, std::string_view bytes);

}  // namespace yeru::workspace
