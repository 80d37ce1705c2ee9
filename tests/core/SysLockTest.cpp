/*
 * Checks the millisecond clock, the lock registry, small system helpers and the event class
 * through their public calls. The clock tests replace the tick source with a settable counter, so
 * a wrap of the tick can be staged at once. That counter and the clock behind it are shared by the
 * whole process, so the tests compare differences, not absolute values.
 */
#include "core/SysLock.h"
#include "core/cxExceptions.h"

#include <gtest/gtest.h>

#include <atomic>

#include "winport/kernel32/kernel32_sync.h"

namespace {

std::atomic<uint32_t> fakeTick{0};
uint32_t FakeClock() { return fakeTick.load(); }

// Drives every clock of the system from fakeTick while it lives.
struct TestClock {
  explicit TestClock(uint32_t start) {
    // The tick is set before the source is installed, so no read through FakeClock sees the tick
    // left by an earlier case.
    fakeTick = start;
    cv::SetMsClockSource(&FakeClock);
  }
  ~TestClock() { cv::SetMsClockSource(nullptr); }
};

TEST(ClockMs, CountsOnAcrossTheWrapOfTheTick) {
  struct Case {
    uint32_t from;
    uint32_t to;
    int64_t advance;
  } cases[] = {
      {0xFFFFFFF0u, 0x00000010u, 32},                   // the 49.7-day wrap
      {0x80000010u, 0x00000010u, 0x80000000ll},         // a step just past half the range is a wrap
      {1000u, 900u, -100},                              // a small step back does not move the base
      {5u, 0x80000005u, 0x80000000ll},                  // a long step forward is no wrap
      {0x7FFFFFFFu, 0x7FFFFFFFu, 0},
  };
  // The expected advance is to - from, plus 2^32 where the step counts as a wrap: 0x100000010 -
  // 0xFFFFFFF0 = 32, but 900 - 1000 stays -100.
  for (const Case& c : cases) {
    TestClock clock(c.from);
    int64_t before = cv::GetClockMs();
    fakeTick = c.to;
    EXPECT_EQ(cv::GetClockMs() - before, c.advance) << std::hex << c.from << " -> " << c.to;
  }
}

TEST(ClockMs, ChangingTheSourceKeepsTheClockWhereItWas) {
  int64_t before = cv::GetClockMs();
  {
    TestClock clock(0x12345678u);
    // Bounds instead of equality, since real time may pass between the two readings.
    EXPECT_GE(cv::GetClockMs(), before);
    EXPECT_LE(cv::GetClockMs() - before, 1000);
  }
  EXPECT_GE(cv::GetClockMs(), before);
}

TEST(ClockMs, StartupElapsedIsA32BitDifference) {
  int32_t real = cv::GetStartupElapsedMs();
  EXPECT_GE(real, 0);
  TestClock clock(cv::ReadMsClock());
  int32_t start = cv::GetStartupElapsedMs();
  fakeTick = fakeTick + 250;
  EXPECT_EQ(cv::GetStartupElapsedMs() - start, 250);
}

TEST(SysLocks, RegistryGrowsAndLocksAreReentrant) {
  int32_t before = cv::SysLockCount();
  HANDLE locks[20];
  for (HANDLE& h : locks) cv::CreateSysLock(h);
  EXPECT_EQ(cv::SysLockCount(), before + 20);
  cv::EnterSysLock(locks[19]);
  // The same thread enters twice; a lock that is not reentrant would hang here. Each entry needs
  // its own leave.
  cv::EnterSysLock(locks[19]);
  cv::LeaveSysLock(locks[19]);
  cv::LeaveSysLock(locks[19]);
}

TEST(SysLocks, InvalidHandleFailsAnAssertion) {
  EXPECT_THROW(cv::EnterSysLock(nullptr), cv::EAssertionFailed);
}

TEST(SysHelpers, ProcessorsPointersAndCounters) {
  EXPECT_GE(cv::GetProcessorCount(), 1);
  EXPECT_EQ(cv::GetProcessorCount(), cv::GetProcessorCount());

  int a = 0, b = 0;
  void* volatile target = &a;
  // The new value comes before the comparand, and the result is the old pointer whether or not the
  // swap happened.
  EXPECT_EQ(cv::CompareExchangePointer(&target, &b, &b), &a) << "comparand differs: unchanged";
  EXPECT_EQ(target, &a);
  EXPECT_EQ(cv::CompareExchangePointer(&target, &b, &a), &a);
  EXPECT_EQ(target, &b);

  auto* counter = cv::New<cv::TInterlockedCounter>(41);
  EXPECT_EQ(counter->Increment(), 42);
  EXPECT_EQ(counter->Value(), 42);
  counter->Free();
}

TEST(SysHelpers, LocalTimeAndTimerPeriod) {
  SYSTEMTIME t{};
  cv::GetLocalDateTime(t);
  EXPECT_GE(t.wYear, 2020);
  cv::BeginTimerPeriod(1);
  cv::EndTimerPeriod(1);
}

TEST(LockClasses, EventIsManualResetAndStartsClear) {
  auto* e = cv::New<cv::TEvent>();
  EXPECT_FALSE(e->WaitFor(0));
  EXPECT_TRUE(e->Signal());
  EXPECT_TRUE(e->WaitFor(0));
  // An auto-reset event would have been cleared by the previous wait, and this one would never
  // return.
  EXPECT_TRUE(e->WaitFor(INFINITE)) << "stays signalled";
  EXPECT_TRUE(e->Reset());
  EXPECT_FALSE(e->WaitFor(5));
  e->Free();
}

}  // namespace
