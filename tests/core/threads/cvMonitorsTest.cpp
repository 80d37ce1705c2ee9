/*
 * Exercises a re-entrant monitor, a monitor that runs a worker thread, and a post box that takes
 * over the data posted to it. The plain monitor tests set a second thread against the test thread
 * and tell from flags and the nesting count who holds the monitor. The active monitor tests follow
 * a worker from its start to the release of its monitor, comparing counts of live monitors and
 * objects with values taken at the start. The post box tests check who releases a message that is
 * accepted, refused or sent to a closed box.
 */
#include "core/cvMonitors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Enters the monitor on another thread and tells when it got in.
struct Entrant {
  std::atomic<bool> inside{false};
  // Declared after the flag, because members are initialised in that order and the thread may
  // write the flag as soon as it starts.
  std::thread thread;
  explicit Entrant(cv::cvMonitors::TMonitor* m)
      : thread([this, m] {
          m->Enter();
          inside = true;
          m->Leave();
        }) {}
  ~Entrant() { thread.join(); }
};

TEST(Monitor, NestedEntriesHoldTheMutexUntilTheLastLeave) {
  auto* m = cv::New<cv::cvMonitors::TMonitor>();
  for (int i = 0; i < 3; ++i) m->Enter();
  EXPECT_EQ(m->Nesting(), 3);
  m->Leave();
  m->Leave();
  {
    Entrant other(m);
    cv::SleepMs(30);
    EXPECT_FALSE(other.inside) << "still held after two of three leaves";
    // The last leave belongs inside the block: the destructor of other joins a thread that cannot
    // finish while the monitor is held.
    m->Leave();
  }
  EXPECT_EQ(m->Nesting(), 0);
  m->Free();
}

TEST(Monitor, WaitFreesTheMonitorUntilAnotherThreadEntersAndKeepsTheNesting) {
  auto* m = cv::New<cv::cvMonitors::TMonitor>();
  m->Enter();
  m->Enter();
  std::atomic<bool> changed{false};
  std::thread other([&] {
    m->Enter();
    changed = true;
    m->Leave();
  });
  while (!changed) m->Wait();
  // Wait gave up both entries, or the other thread could not have got in, and took both back
  // before it returned.
  EXPECT_EQ(m->Nesting(), 2);
  other.join();
  m->Leave();
  m->Leave();
  m->Free();
}

// A client that only takes results away enters quietly: a waiter sleeps on
// through any number of such entries and wakes once for a plain entry.
TEST(Monitor, QuietEntriesLeaveAWaiterAsleep) {
  auto* m = cv::New<cv::cvMonitors::TMonitor>();
  // Plain variables guarded by the monitor: both threads touch the flags only while they hold it,
  // and wakes is read by the test only after the join.
  bool waiting = false, done = false;
  int wakes = 0;
  std::thread waiter([&] {
    m->Enter();
    waiting = true;
    while (!done) {
      m->Wait();
      ++wakes;
    }
    m->Leave();
  });
  // Once the flag is seen under the monitor, the waiter is inside Wait.
  for (bool seen = false; !seen; std::this_thread::yield()) {
    // The probe must be quiet too, since a plain entry would wake the waiter and add to wakes.
    m->EnterQuietly();
    seen = waiting;
    m->Leave();
  }
  for (int i = 0; i < 50; ++i) {
    m->EnterQuietly();
    m->EnterQuietly();
    EXPECT_EQ(m->Nesting(), 2);
    m->Leave();
    m->Leave();
  }
  m->Enter();
  // Set before the leave, so the waiter finds it true when it gets the monitor back and its loop
  // ends after a single wake.
  done = true;
  m->Leave();
  waiter.join();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(m->Nesting(), 0);
  m->Free();
}

TEST(Monitor, SleepUnlockedLetsOthersIn) {
  auto* m = cv::New<cv::cvMonitors::TMonitor>();
  // Held before the entrant exists, so inside can turn true only during a SleepUnlocked.
  m->Enter();
  Entrant other(m);
  while (!other.inside) m->SleepUnlocked(1);
  EXPECT_EQ(m->Nesting(), 1);
  m->Leave();
  m->Free();
}

