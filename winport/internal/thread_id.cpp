/*
 * Asks the kernel once per thread, then reuses the number.
 */
#include "winport/internal/thread_id.h"

#include <unistd.h>

namespace winport {

DWORD CurrentThreadId() {
  thread_local const DWORD id = static_cast<DWORD>(gettid());
  return id;
}

}  // namespace winport
