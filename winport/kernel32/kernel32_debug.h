// The debugger output of the kernel. Without a debugger the text goes to
// the standard error output, one call a line.
#pragma once

#include "winport/wintypes.h"

void OutputDebugStringW(LPCWSTR text);
