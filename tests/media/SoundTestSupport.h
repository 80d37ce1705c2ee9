// Helpers of the sound output tests: the manual sound device with its fill
// and poll threads stepped by the test, the millisecond clock on the same
// time as the device, and steps of time in which the device mixes and the
// threads tick.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/SysLock.h"
#include "media/winDSEventThread.h"
#include "tests/winport/dsound_manual.h"
#include "winport/dsound/dsound_testing.h"

namespace cv::testing {

inline uint32_t ManualMs() { return static_cast<uint32_t>(testsound::ManualNs().load() / 1000000u); }

class SteppedSound {
 public:
  explicit SteppedSound(uint32_t latencyFrames = winport::dsound::kDefaultLatencyFrames, bool clockless = false)
      : device_(latencyFrames, clockless) {
    SetDSEventThreadsStepped(true);
    SetMsClockSource(&ManualMs);
  }
  ~SteppedSound() {
    SetDSEventThreadsStepped(false);
    SetMsClockSource(nullptr);
  }

  // ms of time in which a device running at rate x its nominal rate mixes
  // (nothing when rate is 0), then one step of every fill and poll thread.
  void Step(uint32_t ms, double rate = 1.0, std::vector<int16_t>* captured = nullptr) {
    testsound::ManualDevice::AdvanceNs(uint64_t{ms} * 1000000u);
    due_ += ms * winport::dsound::kOutputRate / 1000.0 * rate;
    auto frames = static_cast<uint32_t>(due_);
    due_ -= frames;
    if (frames > 0) {
      std::vector<int16_t> out(frames * 2);
      EXPECT_TRUE(winport::dsound::MixManualDevice(out.data(), frames));
      if (captured) captured->insert(captured->end(), out.begin(), out.end());
    }
    StepDSEventThreads();
  }
  void Steps(uint32_t count, uint32_t ms, std::vector<int16_t>* captured = nullptr) {
    for (uint32_t i = 0; i < count; ++i) Step(ms, 1.0, captured);
  }

 private:
  testsound::ManualDevice device_;
  double due_ = 0;
};

}  // namespace cv::testing
