/*
 * Checks that the load yield mode decides what LoadCallback answers and which priority the process
 * gets, and that the yielding modes keep answering true however far the clock moves. Mode and
 * clock are global state, so each test puts them back to the defaults.
 */
#include "core/cxLoadCallBack.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/SysLock.h"
#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_threads.h"

namespace {

std::atomic<uint32_t> fakeTick{0};
uint32_t FakeClock() { return fakeTick.load(); }

TEST(LoadCallback, ModesSelectTheAnswerAndTheProcessPriority) {
  struct Case {
    uint8_t mode;
    bool answer;
    DWORD priority;
  } cases[] = {
      {cv::kLoadYieldNone, true, NORMAL_PRIORITY_CLASS},   {cv::kLoadYieldSleep0, true, NORMAL_PRIORITY_CLASS},
      {cv::kLoadYieldSleep1, true, HIGH_PRIORITY_CLASS},   {cv::kLoadYieldSleep1, true, HIGH_PRIORITY_CLASS},
      {cv::kLoadYieldStop, false, NORMAL_PRIORITY_CLASS},  {cv::kLoadYieldSleep1, true, HIGH_PRIORITY_CLASS},
      {cv::kLoadYieldNone, true, NORMAL_PRIORITY_CLASS},
  };
  EXPECT_EQ(cv::LoadYieldMode(), cv::kLoadYieldNone);
  // The order of the rows matters: they repeat the raised mode and leave it through both Stop and
  // None, so the priority must fall back each time.
  for (const Case& c : cases) {
    cv::SetLoadYieldMode(c.mode);
    EXPECT_EQ(cv::LoadYieldMode(), c.mode);
    EXPECT_EQ(cv::LoadCallback(nullptr), c.answer) << int(c.mode);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), c.priority) << int(c.mode);
  }
  EXPECT_THROW(cv::SetLoadYieldMode(4), cv::EAssertionFailed);
  // A refused mode leaves the one set by the last row in place.
  EXPECT_EQ(cv::LoadYieldMode(), cv::kLoadYieldNone);
}

TEST(LoadCallback, YieldModesAnswerTrueAcrossTheFiveMsMeasure) {
  fakeTick = 1000;
  cv::SetMsClockSource(&FakeClock);
  for (uint8_t mode : {cv::kLoadYieldSleep0, cv::kLoadYieldSleep1}) {
    cv::SetLoadYieldMode(mode);
    // Steps below, at and just above 5 ms, and one far beyond it.
    for (uint32_t step : {1u, 5u, 6u, 100u}) {
      fakeTick = fakeTick + step;
      EXPECT_TRUE(cv::LoadCallback(nullptr));
    }
  }
  cv::SetLoadYieldMode(cv::kLoadYieldNone);
  cv::SetMsClockSource(nullptr);
}

}  // namespace
