// Ending the process at once, without running the program's shutdown steps.
#pragma once

#include "winport/wintypes.h"

[[noreturn]] void ExitProcess(UINT exitCode);
