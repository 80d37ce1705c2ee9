/*
 * Tests a thread that serves its own event queue and a thread that releases objects handed to it.
 * The first calls a hook, then steps that dispatch the queue, then a closing hook; once it is
 * stopped, its queue refuses posts and sends. The second releases objects in the order they were
 * added, away from the caller, and waits for a monitor's worker to end before it lets the monitor
 * go. After its termination Add sees to the release itself, on the calling thread for an idle
 * object and on another for a monitor whose worker still runs. The Dispose overrides record order
 * and thread as evidence.
 */
#include "core/cvOrvThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/SysLock.h"
#include "tests/core/PostTestUtils.h"

namespace {

// Drains its queue in every step and records the events it handled.
class TStepper : public cv::TOrvThread {
 public:
  std::atomic<int> steps{0};
  std::atomic<int> before{0};
  std::atomic<int> after{0};
  std::vector<uint32_t> handled;
  std::mutex lock;

 protected:
  // Hands data back instead of releasing it. The test expects exactly one disposal of a posted
  // object, so a release here would be one too many.
  cv::TRefObject* HandleEvent(cv::TRefObject*, uint32_t id, cv::TRefObject* data) override {
    std::lock_guard<std::mutex> guard(lock);
    handled.push_back(id);
    return data;
  }
  void BeforeRun() override { ++before; }
  void AfterRun() override {
    ++after;
    TOrvThread::AfterRun();
  }
  void Step() override {
    Events()->DispatchMessages();
    ++steps;
    // Keeps the thread from spinning on an empty queue, at the price of about 1 ms before a new
    // event is seen.
    cv::SleepMs(1);
  }
};

TEST(OrvThread, RunsBeforeStepsAfterAndHandlesPostsAndSends) {
  auto* t = cv::New<TStepper>();
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->Running());
  EXPECT_FALSE(t->Start()) << "a running thread does not start twice";
  int disposed = 0;
  EXPECT_TRUE(t->Events()->Post(7, cv::New<posttest::TCounted>(&disposed)));
  // Send returns only after 8 has been handled, and 7 was queued before it, so both are recorded
  // before Stop is called.
  EXPECT_TRUE(t->Events()->Send(8, nullptr));
  t->Stop();
  EXPECT_EQ(t->before.load(), 1);
  EXPECT_EQ(t->after.load(), 1);
  EXPECT_FALSE(t->Running()) << "AfterRun of the base clears Running";
  {
    std::lock_guard<std::mutex> guard(t->lock);
    EXPECT_EQ(t->handled, (std::vector<uint32_t>{7, 8}));
  }
  EXPECT_EQ(disposed, 1);
  t->Free();
}

TEST(OrvThread, PostsAfterTerminationAreFreedAtOnceAndSendsReturn) {
  auto* t = cv::New<TStepper>();
  ASSERT_TRUE(t->Start());
  t->Stop();
  int disposed = 0;
  EXPECT_FALSE(t->Events()->Post(1, cv::New<posttest::TCounted>(&disposed)));
  EXPECT_EQ(disposed, 1);
  EXPECT_FALSE(t->Events()->Send(2, nullptr));
  t->Free();
}

TEST(OrvThread, StopOfAThreadNeverStartedReturnsAtOnce) {
  auto* t = cv::New<TStepper>();
  t->Stop();
  EXPECT_EQ(t->steps.load(), 0);
  EXPECT_EQ(t->before.load(), 0);
  t->Free();
}

TEST(OrvThread, DisposeOfARunningThreadStopsItAndSendersAreReleased) {
  auto* t = cv::New<TStepper>();
  ASSERT_TRUE(t->Start());
  // A sender from another thread must not wait for ever once the queue closes.
  std::thread sender([t] { t->Events()->Send(3, nullptr); });
  // The sender reaches the queue through t, so it has to be finished before the reference is
  // dropped. The thread itself still runs at that point and is stopped by Free.
  sender.join();
  t->Free();
}

// An active monitor whose worker finishes only when told to.
class TSlowWorker : public cv::TActiveMonitor {
 public:
  TSlowWorker(std::vector<int>* order, std::mutex* lock, int id) : order_(order), lock_(lock), id_(id) {}
  // The worker reads this object until it is told to terminate, so the object must not be released
  // while the loop runs.
  void Begin() {
    StartThread([this] {
      while (!TerminateRequested()) cv::SleepMs(1);
    }, false);
  }

 protected:
  void Dispose() override {
    {
      std::lock_guard<std::mutex> guard(*lock_);
      order_->push_back(id_);
      disposedOn.store(std::this_thread::get_id() == mainThread ? 1 : 2);
    }
    TActiveMonitor::Dispose();
  }

