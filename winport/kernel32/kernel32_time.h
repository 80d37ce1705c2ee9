// The local date and time of the kernel, as a SYSTEMTIME record, and the
// conversions of file times.
#pragma once

#include "winport/kernel32/kernel32_systemtime.h"

void GetLocalTime(SYSTEMTIME* time);

// Adds the offset of the local time zone at that moment (summer time
// included); FALSE with ERROR_INVALID_PARAMETER when the result would leave
// the range of file times.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
// The calendar fields of a file time; FALSE with ERROR_INVALID_PARAMETER
// for a value of 0x8000000000000000 or more.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
