// Loading libraries and finding their entry points at run time by name.
// A nil name is passed on as an empty one, which names no library.
#pragma once

#include "winport/wintypes.h"

namespace cv {

HMODULE LoadLibraryByNameW(LPCWSTR name);
// The 8-bit name is in the ANSI code page.
HMODULE LoadLibraryByName(const char* name);
FARPROC GetProcByName(HMODULE module, const char* name);

}  // namespace cv
