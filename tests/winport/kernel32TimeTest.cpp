/*
 * Checks the clock, timer, debug output and COM initialisation calls, then the conversion of file
 * times to calendar fields and to local time. The conversion tests hold moments as 64-bit counts
 * of 100 ns units since 1601, split by FileTimeOf and joined again by TicksOf. The zone test
 * changes TZ for the whole process, so it has to put the old state back before it ends.
 */
#include "winport/kernel32/kernel32_time.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "winport/kernel32/kernel32_debug.h"
#include "winport/kernel32/kernel32_threads.h"
#include "winport/ole32/ole32.h"
#include "winport/winmm/winmm.h"

namespace {

TEST(LocalTime, FieldsAreInRange) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  EXPECT_GE(t.wYear, 2020);
  EXPECT_TRUE(t.wMonth >= 1 && t.wMonth <= 12);
  EXPECT_TRUE(t.wDay >= 1 && t.wDay <= 31);
  EXPECT_LE(t.wDayOfWeek, 6);
  EXPECT_LE(t.wHour, 23);
  EXPECT_LE(t.wMinute, 59);
  // 60 is allowed for a leap second.
  EXPECT_LE(t.wSecond, 60);
  EXPECT_LE(t.wMilliseconds, 999);
}

TEST(MultimediaTimer, TickAdvancesAndPeriodsPairUp) {
  DWORD a = timeGetTime();
  Sleep(20);
  // Unsigned subtraction stays right when the millisecond counter wraps to 0 between the two
  // readings.
  DWORD elapsed = timeGetTime() - a;
  EXPECT_GE(elapsed, 20u);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  // The one begin is already paired, so a second end has nothing to close and is refused.
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

TEST(DebugOutput, GoesToStandardErrorOneLineACall) {
  testing::internal::CaptureStderr();
  OutputDebugStringW(u"caf\u00E9 line");
  OutputDebugStringW(u"");
  OutputDebugStringW(nullptr);
  // Two newlines end the text: one from the first call and one from the empty string. The null
  // pointer adds nothing. U+00E9 comes out as the UTF-8 bytes C3 A9.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "caf\xC3\xA9 line\n\n");
}

TEST(ComInitialisation, CountsPerThread) {
  HRESULT results[4] = {};
  // A fresh thread starts with a count of zero whatever the test thread did before, and join makes
  // its results readable here.
  std::thread([&] {
    results[0] = CoInitialize(nullptr);
    results[1] = CoInitialize(nullptr);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();
    results[2] = CoInitialize(nullptr);
    CoUninitialize();
  }).join();
  std::thread([&] {
    results[3] = CoInitialize(nullptr);
    CoUninitialize();
  }).join();
  EXPECT_EQ(results[0], S_OK);
  EXPECT_EQ(results[1], S_FALSE);
  EXPECT_EQ(results[2], S_OK) << "an unmatched uninitialise does not go below zero";
  EXPECT_EQ(results[3], S_OK);
}

}  // namespace

namespace {

FILETIME FileTimeOf(uint64_t ticks) { return {DWORD(ticks), DWORD(ticks >> 32)}; }
// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
uint64_t TicksOf(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

TEST(FileTimes, CalendarFields) {
  struct Case {
    uint64_t ticks;
    SYSTEMTIME want;  // year, month, day of week, day, hour, minute, second, ms
  } cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
      // 2000-02-29 23:59:58.123, a leap day of a century leap year.
      {125963423981230000ull, {2000, 2, 2, 29, 23, 59, 58, 123}},
      // The last moment before the first invalid value.
      {0x7FFFFFFFFFFFFFFFull, {30828, 9, 4, 14, 2, 48, 5, 477}},
  };
  for (const Case& c : cases) {
    FILETIME ft = FileTimeOf(c.ticks);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.ticks;
    EXPECT_EQ(st.wYear, c.want.wYear) << c.ticks;
    EXPECT_EQ(st.wMonth, c.want.wMonth) << c.ticks;
    EXPECT_EQ(st.wDayOfWeek, c.want.wDayOfWeek) << c.ticks;
    EXPECT_EQ(st.wDay, c.want.wDay) << c.ticks;
    EXPECT_EQ(st.wHour, c.want.wHour) << c.ticks;
    EXPECT_EQ(st.wMinute, c.want.wMinute) << c.ticks;
    EXPECT_EQ(st.wSecond, c.want.wSecond) << c.ticks;
    EXPECT_EQ(st.wMilliseconds, c.want.wMilliseconds) << c.ticks;
  }
  FILETIME invalid = FileTimeOf(0x8000000000000000ull);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&invalid, &st));
  EXPECT_FALSE(FileTimeToLocalFileTime(&invalid, &invalid));
}

// The local offset is the one of the moment converted, summer time included.
TEST(FileTimes, LocalTimeFollowsTheZone) {
  // Copied, because the setenv below may invalidate the pointer getenv returned.
  std::string previous = getenv("TZ") ? getenv("TZ") : "";
  bool hadZone = getenv("TZ") != nullptr;
  // POSIX zone signs count westwards, so CET-1 is one hour ahead of UTC; CEST runs from the last
  // Sunday of March to the last of October.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  constexpr uint64_t kHour = 36000000000ull;
  // 2020-01-15 12:00 and 2020-07-15 12:00 UTC.
  const uint64_t winter = 132235632000000000ull, summer = 132392880000000000ull;
  FILETIME in = FileTimeOf(winter), out{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&in, &out));
  EXPECT_EQ(TicksOf(out), winter + kHour);
  in = FileTimeOf(summer);
  ASSERT_TRUE(FileTimeToLocalFileTime(&in, &out));
  EXPECT_EQ(TicksOf(out), summer + 2 * kHour);
  // Before 1601 in local time there is nothing to answer with.
  setenv("TZ", "XYZ+5", 1);
  tzset();
  in = FileTimeOf(kHour);
  EXPECT_FALSE(FileTimeToLocalFileTime(&in, &out));
  // An unset TZ and an empty one mean different things, so the flag decides, not the string.
  if (hadZone)
    setenv("TZ", previous.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
