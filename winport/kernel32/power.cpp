#include "winport/kernel32/kernel32_power.h"

namespace {

constexpr EXECUTION_STATE kKnownFlags = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED | ES_CONTINUOUS;

// The requirements that stay in force for this thread.
thread_local EXECUTION_STATE continuousState = 0;

}  // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
  if (flags & ~kKnownFlags) return 0;
  const EXECUTION_STATE previous = ES_CONTINUOUS | continuousState;
  if (flags & ES_CONTINUOUS) continuousState = flags & ~ES_CONTINUOUS;
  return previous;
}
