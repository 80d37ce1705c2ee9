// Case conversion of UTF-16 text in place, as the system's text helpers
// call it for characters outside ASCII. The mapping is Unicode's simple
// (one character to one character) upper- and lower-case mapping.
#pragma once

#include "winport/wintypes.h"

// Both convert cchLength units in place (a surrogate pair as one character)
// and return the number of units processed; nil text gives 0.
DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);
DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength);
