#pragma once
// How many entries a zip's central directory holds, found before libarchive's seekable reader
// reads that directory whole (it keeps a record of every entry in memory before the first
// one is handed out, so the entry cap would come too late).

#include <cstdint>

namespace yeru::tool_runtime::detail {

// The entries of the zip at `fd`, counted no further than `cap` + 1: the larger of the count
// its end-of-central-directory record (or the Zip64 one) declares and the number of records
// the reader would walk from where that record says the directory starts. 0 when no end
// record is found where the reader looks for it (the reader then refuses the file itself).
std::uint64_t zip_directory_entries(int fd, std::uint64_t cap);

}  // namespace yeru::tool_runtime::detail
