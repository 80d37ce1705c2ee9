// The Windows date and time records, shared by the clock, the date text and
// the file services: the calendar record and the 64-bit file time (100-ns
// intervals since 1601-01-01).
#pragma once

#include "winport/wintypes.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
