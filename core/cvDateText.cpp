/*
 * Turns a SYSTEMTIME into text from a pattern of D, M and Y runs and from bits that choose the
 * time fields. Month and day names come from the user's locale, with English ones filling the
 * gaps, and are held in static tables built on first use. The formatter edits its own copy of the
 * pattern from left to right, gets the weekday from the day number, and passes long month names
 * through the Russian ending rule when text precedes them.
 */
#include "core/cvDateText.h"

#include <algorithm>

#include "core/cvUtils.h"
#include "winport/kernel32/kernel32_locale.h"

namespace cv {

namespace {

constexpr const char16_t* kDefaultDatePattern = u"DD.MM.YYYY";
constexpr int32_t kLocaleNameChars = 80;
// Counts for a common year; DayNumber adds the leap day itself from March on.
constexpr int32_t kDaysBeforeMonth[kMonthsPerYear] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int32_t kHourDigits = 2;
constexpr int32_t kMillisecondDigits = 3;

constexpr char16_t kCyrillicCapitalA = 0x0410;
constexpr char16_t kCyrillicCapitalYa = 0x042F;
constexpr char16_t kCyrillicShortI = 0x0439;
constexpr char16_t kCyrillicSoftSign = 0x044C;
constexpr char16_t kCyrillicTe = 0x0442;
constexpr char16_t kCyrillicA = 0x0430;
constexpr char16_t kCyrillicYa = 0x044F;
constexpr char16_t kCyrillicCaseShift = 32;

TDateNames MakeEnglishNames() {
  static constexpr const char16_t* kLongMonths[] = {u"January", u"February", u"March",     u"April",
                                                    u"May",     u"June",     u"July",      u"August",
                                                    u"September", u"October", u"November", u"December"};
  static constexpr const char16_t* kLongDays[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                  u"Thursday", u"Friday", u"Saturday"};
  TDateNames names;
  for (int i = 0; i < kMonthsPerYear; ++i) {
    names.longMonths[i] = kLongMonths[i];
    names.shortMonths[i] = names.longMonths[i].substr(0, 3);
  }
  for (int i = 0; i < kDaysPerWeek; ++i) {
    names.longDays[i] = kLongDays[i];
    names.shortDays[i] = names.longDays[i].substr(0, 3);
  }
  return names;
}

// The locale's name of one type, or fallback when it gives none.
std::u16string LocaleName(LCTYPE type, const std::u16string& fallback) {
  char16_t buffer[kLocaleNameChars];
  int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, kLocaleNameChars);
  // The returned count includes the terminating null, so 1 means an empty name and 0 a failed
  // call; both take the fallback.
  if (n <= 1) return fallback;
  return std::u16string(buffer, static_cast<size_t>(n - 1));
}

bool IsDateLetter(char16_t c, char16_t upper) { return c == upper || c == upper + 32; }

// The last places digits of value, padded with "0".
std::u16string Digits(int32_t value, int32_t places) {
  std::u16string text = IntToDecStrPadded(value, places, u'0');
  return text.substr(text.size() - static_cast<size_t>(places));
}

}  // namespace

const TDateNames& EnglishDateNames() {
  static const TDateNames names = MakeEnglishNames();
  return names;
}

TDateNames LocaleDateNames(const TDateNames& fallback) {
  TDateNames names;
  for (int i = 0; i < kMonthsPerYear; ++i) {
    names.shortMonths[i] = LocaleName(LOCALE_SABBREVMONTHNAME1 + i, fallback.shortMonths[i]);
    names.longMonths[i] = LocaleName(LOCALE_SMONTHNAME1 + i, fallback.longMonths[i]);
  }
  // The platform counts days from Monday.
  for (int i = 0; i < kDaysPerWeek; ++i) {
    // Sunday, index 0, maps to 6 and Monday, index 1, to 0.
    LCTYPE fromMonday = static_cast<LCTYPE>((i + kDaysPerWeek - 1) % kDaysPerWeek);
    names.shortDays[i] = LocaleName(LOCALE_SABBREVDAYNAME1 + fromMonday, fallback.shortDays[i]);
    names.longDays[i] = LocaleName(LOCALE_SDAYNAME1 + fromMonday, fallback.longDays[i]);
  }
  return names;
}

const TDateNames& DateNames() {
  // Initialised once per process, so a later change of the user's locale does not show here.
  static const TDateNames names = LocaleDateNames(EnglishDateNames());
  return names;
}

bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// For 1 March 2024 the 2023 full years give 738885 days, January and February 59, the leap day 1
// and the day itself 1: 738946, whose remainder by 7 is 5, a Friday.
int32_t DayNumber(int32_t year, int32_t month, int32_t day) {
  int64_t y = int64_t(year) - 1;
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  // A month outside 1 .. 12 counts the months of the table it reaches.
  int32_t before = std::clamp(month, 1, kMonthsPerYear + 1) - 1;
  // Month 13 and above count a full 365 days before them: 334 plus December's 31.
  days += before == kMonthsPerYear ? kDaysBeforeMonth[kMonthsPerYear - 1] + 31 : kDaysBeforeMonth[before];
  if (before >= 2 && IsLeapYear(year)) ++days;
  return static_cast<int32_t>(days + day);
}

