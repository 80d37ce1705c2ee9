// The user's locale settings the system reads: the month and day names.
// They come from the POSIX locale that LC_ALL, LC_TIME or LANG select; a
// locale that is not installed gives the C locale's English names.
#pragma once

#include "winport/wintypes.h"

using LCID = DWORD;
using LCTYPE = DWORD;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

// Day names run from Monday (1) to Sunday (7), month names from January.
constexpr LCTYPE LOCALE_SDAYNAME1 = 0x2A;
constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x31;
constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x38;
constexpr LCTYPE LOCALE_SABBREVMONTHNAME1 = 0x44;
constexpr int kLocaleDayNames = 7;
constexpr int kLocaleMonthNames = 12;

// Only LOCALE_USER_DEFAULT and the name types above (and their
// successors up to the seventh day and the twelfth month) are supported.
// Returns the characters written including the terminating zero, the size
// needed when cchData is 0, or 0 with the error set.
int GetLocaleInfoW(LCID locale, LCTYPE lcType, LPWSTR lpLCData, int cchData);