 public:
  // Each test that disposes such objects sets this first. A default id matches no running thread,
  // so without it every disposal would seem to happen off the main thread.
  static inline std::thread::id mainThread;
  // 0 until a disposal, then 1 for the main thread or 2 for another one. It is static because the
  // object is gone when the test reads it, and a test that relies on it resets it to 0.
  static inline std::atomic<int> disposedOn{0};

 private:
  std::vector<int>* order_;
  std::mutex* lock_;
  int id_;
};

class TOrdered : public cv::TRefObject {
 public:
  TOrdered(std::vector<int>* order, std::mutex* lock, int id, std::atomic<bool>* offMain)
      : order_(order), lock_(lock), id_(id), offMain_(offMain) {}

 protected:
  void Dispose() override {
    {
      std::lock_guard<std::mutex> guard(*lock_);
      order_->push_back(id_);
    }
    // The flag is only ever cleared, so it has to start as true, and a single disposal on the main
    // thread is enough to leave it false.
    if (std::this_thread::get_id() == TSlowWorker::mainThread) offMain_->store(false);
    TRefObject::Dispose();
  }

 private:
  std::vector<int>* order_;
  std::mutex* lock_;
  int id_;
  std::atomic<bool>* offMain_;
};

// Terminate only asks. The tests read their order list right after this, counting on the wait to
// last until the queued objects have been released.
void ShutDown(cv::TKillThread* k) {
  k->Terminate();
  k->WaitForThread();
  k->Free();
}

TEST(KillThread, DisposesFirstInFirstOutOffTheCallingThread) {
  TSlowWorker::mainThread = std::this_thread::get_id();
  std::vector<int> order;
  std::mutex lock;
  std::atomic<bool> offMain{true};
  auto* k = cv::New<cv::TKillThread>();
  for (int i = 1; i <= 5; ++i) k->Add(cv::New<TOrdered>(&order, &lock, i, &offMain));
  // Follows the fifth Add at once, so objects still in the queue have to be released after the
  // request to terminate.
  ShutDown(k);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(offMain.load());
}

TEST(KillThread, WaitsForAnActiveMonitorsWorkerBeforeReleasingIt) {
  TSlowWorker::mainThread = std::this_thread::get_id();
  std::vector<int> order;
  std::mutex lock;
  auto* k = cv::New<cv::TKillThread>();
  auto* worker = cv::New<TSlowWorker>(&order, &lock, 9);
  worker->Begin();
  k->Add(worker);
  // Gives the kill thread time to take up the worker. If it is late the check below still holds,
  // as nothing has been released by then.
  cv::SleepMs(20);
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(order.empty()) << "released while its worker still ran";
  }
  // Lets the worker leave its loop, and with that the kill thread can release it; id 9 must be
  // recorded when ShutDown returns.
  worker->Terminate();
  ShutDown(k);
  EXPECT_EQ(order, (std::vector<int>{9}));
}

TEST(KillThread, AfterTerminationAnIdleObjectIsDisposedBeforeAddReturns) {
  TSlowWorker::mainThread = std::this_thread::get_id();
  std::vector<int> order;
  std::mutex lock;
  std::atomic<bool> offMain{true};
  auto* k = cv::New<cv::TKillThread>();
  k->Terminate();
  k->WaitForThread();
  k->Add(cv::New<TOrdered>(&order, &lock, 4, &offMain));
  // Read without the lock, since the kill thread has ended and the disposal took place inside Add
  // on this thread.
  EXPECT_EQ(order, (std::vector<int>{4}));
  EXPECT_FALSE(offMain.load()) << "disposed on the calling thread";
  k->Free();
}

TEST(KillThread, AfterTerminationAStillRunningWorkerNeverBlocksTheCaller) {
  TSlowWorker::mainThread = std::this_thread::get_id();
  TSlowWorker::disposedOn = 0;
  std::vector<int> order;
  std::mutex lock;
  auto* k = cv::New<cv::TKillThread>();
  k->Terminate();
  k->WaitForThread();
  // Taken with the kill thread already in the count and the worker not yet made, so the count must
  // come back to this value.
  size_t live = cv::LiveObjectCount();
  auto* worker = cv::New<TSlowWorker>(&order, &lock, 5);
  worker->Begin();
  // Add tells the worker to stop and leaves the wait to a thread of its own.
  k->Add(worker);
  // Waits at most 5000 rounds of 1 ms, so a disposal that never comes ends in a failed check and
  // not in a hang.
  for (int i = 0; i < 5000 && TSlowWorker::disposedOn.load() == 0; ++i) cv::SleepMs(1);
  EXPECT_EQ(TSlowWorker::disposedOn.load(), 2);
  // That thread is done once the object has left the live list; the test
  // ends only then, so nothing is freed while the process exits.
  for (int i = 0; i < 5000 && cv::LiveObjectCount() > live; ++i) cv::SleepMs(1);
  k->Free();
}

}  // namespace
