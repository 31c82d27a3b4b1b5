#pragma once
// Whole-file reads and writes on the paths the front end sends. Failures are the commands'
// own texts: "{path}: {reason}" with the path as sent.

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstddef>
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

// The most any whole read of one workspace file takes (core/bounded_read.hpp): a note or an
// attachment the page can hold; a file that reports more, or goes on past what it reported,
// answers "File too large".
inline constexpr std::size_t workspace_file_cap = std::size_t{256} << 20;

// A text answered as a JSON string is held to the same cap as it is sent: a control
// character goes out as six bytes ("\u0000"), so a note of NULs under the cap as read may be
// six times past it as sent. "{path}: File too large" when it is.
Status check_sent_text_size(std::string_view path, std::string_view text);

// The whole content of a regular file. Anything else is refused without blocking: a FIFO
// or a device is opened non-blocking and never read, a folder answers "Is a directory". A
// file that goes on past its reported size and a margin, or past the cap, answers "File too
// large" (a link to /proc/self/pagemap reports 0 bytes and never ends).
Result<std::string> read_file_text(std::string_view path);
Result<Bytes> read_file_bytes(std::string_view path);

// The whole file, which must be valid UTF-8; a byte-order mark stays as U+FEFF.
Result<std::string> read_utf8_file(std::string_view path);
// The same text at the front of `buffer`, which a caller reading many files keeps (it grows
// to the largest of them and is never shrunk); answers the text's length.
Result<std::size_t> read_utf8_file_into(std::string_view path, std::string& buffer);
inline constexpr std::string_view invalid_utf8_reason = "stream did not contain valid UTF-8";

// Writes the bytes in place (core/in_place_write.hpp): the file is created (mode 0666 less
// the umask) or written over from the start and cut to length, never truncated first, and
// flushed to disk before this answers; its identity, hard links and permissions are kept.
// A folder, FIFO or device is refused before a byte is written.
Status write_file(std::string_view path, std::string_view bytes);

}  // namespace yeru::workspace
