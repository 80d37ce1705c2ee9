/*
 * Counts milliseconds on the monotonic clock, so setting the wall clock does not move it; the
 * 32-bit result wraps to 0 after about 49.7 days.
 */
#include <time.h>

#include "winport/kernel32/kernel32_ticks.h"

namespace {

constexpr uint64_t kMillisecondsPerSecond = 1000;
constexpr uint64_t kNanosecondsPerMillisecond = 1000000;

}  // namespace

DWORD GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * kMillisecondsPerSecond +
                static_cast<uint64_t>(now.tv_nsec) / kNanosecondsPerMillisecond;
  return static_cast<DWORD>(ms);
}
