#pragma once
// Saving a note over its old content in place. A note keeps its identity (inode, hard
// links, owner, mode, extended attributes), so it is never replaced by a new file the way
// the program's own records are (stored_file.hpp); instead the writer keeps the damage a
// crash can do as small as the system allows:
//   - nothing is cut first, so a crash never leaves the note empty or holding only a part
//     of the old text;
//   - when the note grows, its blocks are reserved before the first byte is written, so a
//     full disk fails the save while the old text is still whole. A file system that cannot
//     reserve blocks gets the part of the new text past the old end first, cut off again
//     when it does not fit; a crash right after it leaves the old text followed by the new
//     text's end;
//   - the new bytes go from offset 0 in one write (more only if the system takes them in
//     parts), so a crash during it leaves the new beginning over the old end at worst;
//   - the file is cut to the new length only when it shrinks, after the write. Writing and
//     cutting are two system calls: a crash between them leaves the whole new text followed
//     by the old tail. Closing that window would need a rename, which would give the note a
//     new identity and break its hard links;
//   - the bytes reach the disk (fdatasync) before success is answered.
// Failures answer the system's text ("{message} (os error {code})"), or not_regular_file_text.

#include "core/file_descriptor.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace yeru {

// Whether a link at the path's last component is followed (an editor saving the note the
// link points to) or refused (where the path comes from a peer that must stay inside a
// folder).
enum class LastLink { follow, refuse };

// Replaces the content of the file open for writing at `file` (not in append mode; its
// offset does not matter and is left where it was). Anything but a regular file is refused
// before a byte is written. The descriptor stays open and owned by the caller.
// Any thread; blocks on the disk.
Status write_in_place(const FileDescriptor& file, std::string_view bytes);

// Opens the file at `path` and writes in place as above, then closes it. A missing file is
// created with mode 0666 less the umask (and its folder entry flushed too); a folder, FIFO,
// device or socket is refused without being opened, so a FIFO never blocks and a device
// never sees an open. Any thread; blocks on the disk.
Status write_in_place(const std::filesystem::path& path, std::string_view bytes, LastLink last_link = LastLink::follow);

}  // namespace yeru
