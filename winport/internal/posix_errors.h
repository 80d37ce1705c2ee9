// Inside the platform layer only: the Windows error code for an errno value.
#pragma once

#include "winport/wintypes.h"

namespace winport {

DWORD Win32ErrorFromErrno(int errnum);
// Sets the thread's last error from errno and returns the code.
DWORD SetLastErrorFromErrno(int errnum);

}  // namespace winport
