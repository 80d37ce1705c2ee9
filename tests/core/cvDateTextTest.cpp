/*
 * Checks the calendar arithmetic and the turning of a SYSTEMTIME into text. Dates go through a
 * pattern of D, M and Y runs together with a table of names, times through a bit set of wanted
 * fields, and DateTimeToText joins the two results with a space. Month names may come from a
 * locale, so the Russian change of ending is tested both alone and inside a pattern.
 */
#include "core/cvDateText.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace cv;

SYSTEMTIME Date(int year, int month, int day) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  return t;
}

// Names as a Russian locale gives them: nominative, capitalised.
TDateNames RussianNames() {
  static const char16_t* kMonths[] = {u"Январь", u"Февраль", u"Март",     u"Апрель",  u"Май",    u"Июнь",
                                      u"Июль",   u"Август",  u"Сентябрь", u"Октябрь", u"Ноябрь", u"Декабрь"};
  // Only the long month names are replaced; the short months and the weekdays stay English.
  TDateNames names = EnglishDateNames();
  for (int i = 0; i < kMonthsPerYear; ++i) names.longMonths[i] = kMonths[i];
  return names;
}

TEST(Calendar, LeapYearsDayNumbersAndWeekdays) {
  struct Case {
    int year;
    bool leap;
  } leaps[] = {{1900, false}, {2000, true}, {2024, true}, {2023, false}};
  for (const auto& c : leaps) EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
  EXPECT_EQ(DayNumber(1, 1, 1), 1);
  // From 28 February to 1 March is two days in 2024, because the 29th lies between, and one in
  // 2023.
  EXPECT_EQ(DayNumber(2024, 3, 1) - DayNumber(2024, 2, 28), 2);
  EXPECT_EQ(DayNumber(2023, 3, 1) - DayNumber(2023, 2, 28), 1);
  // Weekdays count from Sunday as 0, so Saturday, 1 January 2000, gives 6.
  EXPECT_EQ(DayOfWeek(Date(2000, 1, 1)), 6);
  EXPECT_EQ(DayOfWeek(Date(2024, 3, 7)), 4);
  // Records outside the calendar still name a weekday.
  for (const SYSTEMTIME& odd : {Date(0, 1, 1), Date(0, 0, 0), Date(2024, 13, 40), Date(1, 65535, 65535)}) {
    int32_t day = DayOfWeek(odd);
    EXPECT_GE(day, 0);
    EXPECT_LT(day, kDaysPerWeek);
  }
}

TEST(FormatDatePattern, RunsOfDaysMonthsAndYears) {
  const TDateNames& en = EnglishDateNames();
  struct Case {
    SYSTEMTIME date;
    std::u16string pattern, text;
  } cases[] = {
      {Date(2024, 3, 7), u"", u"07.03.2024"},
      {Date(2024, 3, 7), u"DD.MM.YYYY", u"07.03.2024"},
      {Date(2024, 3, 7), u"D MMMM YYYY", u"7 March 2024"},
      {Date(2024, 3, 7), u"DDDD, D MMM YY", u"Thursday, 7 Mar 24"},
      {Date(2024, 1, 5), u"D.M.Y", u"5.1.4"},
      {Date(2024, 11, 15), u"D.M.Y", u"15.11.4"},
      {Date(2024, 3, 7), u"'DD'", u"07"},
      {Date(2024, 3, 7), u"YYYYY dDd mM", u"02024 Thu 03"},
      {Date(2024, 3, 7), u"\u00C4D x", u"\u00C47 x"},
      {Date(2024, 3, 7), u"DDDDD", u"00007"},
      {Date(2024, 13, 7), u"MMMM", u"0013"},
      {Date(2024, 0, 7), u"MMM", u"000"},
  };
  // The run length picks the form, in either letter case: three or four letters give a name, other
  // lengths a number padded to the run, as "YYYYY" gives 02024. Month 13 has no name, so "MMMM"
  // falls back to 0013. Quotes are dropped without protecting the letters inside, and an empty
  // pattern means DD.MM.YYYY.
  for (const auto& c : cases) EXPECT_EQ(FormatDatePattern(c.date, c.pattern, en), c.text);

  TDateNames ru = RussianNames();
  // The genitive appears where the pattern also has the day; "MMMM YYYY" keeps the name as the
  // table gives it.
  EXPECT_EQ(FormatDatePattern(Date(2024, 3, 7), u"D MMMM YYYY", ru), u"7 марта 2024");
  EXPECT_EQ(FormatDatePattern(Date(2024, 3, 7), u"MMMM YYYY", ru), u"Март 2024");
}

TEST(FixMonthNameEnding, RussianGenitive) {
  struct Case {
    std::u16string name, genitive;
  } cases[] = {
      {u"Январь", u"января"}, {u"Май", u"мая"}, {u"Март", u"марта"}, {u"Август", u"августа"},
      {u"March", u"March"},   {u"", u""},       {u"Июнь", u"июня"},
  };
  // A final soft sign or short i is replaced, other Russian endings gain a letter, and the first
  // letter is lowered. English and empty names pass through.
  for (const auto& c : cases) EXPECT_EQ(FixMonthNameEnding(c.name), c.genitive);
}

TEST(FormatTimeText, ChosenFields) {
  SYSTEMTIME t{};
  t.wHour = 9;
  t.wMinute = 5;
  t.wSecond = 7;
  t.wMilliseconds = 42;
  struct Case {
    int32_t fields;
    std::u16string text;
  } cases[] = {{kDefaultTimeFields, u"09:05:07.042"}, {12, u"07.042"}, {0, u""}, {3, u"09:05"}, {8, u"042"}};
  // The fields are bits: 1 hours, 2 minutes, 4 seconds, 8 milliseconds. So 12 is 4 + 8 and gives
  // "07.042", with no separator left in front.
  for (const auto& c : cases) EXPECT_EQ(FormatTimeText(t, c.fields), c.text);
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 7;
  EXPECT_EQ(DateTimeToText(t, u"DD.MM.YYYY", kDefaultTimeFields), u"07.03.2024 09:05:07.042");
}

TEST(DateNames, LocaleNamesFallBackWhereEmpty) {
  // The variable holds for the whole process, so it is removed again before DateNames is asked.
  setenv("LC_ALL", "C", 1);
  TDateNames fallback;
  TDateNames names = LocaleDateNames(fallback);
  EXPECT_EQ(names.longMonths[0], u"January");
  EXPECT_EQ(names.shortDays[0], u"Sun");
  EXPECT_EQ(names.longDays[6], u"Saturday");
  EXPECT_EQ(names.shortMonths[11], u"Dec");
  unsetenv("LC_ALL");
  EXPECT_EQ(DateNames().longMonths[2].empty(), false);
}

}  // namespace
