// What the kernel tells a process about itself: its executable's path, its
// command line, its environment variables, and its error mode.
#pragma once

#include "winport/wintypes.h"

// Only the executable's own module (NULL or GetModuleHandle(NULL)) has a
// file. A buffer that is too small gets the cut name, the result is its
// size and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// The process's arguments joined into one text; an argument that is empty
// or holds blanks, control characters or quotation marks is put in double
// quotation marks (its own quotation marks dropped, since the command-line
// split removes them anyway), so splitting the text gives the arguments back.
LPWSTR GetCommandLineW();

// Replaces every "%NAME%" by the value of the variable, whose name is found
// without regard to ASCII case; unknown names are kept as written. Returns
// the size of the result with its terminating zero; when that exceeds size,
// nothing is written.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// The value of one variable, found by its exact name. Returns its length
// without the zero when it fits, else the size it needs with the zero;
// 0 with ERROR_ENVVAR_NOT_FOUND when it is not set.
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;

// Kept and returned only: no system dialog is ever shown here.
UINT SetErrorMode(UINT mode);

// Ends the process at once, without running the program's shutdown steps.
[[noreturn]] void ExitProcess(UINT exitCode);
