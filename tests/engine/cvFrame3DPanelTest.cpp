/*
 * Runs TPlayAnimator on a simulated clock, so frame timing is checked to the millisecond without
 * real waiting. The fixture creates the application and gives the animator a clock and a sleep
 * function over one shared static time. A test binds OnTick, starts the animator with
 * SetStopped(false) and pumps messages; the tick moves the time on and ends the loop with
 * SetStopped(true).
 */
#include "engine/cvFrame3DPanel.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win/cvApplication.h"
#include "platform/win/winApplication.h"

namespace {

using namespace cv;

class AnimatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationFactory();
    app = static_cast<TWinApplication*>(GetApplication());
    ASSERT_NE(app, nullptr);
    now = 0;
  }
  void TearDown() override {
    if (!app->Finalized()) {
      app->Terminate();
      app->Run();
    }
    app->Free();
  }
  static double Clock() { return now; }
  // Moves the simulated time on as a real sleep would, so the animator sees its wait as elapsed.
  static void Sleep(uint32_t ms) {
    now += ms;
    sleeps.push_back(ms);
  }

  TWinApplication* app = nullptr;
  inline static double now = 0;
  // SetUp resets the time but not this list, so a test that compares it clears it first.
  inline static std::vector<uint32_t> sleeps;
};

TEST(PlayAnimator, FrameIntervalFromTheRefreshRate) {
  struct Case {
    int32_t rate, interval;
  };
  // The values fit 1000 div rate less 1, kept within 1 to 15: 75 gives 13 - 1 = 12, 50 would give
  // 19 and becomes 15, 5000 would give -1 and becomes 1. Rate 0 takes 15.
  const Case cases[] = {{0, 15}, {50, 15}, {60, 15}, {75, 12}, {120, 7}, {144, 5}, {1000, 1}, {5000, 1}};
  for (const Case& c : cases) EXPECT_EQ(TPlayAnimator::FrameIntervalForRate(c.rate), c.interval) << c.rate;
}

TEST_F(AnimatorTest, AStallRebasesTheAnimationTime) {
  TPlayAnimator* animator = New<TPlayAnimator>(&AnimatorTest::Clock);
  animator->SleepFor = &AnimatorTest::Sleep;
  animator->FrameInterval = 15;
  std::vector<double> times;
  // Frames of 16 ms, one stall of 200 ms, then 16 ms again.
  const double steps[] = {16, 16, 200, 16, 16};
  struct Ticker {
    TPlayAnimator* animator;
    std::vector<double>* times;
    const double* steps;
    size_t count;
    void Tick(double time, bool) {
      times->push_back(time);
      // The sixth tick finds all five steps used up and stops.
      if (times->size() > count) {
        animator->SetStopped(true);
        return;
      }
      now += steps[times->size() - 1];
    }
  } ticker{animator, &times, steps, std::size(steps)};
  animator->OnTick = TAnimatorTickMethod::Of<&Ticker::Tick>(&ticker);
  animator->SetStopped(false);
  EXPECT_TRUE(animator->LoopScheduled);
  app->ProcessMessages();
  EXPECT_FALSE(animator->LoopScheduled);
  ASSERT_EQ(times.size(), 6u);
  // The first round re-bases at 0; the stall round keeps the time it had
  // before it, and the rounds after go on from there.
  EXPECT_EQ(times[0], 0);
  EXPECT_EQ(times[1], 16);
  EXPECT_EQ(times[2], 32);
  EXPECT_EQ(times[3], 32);
  EXPECT_EQ(times[4], 48);
  EXPECT_EQ(times[5], 64);
  animator->Free();
}

TEST_F(AnimatorTest, AQuickFrameSleepsTheRestOfItsInterval) {
  TPlayAnimator* animator = New<TPlayAnimator>(&AnimatorTest::Clock);
  animator->SleepFor = &AnimatorTest::Sleep;
  animator->FrameInterval = 15;
  sleeps.clear();
  struct Ticker {
    TPlayAnimator* animator;
    int rounds = 0;
    void Tick(double, bool) {
      now += 4;
      if (++rounds == 3) animator->SetStopped(true);
    }
  } ticker{animator};
  animator->OnTick = TAnimatorTickMethod::Of<&Ticker::Tick>(&ticker);
  animator->SetStopped(false);
  app->ProcessMessages();
  // A tick costs 4 of the 15 ms, which leaves 11 to sleep; the third tick stops the animator, so
  // no third sleep follows.
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{11, 11}));
  animator->Free();
}

TEST_F(AnimatorTest, AQueuedLoopEventNeverReachesAFreedAnimator) {
  TPlayAnimator* animator = New<TPlayAnimator>(&AnimatorTest::Clock);
  int ticks = 0;
  struct Counter {
    int* ticks;
    void Tick(double, bool) { ++*ticks; }
  } counter{&ticks};
  animator->OnTick = TAnimatorTickMethod::Of<&Counter::Tick>(&counter);
  animator->SetStopped(false);
  animator->SetStopped(true);
  // The loop event waits in the queue while its animator goes.
  animator->Free();
  app->ProcessMessages();
  EXPECT_EQ(ticks, 0);
}

}  // namespace
