// Shutdown is for good, so each case runs in a child process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/SysLock.h"
#include "core/cvMonitors.h"
#include "core/cxThreads2.h"

namespace {

class TIdleThread : public cv::TThread {
 protected:
  void Execute() override {}
};

class ShutdownDeathTest : public testing::Test {
 protected:
  // In this style the child runs the test program afresh instead of continuing from a fork, which
  // matters for code that starts threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Exits with 0 when every check held, else with the number of the first
// one that failed.
#define CHECK_OR_EXIT(n, condition) \
  if (!(condition)) std::_Exit(n)

void ShutdownWithComThread() {
  HANDLE lock;
  cv::CreateSysLock(lock);
  // The main thread waits for inside before it checks the count, and the worker stays in until
  // leave is set.
  std::atomic<bool> inside{false}, leave{false};
  std::thread worker([&] {
    cv::EnterThreadCom();
    inside = true;
    while (!leave) cv::SleepMs(1);
    cv::LeaveThreadCom();
  });
  while (!inside) cv::SleepMs(1);
  CHECK_OR_EXIT(1, cv::ThreadComCount() == 1);
  // With the worker still inside, shutdown must give up after 30 ms and keep the locks open, yet
  // it already bars new entries.
  CHECK_OR_EXIT(2, !cv::SysLockShutdown(30));
  CHECK_OR_EXIT(3, cv::SysLockCount() > 0);
  CHECK_OR_EXIT(4, !cv::EnterThreadCom());
  leave = true;
  worker.join();
  CHECK_OR_EXIT(5, cv::SysLockShutdown(1000));
  CHECK_OR_EXIT(6, cv::SysLockCount() == 0);
  // EXPECT_EXIT needs the process to end here; returning would count as a failure.
  std::exit(0);
}

void StartAfterShutdown() {
  CHECK_OR_EXIT(1, cv::SysLockShutdown(1000));
  auto* t = cv::New<TIdleThread>();
  CHECK_OR_EXIT(2, !t->Start());
  CHECK_OR_EXIT(3, !t->IsRunning());
  // The refused thread must count as finished, so even a wait of 0 ms succeeds.
  CHECK_OR_EXIT(4, t->WaitForMs(0));
  t->Free();
  auto* m = cv::New<cv::TActiveMonitor>();
  CHECK_OR_EXIT(5, !m->StartThread([] {}, true));
  CHECK_OR_EXIT(6, m->State() == cv::TActiveMonitor::kFinished);
  // These three calls have to return although no thread ever ran; one that waited for it would
  // hang the child process.
  m->Enter();
  m->Leave();
  m->WaitForThread();
  CHECK_OR_EXIT(7, cv::ActiveMonitorCount() == 0);
  m->Free();
  std::exit(0);
}

TEST_F(ShutdownDeathTest, WaitsForComThreadsThenClosesTheGlobalLocks) {
  EXPECT_EXIT(ShutdownWithComThread(), testing::ExitedWithCode(0), "");
}

TEST_F(ShutdownDeathTest, ThreadsStartedAfterShutdownLeaveNoWaiterHanging) {
  EXPECT_EXIT(StartAfterShutdown(), testing::ExitedWithCode(0), "");
}

}  // namespace
