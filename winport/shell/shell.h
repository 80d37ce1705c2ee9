// Shell services the system calls: starting a program with parameters.
#pragma once

#include "winport/wintypes.h"

// Results at or below 32 are errors, as on Windows.
constexpr uintptr_t SE_ERR_FNF = 2;
constexpr uintptr_t SE_ERR_PNF = 3;
constexpr uintptr_t SE_ERR_ACCESSDENIED = 5;
constexpr uintptr_t SE_ERR_OOM = 8;
constexpr uintptr_t SE_ERR_NOASSOC = 31;

// Starts the program named by file with the parameters split as a Windows
// command line (blanks separate, double quotes group), in the folder dir
// when given. The program is run directly, never through a shell. Only the
// verbs NULL and "open" are known; the returned handle is a value above 32
// on success or one of the SE_ERR_ codes.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR dir, INT showCmd);
