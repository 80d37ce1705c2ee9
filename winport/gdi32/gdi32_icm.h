// The colour profile of the display, as GDI names it: a file. SDL tells the
// profile of the display that shows a window as bytes, so they are written
// to a file of a folder private to the user, made for the process.
#pragma once

#include "winport/gdi32/gdi32_bitmaps.h"

// For the screen DC: the file of the profile of the display that shows the
// active window (else the first shown one). size counts UTF-16 units with
// the terminating zero; without a buffer, or with one too small, FALSE with
// ERROR_INSUFFICIENT_BUFFER and the size set. FALSE with
// ERROR_FILE_NOT_FOUND when the display tells no profile (no video).
BOOL GetICMProfileW(HDC hdc, DWORD* size, LPWSTR name);
