/*
 * Checks a timer that counts its interval in the background and delivers ticks as events on a
 * list, so OnTimer runs only when the test pumps. The tests cover the delay before the first tick,
 * the limit of one queued tick and the disconnection by a stop event. Each of them frees the timer
 * before the list it posts to.
 */
#include "core/cvThreadTimer.h"

#include <gtest/gtest.h>

#include "core/SysLock.h"
#include "tests/core/PostTestUtils.h"

namespace {

using posttest::TQueuedPostList;

struct Ticks : cv::TRefObject {
  int count = 0;
  void OnTimer(cv::TCustomTimer*) { ++count; }
};

TEST(ThreadTimer, ANewTimerWaitsItsIntervalBeforeTheFirstTick) {
  auto* list = cv::New<TQueuedPostList>();
  auto* ticks = cv::New<Ticks>();
  auto* timer = cv::New<cv::TThreadTimer>(list, cv::kNoEventId, cv::kNoEventId);
  EXPECT_EQ(timer->Interval(), cv::TThreadTimer::kDefaultIntervalMs);
  EXPECT_FALSE(timer->Enabled());
  timer->SetOnTimer(cv::TTimerMethod::Of<&Ticks::OnTimer>(ticks));
  timer->SetInterval(60);
  int64_t start = cv::GetClockMs();
  timer->SetEnabled(true);
  list->WaitAndPump();
  // Leaves one millisecond of slack below the 60 that were set.
  EXPECT_GE(cv::GetClockMs() - start, 59);
  EXPECT_EQ(ticks->count, 1);
  timer->Free();
  list->Free();
  ticks->Free();
}

TEST(ThreadTimer, AtMostOneTickIsQueuedWhileTheOwnerIsBusy) {
  auto* list = cv::New<TQueuedPostList>();
  auto* ticks = cv::New<Ticks>();
  auto* timer = cv::New<cv::TThreadTimer>(list, cv::kNoEventId, cv::kNoEventId);
  timer->SetOnTimer(cv::TTimerMethod::Of<&Ticks::OnTimer>(ticks));
  timer->SetInterval(5);
  timer->SetEnabled(true);
  cv::SleepMs(120);
  // 120 ms hold about 24 intervals of 5 ms, yet a single signal stands because nothing was pumped.
  EXPECT_EQ(list->Signalled().size(), 1u) << "expirations while a tick waits post nothing";
  timer->SetEnabled(false);
  list->Pump();
  EXPECT_EQ(ticks->count, 0) << "a disabled timer's queued tick does not call OnTimer";
  timer->SetEnabled(true);
  list->WaitAndPump();
  const int first = ticks->count;
  EXPECT_GE(first, 1);
  // The pump also runs a tick posted while it pumps.
  list->WaitAndPump();
  EXPECT_GT(ticks->count, first) << "a handled tick makes room for the next";
  timer->Free();
  list->Free();
  ticks->Free();
}

TEST(ThreadTimer, TheStopEventDisconnectsTheTimer) {
  auto* list = cv::New<TQueuedPostList>();
  auto* ticks = cv::New<Ticks>();
  // The second argument is the id of the stop event. The other tests pass kNoEventId there, so
  // only this timer reacts to event 0, which is called by hand below.
  auto* timer = cv::New<cv::TThreadTimer>(list, 0, cv::kNoEventId);
  timer->SetOnTimer(cv::TTimerMethod::Of<&Ticks::OnTimer>(ticks));
  // No tick can fall due before the stop event arrives, however slow the machine.
  timer->SetInterval(60000);
  timer->SetEnabled(true);
  list->CallEvent(list, 0, nullptr);
  EXPECT_FALSE(timer->Connected());
  timer->SetEnabled(false);
  timer->SetInterval(5);
  timer->SetEnabled(true);
  // About six intervals pass, time enough for a timer that was still connected to post.
  cv::SleepMs(30);
  EXPECT_EQ(list->Pump(), 0) << "a disconnected timer posts nothing";
  EXPECT_EQ(ticks->count, 0);
  timer->Free();
  list->Free();
  ticks->Free();
}

}  // namespace