int32_t DayOfWeek(const SYSTEMTIME& date) {
  int32_t n = DayNumber(date.wYear, date.wMonth, date.wDay) % kDaysPerWeek;
  // A year of 0 can make the day number negative, and the C++ remainder keeps that sign.
  return n < 0 ? n + kDaysPerWeek : n;
}

std::u16string FormatDatePattern(const SYSTEMTIME& date, std::u16string_view pattern) {
  return FormatDatePattern(date, pattern, DateNames());
}

std::u16string FormatDatePattern(const SYSTEMTIME& date, std::u16string_view pattern, const TDateNames& names) {
  std::u16string text(pattern.empty() ? std::u16string_view(kDefaultDatePattern) : pattern);
  size_t i = 0;
  while (i < text.size()) {
    char16_t c = text[i];
    if (c == u'\'') {
      text.erase(i, 1);
      continue;
    }
    char16_t letter = 0;
    if (IsDateLetter(c, u'D')) letter = u'D';
    if (IsDateLetter(c, u'M')) letter = u'M';
    if (IsDateLetter(c, u'Y')) letter = u'Y';
    if (c > 0x7F || letter == 0) {
      ++i;
      continue;
    }
    size_t runEnd = i;
    while (runEnd < text.size() && IsDateLetter(text[runEnd], letter)) ++runEnd;
    auto run = static_cast<int32_t>(runEnd - i);
    int32_t value = letter == u'D' ? date.wDay : (letter == u'M' ? date.wMonth : date.wYear);
    std::u16string replacement;
    // A single D or M gets no leading zero, while 12 still shows both digits; a single Y falls
    // through to the last digit of the year.
    if (letter != u'Y' && run == 1) {
      replacement = Digits(value, value >= 10 ? 2 : 1);
    } else if (letter == u'D' && (run == 3 || run == 4)) {
      int32_t weekday = DayOfWeek(date);
      replacement = run == 3 ? names.shortDays[weekday] : names.longDays[weekday];
    } else if (letter == u'M' && (run == 3 || run == 4) && value >= 1 && value <= kMonthsPerYear) {
      replacement = run == 3 ? names.shortMonths[value - 1] : names.longMonths[value - 1];
      // i is a position in the text already written, so DD MMMM takes the genitive while a pattern
      // that opens with MMMM keeps the nominative.
      if (run == 4 && i != 0) replacement = FixMonthNameEnding(replacement);
    } else {
      // Also reached by a month outside 1 to 12 in MMM or MMMM, which is written as digits instead
      // of indexing outside the name table.
      replacement = Digits(value, run);
    }
    text.replace(i, static_cast<size_t>(run), replacement);
    // Steps over the inserted text, or the D of December or the M of May would be read as pattern
    // letters.
    i += replacement.size();
  }
  return text;
}

std::u16string FixMonthNameEnding(std::u16string_view name) {
  std::u16string out(name);
  if (out.empty()) return out;
  char16_t& last = out.back();
  // Май becomes мая and апрель апреля by replacement, март becomes марта by appending; last is not
  // used after the append, which may move the string's storage.
  if (last == kCyrillicShortI || last == kCyrillicSoftSign)
    last = kCyrillicYa;
  else if (last == kCyrillicTe)
    out += kCyrillicA;
  if (out[0] >= kCyrillicCapitalA && out[0] <= kCyrillicCapitalYa) out[0] += kCyrillicCaseShift;
  return out;
}

std::u16string FormatTimeText(const SYSTEMTIME& time, int32_t fields) {
  std::u16string text;
  auto add = [&](int32_t bit, int32_t value, int32_t width, char16_t separator) {
    if (!(fields & bit)) return;
    // The first field written gets no separator: seconds 9 and milliseconds 7 without hour and
    // minute give 09.007.
    if (!text.empty() && separator) text += separator;
    text += IntToDecStrPadded(value, width, kTimeFillChar);
  };
  add(kTimeHour, time.wHour, kHourDigits, 0);
  add(kTimeMinute, time.wMinute, kHourDigits, kTimeSeparator);
  add(kTimeSecond, time.wSecond, kHourDigits, kTimeSeparator);
  add(kTimeMillisecond, time.wMilliseconds, kMillisecondDigits, kMillisecondSeparator);
  return text;
}

std::u16string DateTimeToText(const SYSTEMTIME& dateTime, std::u16string_view pattern, int32_t fields) {
  return FormatDatePattern(dateTime, pattern) + u' ' + FormatTimeText(dateTime, fields);
}

}  // namespace cv
