#pragma once
// Reading and replacing the program's own stored files (paired devices, sign-in, caches).

#include "core/result.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace yeru {

// The whole content of a regular file. A folder, FIFO or device is refused without being
// read, so a planted FIFO never blocks the caller. A file of more than `max_bytes` is refused
// with file_too_large_text, and no more than that is ever read: a record read with the limit
// of its kind costs no more memory than its largest real form, whatever lies on the disk.
// Like every whole read (core/bounded_read.hpp), it also stops 1 MiB past the size the file
// reported, so a file that never ends is refused too.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes = SIZE_MAX);

// The refusal of a file over the limit (the system's text for EFBIG).
std::string file_too_large_text();

// Replaces the file's content whole: the bytes go to a new file beside it (created
// exclusively, never through a link), are flushed to disk and renamed over the target, so a
// reader sees the old or the new content and never a part. The file ends with `mode`.
// Missing parent folders are created.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode);

// The same for content that a writer produces into the new file's descriptor (at offset 0):
// the target is replaced only when the writer succeeded and the file reached the disk, and
// the new file is removed otherwise. The folder must exist.
using ContentWriter = std::function<Status(int fd)>;
Status replace_file_atomically(const std::filesystem::path& path, mode_t mode, const ContentWriter& write_content);

// Both writers first remove what earlier saves of the same file left behind when they were
// killed before the rename: entries ".{name}.tmp-XXXXXX" in its folder that are regular
// files (never a link, folder or FIFO), owned by this user and unchanged for longer than
// this (a save in progress in another process touches its file well within it).
inline constexpr int stale_temporary_age_seconds = 60;

// Removes such leftovers of the file `name` in `folder`; an empty `name` removes those of
// every file there (the start-up sweep). Answers how many were removed; a folder that
// cannot be read removes none.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::string_view name = {});

}  // namespace yeru
