// Moving in an open file and changing its size, with 64-bit offsets split
// into a low and a high 32-bit half as the kernel passes them.
#pragma once

#include "winport/wintypes.h"

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// Returns the low half of the new position (the high half goes to
// distanceHigh when given); INVALID_SET_FILE_POINTER with the last error set
// on failure, ERROR_SUCCESS otherwise.
DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD moveMethod);
// The low half of the size; the high half goes to sizeHigh when given.
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
// Cuts or extends the file to the current position.
BOOL SetEndOfFile(HANDLE file);
