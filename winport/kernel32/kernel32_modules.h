// Loading shared libraries at run time: the decoder plug-ins and the
// codec libraries. GetProcAddress (kernel32.h) finds their exports too.
#pragma once

#include "winport/kernel32/kernel32.h"

constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// A name with a folder part loads that file ("\" separates folders too); a
// bare name is first looked up in the built-in module table, then in the
// system's library folders. A file that exists but is no loadable library
// fails with ERROR_BAD_EXE_FORMAT, a missing one with ERROR_MOD_NOT_FOUND.
// Each successful load takes a reference that FreeLibrary gives back.
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryA(LPCSTR fileName);
BOOL FreeLibrary(HMODULE module);
