// Test helper: the manual sound device for the length of a test, with a
// steady clock that the test moves, so that mixing and hearing are stepped
// by the test alone.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "winport/dsound/dsound_testing.h"

namespace testsound {

inline std::atomic<uint64_t>& ManualNs() {
  static std::atomic<uint64_t> ns{0};
  return ns;
}

inline uint64_t ReadManualNs() { return ManualNs().load(); }

class ManualDevice {
 public:
  // A clockless device keeps to the steady clock, as SDL's dummy driver.
  explicit ManualDevice(uint32_t latencyFrames = winport::dsound::kDefaultLatencyFrames, bool clockless = false) {
    EXPECT_TRUE(winport::dsound::UseManualDevice(true));
    winport::dsound::UseClocklessManualDevice(clockless);
    ManualNs().store(0);
    winport::dsound::SetMonotonicClockSource(&ReadManualNs);
    winport::dsound::SetLatencyFrames(latencyFrames);
  }
  ~ManualDevice() {
    EXPECT_FALSE(winport::dsound::OutputIsOpen()) << "a test left the sound output open";
    winport::dsound::UseManualDevice(false);
    winport::dsound::UseClocklessManualDevice(false);
    winport::dsound::SetMonotonicClockSource(nullptr);
    winport::dsound::SetLatencyFrames(winport::dsound::kDefaultLatencyFrames);
  }
  ManualDevice(const ManualDevice&) = delete;
  ManualDevice& operator=(const ManualDevice&) = delete;

  static void AdvanceNs(uint64_t ns) { ManualNs().fetch_add(ns); }
  // The clock moves by the frames' duration and the device mixes them, as a
  // device running at exactly its rate would; the mixed stereo frames are
  // appended to captured when given.
  static void Run(uint32_t frames, std::vector<int16_t>* captured = nullptr) {
    while (frames > 0) {
      uint32_t block = std::min(frames, winport::dsound::kBlockFrames);
      std::vector<int16_t> out(block * 2);
      AdvanceNs(uint64_t{block} * 1000000000u / winport::dsound::kOutputRate);
      ASSERT_TRUE(winport::dsound::MixManualDevice(out.data(), block));
      if (captured) captured->insert(captured->end(), out.begin(), out.end());
      frames -= block;
    }
  }
};

}  // namespace testsound
