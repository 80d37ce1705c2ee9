// The timer channel read from several threads while it waits for the
// device, with its own poll thread running and the device mixing on
// another: readers that find the first heard frame start the clock, and it
// starts once for all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/SysLock.h"
#include "media/winTimerChannel.h"
#include "media/winWaveOutDevice.h"
#include "tests/media/SoundTestSupport.h"
#include "tests/winport/dsound_manual.h"

namespace cv {
namespace {

TEST(TimerChannelThreads, ReadersWhileItWaitsStartItOnceAndItNeverGoesBack) {
  constexpr int kReaders = 3;
  constexpr uint32_t kRunMs = 400;
  constexpr uint32_t kBlockEveryMs = 11;
  testsound::ManualDevice sound;
  SetMsClockSource(&testing::ManualMs);
  {
    auto device = TRef<TWinWaveOutDevice>::Adopt(New<TWinWaveOutDevice>());
    auto channel = TRef<TwinTimerChannel>::Adopt(static_cast<TwinTimerChannel*>(device->CreateTimerChannel()));
    std::atomic<bool> done{false};
    struct Seen {
      int32_t last = 0;
      std::chrono::steady_clock::time_point lastAt;
      int32_t worstStepBack = 0;
    };
    std::vector<Seen> seen(kReaders);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
      readers.emplace_back([&, r] {
        Seen& s = seen[size_t(r)];
        auto previousStart = std::chrono::steady_clock::now();
        int32_t previous = 0;
        while (!done.load()) {
          const auto start = std::chrono::steady_clock::now();
          const int32_t t = channel->GetTime();
          const auto end = std::chrono::steady_clock::now();
          // Each poll may take back one millisecond; the polls are a period
          // apart in real time, while the test's clock moves only when the
          // mixer runs. Two reads within less than a period see at most one
          // poll, however starved the mixer is on a loaded machine.
          if (end - previousStart < std::chrono::milliseconds(TwinTimerChannel::kPollPeriodMs - 1))
            s.worstStepBack = std::max(s.worstStepBack, previous - t);
          if (t >= s.last) {
            s.last = t;
            s.lastAt = start;
          }
          previous = t;
          previousStart = start;
        }
      });
    channel->Play();
    std::thread mixer([&] {
      std::vector<int16_t> out(winport::dsound::kBlockFrames * 2);
      for (uint32_t ms = 1; ms <= kRunMs; ++ms) {
        testsound::ManualDevice::AdvanceNs(1000000u);
        if (ms % kBlockEveryMs == 0) winport::dsound::MixManualDevice(out.data(), winport::dsound::kBlockFrames);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      done.store(true);
    });
    mixer.join();
    for (std::thread& t : readers) t.join();
    const int32_t now = channel->GetTime();
    const auto nowAt = std::chrono::steady_clock::now();
    EXPECT_GT(now, 0) << "the clock started";
    EXPECT_FALSE(channel->OnMillisecondClock());
    for (const Seen& s : seen) {
      // The test's clock stands once the mixer is done, while the polls go
      // on: each of those since the reader's highest read may have taken
      // back a millisecond, and the poll under way one more.
      const auto polls = (nowAt - s.lastAt) / std::chrono::milliseconds(TwinTimerChannel::kPollPeriodMs);
      EXPECT_LE(s.last, now + 1 + int32_t(polls));
      // The slew toward the device may take back the millisecond just read.
      EXPECT_LE(s.worstStepBack, 1);
    }
    channel->Stop();
  }
  SetMsClockSource(nullptr);
}

}  // namespace
}  // namespace cv
