// Dates and times as text, written by the library itself from a SYSTEMTIME
// record: a pattern language of D, M and Y runs with the month and day names
// of the user's locale (with the genitive endings Russian month names take
// after a day number), and the time fields chosen by bits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "winport/kernel32/kernel32_systemtime.h"

namespace cv {

constexpr int32_t kMonthsPerYear = 12;
constexpr int32_t kDaysPerWeek = 7;

// Months from January, days from Sunday.
struct TDateNames {
  std::u16string shortMonths[kMonthsPerYear];
  std::u16string longMonths[kMonthsPerYear];
  std::u16string shortDays[kDaysPerWeek];
  std::u16string longDays[kDaysPerWeek];
};

const TDateNames& EnglishDateNames();
// The names of the user's locale from the platform, each empty one taken
// from fallback.
TDateNames LocaleDateNames(const TDateNames& fallback);
// The process's tables: the locale's names over the English ones, read once.
const TDateNames& DateNames();

bool IsLeapYear(int32_t year);
// Days of the proleptic Gregorian calendar; 1 January of year 1 is day 1.
int32_t DayNumber(int32_t year, int32_t month, int32_t day);
// 0 is Sunday .. 6 Saturday.
int32_t DayOfWeek(const SYSTEMTIME& date);

// The date by a pattern of D, M and Y runs; an empty pattern is
// "DD.MM.YYYY".
std::u16string FormatDatePattern(const SYSTEMTIME& date, std::u16string_view pattern);
std::u16string FormatDatePattern(const SYSTEMTIME& date, std::u16string_view pattern, const TDateNames& names);
// The genitive form of a Russian month name; other names unchanged.
std::u16string FixMonthNameEnding(std::u16string_view name);

// Field bits: hour, minute, second, millisecond.
constexpr int32_t kTimeHour = 1;
constexpr int32_t kTimeMinute = 2;
constexpr int32_t kTimeSecond = 4;
constexpr int32_t kTimeMillisecond = 8;
constexpr int32_t kDefaultTimeFields = kTimeHour | kTimeMinute | kTimeSecond | kTimeMillisecond;
constexpr char16_t kTimeFillChar = u'0';
constexpr char16_t kTimeSeparator = u':';
constexpr char16_t kMillisecondSeparator = u'.';

std::u16string FormatTimeText(const SYSTEMTIME& time, int32_t fields);
// The date, a blank and the time.
std::u16string DateTimeToText(const SYSTEMTIME& dateTime, std::u16string_view pattern, int32_t fields);

}  // namespace cv
