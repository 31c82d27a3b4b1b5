#pragma once
// How many CPUs this process may run on. A process pinned with taskset or a container's CPU
// set sees fewer than the machine has, and workers beyond that only queue for the same CPUs.

#include <sched.h>

#include <thread>

namespace yeru {

// The CPUs in the calling thread's affinity mask; the machine's count when the mask cannot be
// read; 0 when neither is known.
inline unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace yeru
