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
  EXPECT_LE(t.wSecond, 60);
  EXPECT_LE(t.wMilliseconds, 999);
}

TEST(MultimediaTimer, TickAdvancesAndPeriodsPairUp) {
  DWORD a = timeGetTime();
  Sleep(20);
  DWORD elapsed = timeGetTime() - a;
  EXPECT_GE(elapsed, 20u);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

TEST(DebugOutput, GoesToStandardErrorOneLineACall) {
  testing::internal::CaptureStderr();
  OutputDebugStringW(u"caf\u00E9 line");
  OutputDebugStringW(u"");
  OutputDebugStringW(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "caf\xC3\xA9 line\n\n");
}

TEST(ComInitialisation, CountsPerThread) {
  HRESULT results[4] = {};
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
