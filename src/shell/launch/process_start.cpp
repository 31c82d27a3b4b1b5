/*
 * Keeps the start time in one atomic, so other threads can read the clock value that start-up
 * stored there.
 */
#include "shell/launch/process_start.hpp"

#include "core/clock.hpp"

#include <atomic>

namespace yeru::shell {

namespace {
std::atomic<std::uint64_t> g_process_start_ms{0};
}  // namespace

void record_process_start() { g_process_start_ms.store(now_ms(), std::memory_order_release); }

std::uint64_t process_start_ms() { return g_process_start_ms.load(std::memory_order_acquire); }

}  // namespace yeru::shell
