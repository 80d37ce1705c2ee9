/*
 * Takes a thread object through its life: never started, started twice, terminated, ended by an
 * exception, and released from outside or on its own thread. Small subclasses give Execute one
 * behaviour each, steered by atomic flags that the test sets. Who frees an object, and when, is
 * judged by the count of live objects taken before it was made. Where the freeing happens on the
 * other thread, the tests poll that count.
 */
#include "core/cxThreads2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/cvLog.h"
#include "tests/core/TestLogs.h"
#include "winport/kernel32/kernel32_threads.h"

namespace {

// Counts its runs; returns when terminated, or at once when told so.
class TCountThread : public cv::TThread {
 public:
  std::atomic<int> runs{0};
  std::atomic<bool> returnAtOnce{false};

 protected:
  void Execute() override {
    ++runs;
    while (!returnAtOnce && !Terminated()) cv::SleepMs(1);
  }
};

// Ignores Terminate until the test lets it go; reads its own fields all
// the while, so the object must stay allocated.
class TStubbornThread : public cv::TThread {
 public:
  std::atomic<bool> release{false};
  std::atomic<bool> running{false};

 protected:
  void Execute() override {
    running = true;
    while (!release) cv::SleepMs(1);
  }
};

class TThrowingThread : public cv::TThread {
 protected:
  void Execute() override { throw cv::TCommonException(u"worker failed"); }
};

// Drops the last reference to itself on its own thread.
class TSelfReleasingThread : public cv::TThread {
 public:
  std::atomic<bool> go{false};

 protected:
  void Execute() override {
    while (!go) cv::SleepMs(1);
    // Uses up the reference the test got from New, which is why that test makes no Free call of
    // its own.
    Free();
  }
};

void WaitUntilLiveObjects(size_t count) {
  // Gives up after 5000 rounds of 1 ms, so an object that is never freed shows as a failed check
  // and not as a hang.
  for (int i = 0; i < 5000 && cv::LiveObjectCount() != count; ++i) cv::SleepMs(1);
  EXPECT_EQ(cv::LiveObjectCount(), count);
}

TEST(Thread, NeverStartedCountsAsEnded) {
  auto* t = cv::New<TCountThread>();
  EXPECT_FALSE(t->IsRunning());
  EXPECT_TRUE(t->WaitForMs(0));
  EXPECT_TRUE(t->WaitFor());
  t->Free();
}

TEST(Thread, StartsRunsEndsAndStartsAgainWithFreshObjects) {
  auto* t = cv::New<TCountThread>();
  // Set before the first start and never cleared, so both runs end by themselves and runs reaches
  // 2.
  t->returnAtOnce = true;
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->WaitFor());
  EXPECT_FALSE(t->IsRunning()) << "an ended thread is not running";
  EXPECT_TRUE(t->WaitForMs(0));
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->WaitForMs(5000));
  EXPECT_EQ(t->runs.load(), 2);
  t->Free();
}

TEST(Thread, RunsUntilTerminatedAndRefusesASecondStart) {
  auto* t = cv::New<TCountThread>();
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->IsRunning());
  EXPECT_FALSE(t->Start());
  // Nothing has asked the thread to end yet, so the wait runs out after 20 ms and reports false.
  EXPECT_FALSE(t->WaitForMs(20));
  EXPECT_TRUE(t->SetPriority(THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(t->GetPriority(), THREAD_PRIORITY_BELOW_NORMAL);
  t->Terminate();
  EXPECT_TRUE(t->WaitFor());
  EXPECT_FALSE(t->IsRunning());
  EXPECT_EQ(t->runs.load(), 1);
  t->Free();
}

TEST(Thread, DisposeTerminatesAndWaits) {
  size_t before = cv::LiveObjectCount();
  auto* t = cv::New<TCountThread>();
  ASSERT_TRUE(t->Start());
  while (t->runs == 0) cv::SleepMs(1);
  // The thread is known to be in its loop here, so Free has to end it and wait for it. The count
  // is therefore compared at once, without polling.
  t->Free();
  EXPECT_EQ(cv::LiveObjectCount(), before);
}

TEST(Thread, ExceptionOfExecuteIsShownAndEndsTheThread) {
  std::u16string shownClass, shownMessage;
  cv::SetExceptionDisplay([&](const std::u16string& c, const std::u16string& m) {
    shownClass = c;
    shownMessage = m;
  });
  auto* t = cv::New<TThrowingThread>();
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->WaitFor());
  EXPECT_FALSE(t->IsRunning());
  t->Free();
  // Removed while the strings captured by reference still exist. They can be read without a lock
  // because the thread that wrote them has ended.
  cv::SetExceptionDisplay(nullptr);
  EXPECT_EQ(shownClass, u"TCommonException");
  EXPECT_EQ(shownMessage, u"worker failed");
}

TEST(Thread, AThreadThatIgnoresTerminateIsLeftRunningAfter3000Ms) {
  auto* log = cv::New<cvtest::TCaptureLog>();
  // A reference for the test itself, so the log can still be read while it is current; the Free at
  // the end gives it back.
  cv::AddRef(log);
  cv::SetCurrentLog(log);
  size_t before = cv::LiveObjectCount();
  auto* t = cv::New<TStubbornThread>();
  ASSERT_TRUE(t->Start());
  while (!t->running) cv::SleepMs(1);
  size_t withThread = cv::LiveObjectCount();

  // Gives up waiting after a while and logs one line, since Execute still reads the object's
  // fields and the memory cannot go yet.
  t->Free();
  // Disposed, but kept with its mutex and event while the thread runs.
  EXPECT_EQ(cv::LiveObjectCount(), withThread);
  auto lines = log->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], cv::kThreadLeftRunningText);
  EXPECT_TRUE(t->running);

  // The last use of t, which until now stayed allocated only because its thread was running. From
  // here on it may vanish at any moment.
  t->release = true;
  WaitUntilLiveObjects(before);
  cv::SetCurrentLog(nullptr);
  log->Free();
}

TEST(Thread, KillLeavesAThreadRunningAndDisposeFreesItWhenItEnds) {
  cv::GetCurrentLog();  // the discarding log is made on first use
  size_t before = cv::LiveObjectCount();
  auto* t = cv::New<TStubbornThread>();
  // A Kill before the start must have no effect on the Start that follows.
  t->Kill();
  ASSERT_TRUE(t->Start());
  while (!t->running) cv::SleepMs(1);
  // Does not stop the thread; the WaitFor below succeeds only because release is set next.
  t->Kill();
  t->release = true;
  EXPECT_TRUE(t->WaitFor());
  t->Free();
  EXPECT_EQ(cv::LiveObjectCount(), before);
}

TEST(Thread, ReleasedOnItsOwnThreadIsFreedWhenItsProcedureReturns) {
  size_t before = cv::LiveObjectCount();
  auto* t = cv::New<TSelfReleasingThread>();
  ASSERT_TRUE(t->Start());
  // t must not be touched after this, as its own thread may now free it.
  t->go = true;
  WaitUntilLiveObjects(before);
}

TEST(Thread, MainThreadIsKnown) {
  EXPECT_TRUE(cv::IsMainThread());
  // Starts as true, so that only the answer on the other thread can make it false.
  bool onOther = true;
  std::thread([&] { onOther = cv::IsMainThread(); }).join();
  EXPECT_FALSE(onOther);
}

}  // namespace
