// The user's locale settings the system reads: the month and day names,
// from the POSIX locale that LC_ALL, LC_TIME or LANG select (a locale that
// is not installed gives the C locale's English names), and the locale id
// of the thread.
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

constexpr LCID kEnglishUnitedStates = 0x0409;

// The locale id of the language and territory that LC_ALL, or else LANG,
// names ("de_AT.UTF-8" gives 0x0C07). A language without a known territory
// gives its main locale id; an unset, "C" or "POSIX" setting, or a language
// the table does not know, gives English (United States), 1033. Known
// languages: Arabic, Bulgarian, Chinese, Czech, Danish, Dutch, English,
// Finnish, French, German, Greek, Hebrew, Hindi, Hungarian, Indonesian,
// Italian, Japanese, Korean, Norwegian, Polish, Portuguese, Romanian,
// Russian, Slovak, Spanish, Swedish, Thai, Turkish, Ukrainian, Vietnamese.
LCID GetThreadLocale();
