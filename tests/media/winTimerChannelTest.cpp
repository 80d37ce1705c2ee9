#include "media/winTimerChannel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/cxExceptions.h"
#include "media/winWaveOutDevice.h"
#include "tests/media/SoundTestSupport.h"
#include "winport/dsound/dsound_testing.h"

namespace cv {
namespace {

using testing::SteppedSound;

struct Fixture {
  explicit Fixture(uint32_t latency = winport::dsound::kDefaultLatencyFrames) : sound(latency) {}
  SteppedSound sound;
  TRef<TWinWaveOutDevice> device = TRef<TWinWaveOutDevice>::Adopt(New<TWinWaveOutDevice>());
  TRef<TwinTimerChannel> channel =
      TRef<TwinTimerChannel>::Adopt(static_cast<TwinTimerChannel*>(device->CreateTimerChannel()));

  // Plays and steps until the first frame has been heard.
  void Start() {
    channel->Play();
    for (int i = 0; i < 10 && channel->GetTime() == 0; ++i) sound.Step(10);
    ASSERT_GT(channel->GetTime(), 0);
  }

  // Runs ms in 10 ms steps of a device at rate x its nominal rate and
  // checks that the clock never jumps: every step moves it by 10 ms give
  // or take the 1 ms of slew.
  void RunSmooth(uint32_t ms, double rate = 1.0) {
    int32_t last = channel->GetTime();
    for (uint32_t t = 0; t < ms; t += 10) {
      sound.Step(10, rate);
      int32_t now = channel->GetTime();
      ASSERT_GE(now - last, 9) << "at " << t;
      ASSERT_LE(now - last, 11) << "at " << t;
      last = now;
    }
  }
};

TEST(WinTimerChannel, HoldsAtZeroUntilTheFirstFrameIsHeard) {
  Fixture f;
  const uint64_t startFrame = winport::dsound::MixedFrames();
  f.channel->Play();
  EXPECT_TRUE(f.channel->IsPlaying());
  // The device takes 600 ms to begin.
  for (int i = 0; i < 60; ++i) {
    f.sound.Step(10, 0.0);
    ASSERT_EQ(f.channel->GetTime(), 0);
  }
  // Then the buffer's first frame needs the device's latency to be heard.
  f.sound.Step(10);
  f.sound.Step(10);
  EXPECT_EQ(f.channel->GetTime(), 0);
  f.sound.Step(10);
  int32_t started = f.channel->GetTime();
  EXPECT_GE(started, 0);
  EXPECT_LE(started, 10);
  f.RunSmooth(3000);
  // Once settled, the clock is what has been heard of the silent buffer.
  double heardMs = (winport::dsound::HeardFrames() - startFrame) * 1000.0 / winport::dsound::kOutputRate;
  EXPECT_NEAR(f.channel->GetTime(), heardMs, 1.0);
  EXPECT_NEAR(f.channel->GetTime(), 3000, 15);
}

TEST(WinTimerChannel, FollowsADeviceRunningOnePercentSlowWithoutJumps) {
  Fixture f;
  f.channel->Play();
  f.sound.Steps(5, 10);
  uint32_t startMs = testing::ManualMs();
  int32_t start = f.channel->GetTime();
  f.RunSmooth(20000, 0.99);
  int32_t elapsed = static_cast<int32_t>(testing::ManualMs() - startMs);
  // The device played 1 % less than the millisecond clock ran.
  EXPECT_NEAR(f.channel->GetTime() - start, elapsed * 0.99, 15);
}

TEST(WinTimerChannel, CursorWrapsEveryTwoSeconds) {
  Fixture f(0);
  f.channel->Play();
  int32_t before = 0;
  for (int i = 0; i < 700; ++i) {
    f.sound.Step(10);
    auto cursor = static_cast<int32_t>(f.channel->GetCursorTime());
    ASSERT_GE(cursor, before) << i;
    before = cursor;
  }
  EXPECT_NEAR(before, 7000, 15);
  EXPECT_NEAR(f.channel->GetTime(), 7000, 15);
}

TEST(WinTimerChannel, AStalledPollLosesNoWrap) {
  Fixture f;
  f.Start();
  int32_t start = f.channel->GetTime();
  f.RunSmooth(1000);
  // 2.5 s without a poll while the device plays on.
  for (int i = 0; i < 250; ++i) {
    testsound::ManualDevice::AdvanceNs(10000000u);
    std::vector<int16_t> out(441 * 2);
    winport::dsound::MixManualDevice(out.data(), 441);
  }
  f.RunSmooth(3000);
  EXPECT_NEAR(static_cast<int32_t>(f.channel->GetCursorTime()), f.channel->GetTime(), 15);
  EXPECT_NEAR(f.channel->GetTime() - start, 6500, 30);
}

TEST(WinTimerChannel, ADeviceThatNeverStartsFallsBackToTheMillisecondClock) {
  Fixture f;
  f.channel->Play();
  for (uint32_t t = 0; t + 10 < TwinTimerChannel::kStartTimeoutMs; t += 10) {
    f.sound.Step(10, 0.0);
    ASSERT_EQ(f.channel->GetTime(), 0);
  }
  f.sound.Step(10, 0.0);
  f.sound.Step(10, 0.0);
  EXPECT_TRUE(f.channel->OnMillisecondClock());
  int32_t at = f.channel->GetTime();
  f.sound.Steps(100, 10);
  EXPECT_EQ(f.channel->GetTime() - at, 1000);
}

TEST(WinTimerChannel, ARemovedDeviceLetsTheClockGoOn) {
  Fixture f;
  f.Start();
  int32_t start = f.channel->GetTime();
  f.RunSmooth(1000);
  winport::dsound::RemoveDevice();
  f.RunSmooth(3000, 0.0);
  EXPECT_NEAR(f.channel->GetTime() - start, 4000, 15);
}

TEST(WinTimerChannel, StopKeepsTheCursorClock) {
  Fixture f;
  f.Start();
  f.RunSmooth(500);
  f.channel->Stop();
  EXPECT_FALSE(f.channel->IsPlaying());
  uint32_t atStop = f.channel->GetCursorTime();
  f.sound.Steps(50, 10);
  EXPECT_EQ(f.channel->GetCursorTime(), atStop);
}

TEST(WinTimerChannel, SetTimeMovesTheClock) {
  Fixture f;
  f.Start();
  f.RunSmooth(500);
  f.channel->SetTime(60000);
  EXPECT_EQ(f.channel->GetTime(), 60000);
  f.sound.Steps(10, 10);
  // The cursor clock moved with it; the read clock is slewed toward it.
  EXPECT_NEAR(f.channel->GetTime(), 60100, 10);
}

TEST(WinTimerChannel, OnlyAWinDeviceMakesOne) {
  class OtherDevice : public TWaveOutDevice {
   public:
    bool IsReady() override { return true; }
    TWaveOutBuffer* CreateBuffer(const WAVEFORMATEX&) override { return nullptr; }
    TTimerChannel* CreateTimerChannel() override { return nullptr; }
  };
  auto other = TRef<OtherDevice>::Adopt(New<OtherDevice>());
  try {
    New<TwinTimerChannel>(other.Get());
    FAIL() << "no exception";
  } catch (const TCommonException& e) {
    EXPECT_EQ(e.Message(), u"WaveOutDevice is not TwinWaveOutDevice");
  }
}

}  // namespace
}  // namespace cv
