/*
 * Keeps the continuous power requirements of each thread and calls CountDisplayRequirement only
 * when the thread's display requirement turns on or off. A thread thus adds at most one to the
 * count, and the ThreadState destructor takes it back when the thread ends.
 */
#include "winport/kernel32/kernel32_power.h"

#include "winport/internal/keep_awake.h"

namespace {

constexpr EXECUTION_STATE kKnownFlags = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED | ES_CONTINUOUS;

// The requirements that stay in force for this thread; a thread that ends
// requires nothing any more.
struct ThreadState {
  EXECUTION_STATE continuous = 0;
  ~ThreadState() {
    if (continuous & ES_DISPLAY_REQUIRED) winport::CountDisplayRequirement(false);
  }
};
thread_local ThreadState threadState;

}  // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
  if (flags & ~kKnownFlags) return 0;
  // ES_CONTINUOUS is part of every successful result, so 0 can only mean unknown flags.
  const EXECUTION_STATE previous = ES_CONTINUOUS | threadState.continuous;
  if (flags & ES_CONTINUOUS) {
    threadState.continuous = flags & ~ES_CONTINUOUS;
    const bool wasRequired = (previous & ES_DISPLAY_REQUIRED) != 0;
    const bool required = (threadState.continuous & ES_DISPLAY_REQUIRED) != 0;
    if (wasRequired != required) winport::CountDisplayRequirement(required);
  }
  return previous;
}
