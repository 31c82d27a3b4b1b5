#include "lan_share/http/page_cache.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace yeru::lan_share {

namespace {

// The kernel's interface (Linux 6.5), which the system headers may not declare yet.
#ifdef SYS_cachestat
constexpr long cachestat_call = SYS_cachestat;
#else
constexpr long cachestat_call = 451;  // the same number on every architecture
#endif

struct CachestatRange {
  std::uint64_t offset;
  std::uint64_t length;
};

struct Cachestat {
  std::uint64_t cached;
  std::uint64_t dirty;
  std::uint64_t writeback;
  std::uint64_t evicted;
  std::uint64_t recently_evicted;
};

}  // namespace

bool range_is_cached(int fd, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return true;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  CachestatRange range{offset, length};
  Cachestat status{};
  if (::syscall(cachestat_call, fd, &range, &status, 0) != 0) return false;
  const std::uint64_t pages = (offset + length + page - 1) / page - offset / page;
  return status.cached >= pages;
}

}  // namespace yeru::lan_share
