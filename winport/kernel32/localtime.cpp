/*
 * Reads the local clock into a calendar record and converts file times to local time or to
 * calendar fields. Both conversions join the two halves of the record into one 64-bit tick count,
 * refuse values with the top bit set, and shift the count to the 1970 epoch for the calendar
 * arithmetic. They write their result only after the checks have passed, so a refused call leaves
 * the output as it was.
 */
#include <ctime>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_time.h"

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000ll;
constexpr int64_t kTicksPerSecond = 10000000ll;
constexpr int64_t kTicksPerMillisecond = 10000ll;
constexpr int64_t kSecondsPerDay = 86400;
// Counts below this bound fit int64_t, which the signed arithmetic after the checks relies on.
constexpr uint64_t kFirstInvalidFileTime = 0x8000000000000000ull;
// 1970-01-01 was a Thursday; Sunday is day 0 of the week.
constexpr int64_t kEpochDayOfWeek = 4;
constexpr int64_t kDaysPerWeek = 7;

uint64_t TicksOf(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

FILETIME FileTimeOf(uint64_t ticks) { return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

// Floor division, so that times before 1970 fall into the right second and day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The civil date of a day counted from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so it does
  // not disturb the month formula.
  days += 719468;
  // An era is 400 years, always 146097 days. For 1970-01-01, day 719468 gives era 4 and dayOfEra
  // 135080, then yearOfEra 369 and dayOfYear 306.
  int64_t era = FloorDiv(days, 146097);
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // mp counts months from March. Day 306 gives mp 10, so January 1; January and February belong to
  // the next civil year, hence 369 + 1600 + 1 = 1970.
  int64_t mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = yearOfEra + era * 400 + (month <= 2);
}

BOOL Invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

void GetLocalTime(SYSTEMTIME* time) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
  if (!fileTime || !localFileTime) return Invalid();
  uint64_t ticks = TicksOf(*fileTime);
  if (ticks >= kFirstInvalidFileTime) return Invalid();
  time_t seconds = static_cast<time_t>(FloorDiv(static_cast<int64_t>(ticks) - kUnixEpochAsFileTime, kTicksPerSecond));
  tm local;
  if (!localtime_r(&seconds, &local)) return Invalid();
  // tm_gmtoff is in seconds east of UTC, so two hours east adds 7200 * 10000000 ticks. Adding to
  // the original count keeps the fraction of a second.
  int64_t shifted = static_cast<int64_t>(ticks) + static_cast<int64_t>(local.tm_gmtoff) * kTicksPerSecond;
  // A zone west of UTC can push a time early in 1601 below zero.
  if (shifted < 0 || static_cast<uint64_t>(shifted) >= kFirstInvalidFileTime) return Invalid();
  *localFileTime = FileTimeOf(static_cast<uint64_t>(shifted));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  if (!fileTime || !systemTime) return Invalid();
  uint64_t ticks = TicksOf(*fileTime);
  if (ticks >= kFirstInvalidFileTime) return Invalid();
  int64_t sinceEpoch = static_cast<int64_t>(ticks) - kUnixEpochAsFileTime;
  int64_t seconds = FloorDiv(sinceEpoch, kTicksPerSecond);
  // One second before 1970 gives day -1 and second 86399, not a negative time of day.
  int64_t days = FloorDiv(seconds, kSecondsPerDay);
  int64_t secondOfDay = seconds - days * kSecondsPerDay;
  int64_t year, month, day;
  CivilFromDays(days, year, month, day);
  systemTime->wYear = static_cast<WORD>(year);
  systemTime->wMonth = static_cast<WORD>(month);
  // The remainder of a negative day can be negative, so 7 is added and the remainder taken again:
  // day -5 gives -1, then 6, a Saturday.
  systemTime->wDayOfWeek = static_cast<WORD>(((days + kEpochDayOfWeek) % kDaysPerWeek + kDaysPerWeek) % kDaysPerWeek);
  systemTime->wDay = static_cast<WORD>(day);
  systemTime->wHour = static_cast<WORD>(secondOfDay / 3600);
  systemTime->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
  systemTime->wSecond = static_cast<WORD>(secondOfDay % 60);
  systemTime->wMilliseconds = static_cast<WORD>((sinceEpoch - seconds * kTicksPerSecond) / kTicksPerMillisecond);
  return TRUE;
}
