// Inside the platform layer only: the number that names a thread in message
// calls (PostThreadMessage, GetWindowThreadProcessId). It is the kernel's
// thread id, the same number GetCurrentThreadId gives.
#pragma once

#include "winport/wintypes.h"

namespace winport {

DWORD CurrentThreadId();

}  // namespace winport
