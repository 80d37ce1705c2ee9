// The frame clock filter: the engine reads the show clock through it once per
// drawn frame, so that a clock which advances in uneven steps still moves the
// picture evenly, while seeks and pauses are taken at once through its hold.
#pragma once

#include <cstdint>

#include "core/SysObj.h"

namespace cv {

class TFrameInterpolator : public TRefObject {
 public:
  // Steps averaged for the prediction.
  static constexpr int32_t kRingSize = 32;
  // Readings passed through unchanged after Reset, before steps are recorded.
  static constexpr int32_t kWarmUpReadings = 16;

  // Starts reset, not holding.
  TFrameInterpolator();

  // Starts the warm-up again and empties the ring.
  void Reset();
  // One raw reading in ms per drawn frame; returns the frame's time in ms.
  double Filter(double raw);
  // On: readings pass through until released. Off: the next reading still
  // passes through and then ends the hold; nothing while not holding.
  void SetHold(bool on);

  double Output;
  int32_t WarmUpFrames;
  double LastRaw;
  // The last raw steps (reading minus previous reading), oldest at RingIndex
  // once the ring is full.
  double DeltaRing[kRingSize];
  // Steps recorded since Reset; it stops counting at its maximum, where the
  // filter smooths for good.
  int32_t DeltaCount;
  int32_t RingIndex;
  double DeltaSum;
  bool Hold;
  bool ReleasePending;
};

}  // namespace cv
