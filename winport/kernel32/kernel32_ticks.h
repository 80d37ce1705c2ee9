// The tick count: milliseconds of the monotonic clock in 32 bits, wrapping
// after about 49.7 days as on Windows, so callers compare unsigned
// differences.
#pragma once

#include "winport/wintypes.h"

DWORD GetTickCount();
