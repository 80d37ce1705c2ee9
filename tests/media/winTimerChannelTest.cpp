#include "media/winTimerChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
  explicit Fixture(uint32_t latency = winport::dsound::kDefaultLatencyFrames, bool clockless = false)
      : sound(latency, clockless) {}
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
  // Runs a device that calls back for a block at a time at the given
  // intervals (cycled), its poll thread every 10 ms from Play and a reader
  // every millisecond, until ms have passed; read gets the time since Play
  // and the clock at each reading.
  template <class Read>
  void RunBlocks(const std::vector<uint64_t>& callbackNs, uint64_t ms, Read read) {
    constexpr uint64_t kMsNs = 1000000u;
    const uint64_t playNs = testsound::ManualNs().load();
    uint64_t nextBlock = playNs + nextBlockAfterPlayNs, nextPoll = playNs + pollAfterPlayNs, nextRead = playNs + kMsNs;
    size_t interval = 0;
    std::vector<int16_t> out(winport::dsound::kBlockFrames * 2);
    while (testsound::ManualNs().load() < playNs + ms * kMsNs) {
      const uint64_t now = std::min({nextBlock, nextPoll, nextRead});
      testsound::ManualNs().store(now);
      if (now == nextBlock) {
        ASSERT_TRUE(winport::dsound::MixManualDevice(out.data(), winport::dsound::kBlockFrames));
        nextBlock += callbackNs[interval++ % callbackNs.size()];
      }
      if (now == nextPoll) {
        StepDSEventThreads();
        nextPoll += TwinTimerChannel::kPollPeriodMs * kMsNs;
      }
      if (now == nextRead) {
        nextRead += kMsNs;
        read(double(now - playNs) / kMsNs, channel->GetTime());
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  uint64_t nextBlockAfterPlayNs = 0;
  uint64_t pollAfterPlayNs = TwinTimerChannel::kPollPeriodMs * 1000000u;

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

// The clock starts with the buffer's first heard frame: a reader that asks
// while the channel waits sees it at once, whenever the device's callbacks
// and the poll come, and the clock then reads what has been heard.
TEST(WinTimerChannel, StartsWithTheFirstHeardFrameNotAtThePoll) {
  constexpr uint64_t kBlockNs = uint64_t{winport::dsound::kBlockFrames} * 1000000000u / winport::dsound::kOutputRate;
  struct Case {
    uint64_t blockAfterPlayNs, pollAfterPlayNs;
  } cases[] = {{0, 10000000}, {3300000, 10000000}, {7900000, 1000000}, {11000000, 5500000}, {500000, 9500000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "block " << c.blockAfterPlayNs << " ns, poll " << c.pollAfterPlayNs << " ns");
    Fixture f;
    f.nextBlockAfterPlayNs = c.blockAfterPlayNs;
    f.pollAfterPlayNs = c.pollAfterPlayNs;
    const uint64_t startFrame = winport::dsound::MixedFrames();
    f.channel->Play();
    int32_t last = 0;
    bool heardAny = false;
    f.RunBlocks({kBlockNs}, 400, [&](double sincePlay, int32_t clock) {
      const double heardMs = (winport::dsound::HeardFrames() - startFrame) * 1000.0 / winport::dsound::kOutputRate;
      heardAny = heardAny || heardMs > 0;
      if (heardMs <= 0) ASSERT_EQ(clock, 0) << "at " << sincePlay << " ms: nothing heard yet";
      ASSERT_NEAR(clock, heardMs, 1.0) << "at " << sincePlay << " ms";
      ASSERT_GE(clock, last) << "at " << sincePlay << " ms";
      last = clock;
    });
    EXPECT_TRUE(heardAny);
  }
}

// A device that has no clock of its own (SDL's dummy driver) calls back
// early, late or unevenly; its output keeps to the steady clock, and so the
// show clock keeps to the millisecond clock within 2 ms at every 100 ms for
// 10 s, without drift.
TEST(WinTimerChannel, OnAClocklessDeviceTheClockKeepsToTheMillisecondClock) {
  struct Case {
    const char* name;
    std::vector<uint64_t> callbackNs;
  } cases[] = {
      {"whole milliseconds, as the dummy driver", {11000000}},
      {"late", {13000000}},
      {"uneven", {4000000, 19000000, 2000000, 21000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(winport::dsound::kDefaultLatencyFrames, true);
    f.channel->Play();
    double startedAt = -1, firstDifference = 0, lastDifference = 0;
    int32_t startClock = 0;
    f.RunBlocks(c.callbackNs, 10200, [&](double sincePlay, int32_t clock) {
      if (startedAt < 0) {
        if (clock == 0) return;
        startedAt = sincePlay;
        startClock = clock;
      }
      const double wall = sincePlay - startedAt;
      if (std::fmod(wall, 100.0) != 0) return;
      const double difference = (clock - startClock) - wall;
      if (wall == 0) firstDifference = difference;
      ASSERT_LE(std::abs(difference), 2.0) << "at " << wall << " ms";
      lastDifference = difference;
    });
    ASSERT_GE(startedAt, 0);
    EXPECT_LE(std::abs(lastDifference - firstDifference), 1.0) << "drift over 10 s";
  }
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