TEST(ActiveMonitor, EnterAfterStartWaitsForAWorkerStartedToEnterFirst) {
  auto* m = cv::New<cv::TActiveMonitor>();
  std::atomic<bool> workerInside{false};
  std::atomic<bool> clientSawWorker{false};
  // The final true makes a later Enter queue up behind the worker, even if the new thread has not
  // run yet. The procedure then runs with the monitor held.
  ASSERT_TRUE(m->StartThread(
      [&] {
        workerInside = true;
        // Holds the monitor a while before letting clients in.
        cv::SleepMs(30);
        while (!m->TerminateRequested()) m->SleepUnlocked(1);
      },
      true));
  // Returns at the earliest when the worker first sleeps unlocked, about 30 ms on, and by then
  // workerInside is set.
  m->Enter();
  clientSawWorker = workerInside.load();
  EXPECT_EQ(m->State(), cv::TActiveMonitor::kRunning);
  m->Leave();
  EXPECT_TRUE(clientSawWorker);
  EXPECT_FALSE(m->StartThread([] {}, false)) << "a worker is attached";
  m->Terminate();
  m->WaitForThread();
  EXPECT_EQ(m->State(), cv::TActiveMonitor::kFinished);
  m->Free();
}

TEST(ActiveMonitor, CountsLiveMonitorsAndDiscardsTheProceduresException) {
  int32_t before = cv::ActiveMonitorCount();
  auto* m = cv::New<cv::TActiveMonitor>();
  ASSERT_TRUE(m->StartThread([] { throw cv::TCommonException(u"dropped"); }, false));
  EXPECT_EQ(cv::ActiveMonitorCount(), before + 1);
  m->WaitForThread();
  EXPECT_EQ(m->State(), cv::TActiveMonitor::kFinished);
  // The worker has ended, yet the monitor still counts; with 0 ms to wait the call reports the
  // present number.
  EXPECT_EQ(cv::WaitActiveThreadsDone(0), before + 1) << "counted until the monitor is disposed";
  m->Free();
  EXPECT_EQ(cv::WaitActiveThreadsDone(1000), before);
}

TEST(ActiveMonitor, MonitorReleasedFirstIsFreedByItsWorker) {
  int32_t before = cv::ActiveMonitorCount();
  size_t objects = cv::LiveObjectCount();
  std::atomic<bool> go{false};
  auto* m = cv::New<cv::TActiveMonitor>();
  ASSERT_TRUE(m->StartThread(
      [&] {
        while (!go) cv::SleepMs(1);
      },
      false));
  // Gives up the test's reference while the worker still loops on go, which leaves the freeing to
  // the worker.
  m->Free();
  go = true;
  EXPECT_EQ(cv::WaitActiveThreadsDone(5000), before);
  // The object count is polled separately, for up to 5000 rounds of 1 ms, because the freeing
  // happens on the other thread.
  for (int i = 0; i < 5000 && cv::LiveObjectCount() != objects; ++i) cv::SleepMs(1);
  EXPECT_EQ(cv::LiveObjectCount(), objects);
}

TEST(ActiveMonitor, UnassignedProcedureFailsAnAssertion) {
  auto* m = cv::New<cv::TActiveMonitor>();
  EXPECT_THROW(m->StartThread(nullptr, false), cv::EAssertionFailed);
  m->Free();
}

class TNoteDisposed : public cv::TRefObject {
 public:
  explicit TNoteDisposed(bool* disposed) : disposed_(disposed) {}

 protected:
  void Dispose() override {
    *disposed_ = true;
    TRefObject::Dispose();
  }

 private:
  bool* disposed_;
};

class TTestPostBox : public cv::TPostBox {
 public:
  int posts = 0;
  int closes = 0;
  bool accept = true;
  cv::TRefObject* kept = nullptr;

  // Takes over data only when it accepts, replacing the object kept before. After a refusal data
  // is left untouched for PostObject to release.
  bool Post(int32_t, cv::TRefObject* data) override {
    ++posts;
    if (accept) {
      cv::Free(kept);
      kept = data;
    }
    return accept;
  }
  bool Send(int32_t, cv::TRefObject*) override { return false; }
  void CloseHandler() override { ++closes; }

 protected:
  void Dispose() override {
    cv::Free(kept);
    TPostBox::Dispose();
  }
};

TEST(PostBox, RefusedMessagesHaveTheirDataReleased) {
  // The third case would accept, so its refusal can come only from Close, and posts staying at 0
  // shows that Post is not even reached.
  struct Case {
    bool close;
    bool accept;
    bool accepted;
    int posts;
  } cases[] = {{false, true, true, 1}, {false, false, false, 1}, {true, true, false, 0}};
  for (const Case& c : cases) {
    auto* box = cv::New<TTestPostBox>();
    box->accept = c.accept;
    if (c.close) {
      box->Close();
      box->Close();
      EXPECT_EQ(box->closes, 1) << "the close handler runs once";
    }
    bool disposed = false;
    EXPECT_EQ(box->PostObject(7, cv::New<TNoteDisposed>(&disposed)), c.accepted);
    // Refused data is gone by the time PostObject returns, while accepted data lives on in kept
    // until the box is freed.
    EXPECT_EQ(disposed, !c.accepted);
    EXPECT_EQ(box->posts, c.posts);
    box->Free();
    EXPECT_TRUE(disposed);
  }
}

}  // namespace
