/*
 * Checks what the locks do when the thread holding one ends without releasing it, and also
 * timeouts and mutual exclusion. A short-lived thread takes the lock and is joined, so the next
 * wait surely meets a dead owner. A bare mutex then stays unusable, while the safe critical
 * section and the global lock count as entered and keep working.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/SysLock.h"
#include "winport/kernel32/kernel32_sync.h"

namespace {

TEST(MutexAbandon, TheFirstWaitAfterTheOwnerDiedReportsItAndLaterWaitsFailAtOnce) {
  auto* m = cv::New<cv::TMutex>();
  std::thread([m] { EXPECT_TRUE(m->Acquire()); }).join();
  EXPECT_FALSE(m->Abandoned());
  bool abandoned = false;
  EXPECT_FALSE(m->WaitFor(1000, abandoned));
  EXPECT_TRUE(abandoned);
  // Cleared so that the second wait has to set it again. That wait has no time limit and would
  // hang if it did not fail at once.
  abandoned = false;
  EXPECT_FALSE(m->WaitFor(INFINITE, abandoned)) << "abandonment is for good";
  EXPECT_TRUE(abandoned);
  EXPECT_FALSE(m->Acquire());
  m->Free();
}

TEST(MutexAbandon, AWaitThatTimesOutIsNotAcquired) {
  auto* m = cv::New<cv::TMutex>();
  ASSERT_TRUE(m->Acquire());
  // Both start as true, so the test fails unless the wait really clears them.
  bool got = true, abandoned = true;
  std::thread([&] { got = m->WaitFor(10, abandoned); }).join();
  EXPECT_FALSE(got);
  EXPECT_FALSE(abandoned);
  EXPECT_TRUE(m->ReleaseOwnership());
  // The first release gave up ownership, so a second one must be refused.
  EXPECT_FALSE(m->ReleaseOwnership());
  m->Free();
}

TEST(MutexAbandon, SafeCriticalSectionAndGlobalLockCountAsEntered) {
  auto* section = cv::New<cv::TSafeCriticalSection>();
  HANDLE global;
  cv::CreateSysLock(global);
  std::thread([&] {
    section->Enter();
    cv::EnterSysLock(global);
  }).join();
  section->Enter();
  EXPECT_TRUE(section->Abandoned());
  section->Leave();
  cv::EnterSysLock(global);
  cv::LeaveSysLock(global);
  // Usable again by other threads.
  std::thread([&] {
    section->Enter();
    section->Leave();
  }).join();
  section->Free();
}

TEST(LockClasses, SectionsAndCountersExcludeEachOther) {
  auto* cs = cv::New<cv::TCriticalSection>();
  auto* safe = cv::New<cv::TSafeCriticalSection>();
  auto* counter = cv::New<cv::TInterlockedCounter>(0);
  int64_t underSection = 0, underSafe = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        cs->Enter();
        // Entering twice shows that the owner may enter again; it must leave as often.
        cs->Enter();
        ++underSection;
        cs->Leave();
        cs->Leave();
        safe->Enter();
        ++underSafe;
        safe->Leave();
        counter->Increment();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(underSection, 8000);
  EXPECT_EQ(underSafe, 8000);
  EXPECT_EQ(counter->Value(), 8000);
  EXPECT_FALSE(safe->Abandoned());
  cs->Free();
  safe->Free();
  counter->Free();
}

}  // namespace
