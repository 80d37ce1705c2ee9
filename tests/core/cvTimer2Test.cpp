/*
 * Exercises a multi-timer that serves many interval events with one underlying timer. The fixture
 * replaces the clock and the timer factory, so time moves when a test adds to clockNow, and a tick
 * happens when it calls DoTimer. On a tick the events that are due run their handlers, get their
 * next due time, and the timer is set to wait for the nearest one. Clock and factory are global,
 * so each test sets them up and clears them again.
 */
#include "core/cvTimer2.h"

#include <gtest/gtest.h>

#include "core/SysLock.h"

namespace {

uint32_t clockNow = 0;
uint32_t TestClock() { return clockNow; }

// A timer that only records its settings; the test ticks it by hand.
class TManualTimer : public cv::TCustomTimer {
 public:
  TManualTimer() : TCustomTimer(1000) {}
  int changes = 0;

 protected:
  void Changed() override { ++changes; }
};

TManualTimer* lastTimer = nullptr;
// Remembers the timer it makes, which is how the fixture gets hold of the one inside the
// multi-timer.
cv::TCustomTimer* ManualFactory() { return lastTimer = cv::New<TManualTimer>(); }

struct Calls : cv::TRefObject {
  std::vector<cv::TTimerEvent*> seen;
  std::vector<uint32_t> missed;
  cv::TMultiTimer* owner = nullptr;
  cv::TMultiTimerEvent* removeOnCall = nullptr;
  void Handle(cv::TTimerEvent* event) {
    seen.push_back(event);
    missed.push_back(event->Missed());
    // ReleaseEvent sets the pointer it is given to null, so the next handler call does not release
    // the event a second time.
    if (removeOnCall) owner->ReleaseEvent(removeOnCall);
  }
  cv::TTimerEventMethod Method() { return cv::TTimerEventMethod::Of<&Calls::Handle>(this); }
};

class MultiTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clockNow = 10000;
    // Clock and factory must be in place before the multi-timer is created, as it obtains its
    // timer through the factory.
    cv::SetMsClockSource(&TestClock);
    cv::SetTimerFactory(&ManualFactory);
    calls = cv::New<Calls>();
    multi = cv::New<cv::TMultiTimer>();
    timer = lastTimer;
    calls->owner = multi;
  }
  void TearDown() override {
    // The multi-timer goes before the object its events call, and before the clock and factory are
    // reset.
    multi->Free();
    calls->Free();
    cv::SetTimerFactory(nullptr);
    cv::SetMsClockSource(nullptr);
  }
  Calls* calls;
  cv::TMultiTimer* multi;
  TManualTimer* timer;
};

TEST_F(MultiTimerTest, ALateTickCountsTheMissedIntervalsAndStaysOnTheGrid) {
  cv::TMultiTimerEvent* event = multi->AddEvent(calls->Method(), 100, 7);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 100u);
  clockNow += 250;  // 2.5 intervals after the due time of 10100
  clockNow += 100;
  // The clock stands at 10350, 250 ms after the due time of 10100. Two whole intervals were
  // missed, so the total is 3, the next due time is 10100 + 3 * 100 = 10400, and 50 ms remain.
  timer->DoTimer();
  ASSERT_EQ(calls->seen.size(), 1u);
  EXPECT_EQ(calls->missed[0], 2u);
  EXPECT_EQ(event->Total(), 3u);
  EXPECT_EQ(event->DueTime(), 10400u) << "three intervals later, on the start time's grid";
  EXPECT_EQ(timer->Interval(), 50u) << "the wait is what is left to the due time";
  EXPECT_EQ(multi->NextDueTime(), clockNow + 50);
  multi->ReleaseEvent(event);
  EXPECT_EQ(event, nullptr);
  EXPECT_FALSE(timer->Enabled()) << "the last event gone disables the timer";
}

