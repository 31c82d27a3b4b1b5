#pragma once
// Whether bytes of an open file can be sent without waiting for the disk.

#include <cstdint>

namespace yeru::lan_share {

// Whether every page of bytes [offset, offset + length) of the open file is in the page
// cache (the kernel's cachestat); false when that cannot be told (an older kernel, a file
// system that does not say). A file whose range is cached is sent straight from the cache.
bool range_is_cached(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace yeru::lan_share
