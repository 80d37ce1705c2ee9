// The window-system services the system calls. This first part holds only
// the process DPI declaration; windows, messages and input follow.
#pragma once

#include "winport/wintypes.h"

// Drawing here is in physical pixels already, so declaring the process
// DPI-aware always succeeds.
BOOL SetProcessDPIAware();