TEST_F(MultiTimerTest, AfterATickTheTimerWaitsForTheNearestEventEvenWhenThatIsLonger) {
  cv::TMultiTimerEvent* fast = multi->AddEvent(calls->Method(), 10, 1);
  cv::TMultiTimerEvent* slow = multi->AddEvent(calls->Method(), 500, 2);
  EXPECT_EQ(timer->Interval(), 10u) << "the later event does not re-arm";
  multi->ReleaseEvent(fast);
  clockNow += 10;
  // Releasing the fast event left the timer at 10 ms. This tick at 10010 finds nothing due and
  // waits for the slow event at 10500, which is 490 ms away.
  timer->DoTimer();
  EXPECT_TRUE(calls->seen.empty());
  EXPECT_EQ(timer->Interval(), 490u) << "no spinning every 10 ms for an event 490 ms away";
  cv::TMultiTimerEvent* shorter = multi->AddEvent(calls->Method(), 5, 3);
  EXPECT_EQ(timer->Interval(), 5u) << "a new nearer event re-arms at once";
  clockNow += 5;
  timer->DoTimer();
  EXPECT_EQ(calls->seen.size(), 1u);
  EXPECT_EQ(timer->Interval(), 5u);
  multi->ReleaseEvent(slow);
  multi->ReleaseEvent(shorter);
}

TEST_F(MultiTimerTest, TheWaitIsAtLeastOneMillisecond) {
  cv::TMultiTimerEvent* a = multi->AddEvent(calls->Method(), 1, 1);
  // The event due at 10001 runs and moves to 10002, which leaves a wait of 1 ms.
  clockNow += 1;
  timer->DoTimer();
  EXPECT_EQ(timer->Interval(), 1u);
  multi->ReleaseEvent(a);
}

TEST_F(MultiTimerTest, AHandlerMayRemoveItsOwnEventDuringTheTick) {
  cv::TMultiTimerEvent* first = multi->AddEvent(calls->Method(), 10, 1);
  cv::TMultiTimerEvent* second = multi->AddEvent(calls->Method(), 10, 2);
  calls->removeOnCall = first;
  clockNow += 10;
  // The first handler removes its event while the tick is still going through the events. The
  // second must not be skipped because the list has become shorter.
  timer->DoTimer();
  ASSERT_EQ(calls->seen.size(), 2u) << "the second event still got its turn";
  EXPECT_EQ(calls->seen[1], second);
  EXPECT_EQ(multi->EventCount(), 1);
  multi->ReleaseEvent(second);
}

TEST_F(MultiTimerTest, AddEventRefusesAZeroIntervalOrAMissingHandler) {
  EXPECT_EQ(multi->AddEvent(calls->Method(), 0, 0), nullptr);
  EXPECT_EQ(multi->AddEvent(cv::TTimerEventMethod{}, 10, 0), nullptr);
  EXPECT_EQ(multi->EventCount(), 0);
}

TEST_F(MultiTimerTest, TimerLinksRestartOnlyOnAChange) {
  cv::TTimerLink link;
  link.handler = calls->Method();
  link.SetActive(true);
  EXPECT_FALSE(link.IsActive()) << "no interval yet";
  // Setting the field directly starts nothing; it takes the next SetActive to create the event.
  link.interval = 20;
  link.SetActive(true);
  ASSERT_TRUE(link.IsActive());
  cv::TMultiTimerEvent* before = link.event;
  clockNow += 5;
  // The same interval keeps the running event, still due at 10020 although the clock is at 10005.
  // A new interval of 30 starts over from now, giving 10035.
  link.SetInterval(20);
  EXPECT_EQ(link.event, before);
  EXPECT_EQ(link.event->DueTime(), 10020u);
  link.SetInterval(30);
  EXPECT_EQ(link.event->DueTime(), 10035u) << "restarted from now";
  link.Stop();
  EXPECT_FALSE(link.IsActive());
}

TEST(CustomTimer, ChangedOnlyWhenASettingChanges) {
  auto* timer = cv::New<TManualTimer>();
  // 1000 is the interval the constructor already set and the handler is empty already, so neither
  // call counts as a change.
  timer->SetInterval(1000);
  timer->SetOnTimer({});
  EXPECT_EQ(timer->changes, 0);
  timer->SetEnabled(true);
  timer->SetInterval(10);
  EXPECT_EQ(timer->changes, 2);
  timer->Free();
}

}  // namespace
