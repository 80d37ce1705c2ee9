/*
 * Runs the application's loop on the main thread while other threads post events, send them or
 * hold a task pending. A handler gets its id from AddEvent, Post or Send carries that id with a
 * data object, and Run calls the handler until Terminate ends the loop. Run then drains what is
 * left and raises the end-of-run event, after which posts are refused. Workers are joined before
 * their results are read.
 */
#include "platform/win/winApplication.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "core/cvThreadTimer.h"
#include "core/cxThreads2.h"
#include "platform/win/winWndAPI.h"
#include "tests/platform/win/AppTestUtils.h"

namespace {

using apptest::ApplicationTest;
using apptest::TCounted;

constexpr int kSenders = 8;
constexpr int kPostsEach = 150;

// Its counters are plain integers because the handler is expected on the main thread only, which
// offMain checks. The data must be a non-null TCounted, as it is cast and used without a test.
struct Receiver : cv::TRefObject {
  cv::TApplication* app = nullptr;
  int expected = 0;
  int received = 0;
  int outOfOrder = 0;
  int offMain = 0;
  std::map<int, int> next;
  void Handle(cv::TRefObject*, uint32_t, cv::TRefObject* data) {
    if (!cv::IsMainThread()) ++offMain;
    auto* item = static_cast<TCounted*>(data);
    if (next[item->sender] != item->sequence) ++outOfOrder;
    // Resuming from the number just seen counts a gap once: 0, 1, 3, 4 gives one error, at 3. A
    // sender not met before starts at 0, the map's default.
    next[item->sender] = item->sequence + 1;
    item->result = item->sequence * 2;
    // The count is raised before the comparison, so an expected value of 0 or -1 never matches and
    // the test must end the run itself.
    if (++received == expected) app->Terminate();
  }
};

TEST_F(ApplicationTest, PostsFromEightThreadsRunOnTheMainThreadInOrderPerSender) {
  auto* receiver = cv::New<Receiver>();
  receiver->app = app;
  receiver->expected = kSenders * kPostsEach;
  uint32_t id = app->AddEvent(cv::TEventMethod::Of<&Receiver::Handle>(receiver));
  std::atomic<int> disposed{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPostsEach; ++i)
        if (!app->Post(id, cv::New<TCounted>(&disposed, s, i))) ++refused;
    });
  }
  app->Run();
  for (auto& t : senders) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(receiver->received, kSenders * kPostsEach);
  EXPECT_EQ(receiver->outOfOrder, 0);
  EXPECT_EQ(receiver->offMain, 0);
  EXPECT_EQ(disposed.load(), kSenders * kPostsEach) << "each data object released once";
  receiver->Free();
}

TEST_F(ApplicationTest, ASendFromAWorkerWaitsForTheHandlerAndTerminateEndsRunOnce) {
  auto* receiver = cv::New<Receiver>();
  receiver->app = app;
  uint32_t id = app->AddEvent(cv::TEventMethod::Of<&Receiver::Handle>(receiver));
  std::atomic<int> terminated{0};
  struct EndOfRun : cv::TRefObject {
    std::atomic<int>* count;
    void Handle(cv::TRefObject*, uint32_t, cv::TRefObject*) { count->fetch_add(1); }
  };
  auto* endOfRun = cv::New<EndOfRun>();
  endOfRun->count = &terminated;
  app->Register(cv::TApplication::kEndOfRunEventId, cv::TEventMethod::Of<&EndOfRun::Handle>(endOfRun));
  // The handler doubles the sequence, so 21 comes back as 42. Unlike a posted object, this one
  // stays with the caller, who reads it and frees it after the send.
  auto* data = cv::New<TCounted>(nullptr, 0, 21);
  bool delivered = false;
  std::thread worker([&] {
    delivered = app->Send(id, data);
    app->Terminate();
    app->Terminate();
  });
  app->Run();
  worker.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(data->result, 42);
  EXPECT_EQ(terminated.load(), 1) << "the end-of-run event ran once";
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "WM_QUIT was posted once";
  data->Free();
  receiver->Free();
  endOfRun->Free();
}

TEST_F(ApplicationTest, TheDrainWaitsForPendingTasksAndRunsWhatTheyPost) {
  cv::TCustomWinApplication::SetDrainLimitMs(5000);
  auto* receiver = cv::New<Receiver>();
  receiver->app = app;
  receiver->expected = -1;
  uint32_t id = app->AddEvent(cv::TEventMethod::Of<&Receiver::Handle>(receiver));
  auto* task = cv::New<TCounted>(nullptr);
  app->AddPendingTask(task);
  std::atomic<int> disposed{0};
  std::thread worker([&] {
    cv::SleepMs(50);
    // The post must come before the task is removed: once nothing is pending the drain may finish,
    // and the post would be refused.
    EXPECT_TRUE(app->Post(id, cv::New<TCounted>(&disposed)));
    app->RemovePendingTask(task);
  });
  app->Terminate();
  app->Run();
  worker.join();
  EXPECT_TRUE(app->Finalized());
  EXPECT_EQ(receiver->received, 1) << "posted during the drain, run by it";
  EXPECT_FALSE(app->Post(id, cv::New<TCounted>(&disposed))) << "refused once finalized";
  // One object was handled and one refused; Post disposes of its data in both cases.
  EXPECT_EQ(disposed.load(), 2);
  task->Free();
  receiver->Free();
}

struct Ticks : cv::TRefObject {
  cv::TApplication* app = nullptr;
  int count = 0;
  void OnTimer(cv::TCustomTimer*) {
    if (++count == 2) app->Terminate();
  }
};

TEST_F(ApplicationTest, AFactoryTimerTicksOnTheMainThreadAndStopsAtTheEndOfTheRun) {
  auto* ticks = cv::New<Ticks>();
  ticks->app = app;
  cv::TCustomTimer* timer = cv::GetTimerFactory()();
  auto* threadTimer = dynamic_cast<cv::TThreadTimer*>(timer);
  ASSERT_NE(threadTimer, nullptr);
  timer->SetOnTimer(cv::TTimerMethod::Of<&Ticks::OnTimer>(ticks));
  timer->SetInterval(5);
  timer->SetEnabled(true);
  app->Run();
  // A further tick may arrive before the loop ends, so the exact count is not fixed.
  EXPECT_GE(ticks->count, 2);
  EXPECT_FALSE(threadTimer->Connected()) << "event 0 disconnected it";
  timer->SetEnabled(false);
  timer->SetEnabled(true);
  timer->Free();
  ticks->Free();
}

}  // namespace
