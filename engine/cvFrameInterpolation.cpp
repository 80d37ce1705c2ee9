#include "engine/cvFrameInterpolation.h"

#include <limits>

namespace cv {

namespace {

constexpr double kMeanFactor = 1.0 / TFrameInterpolator::kRingSize;
// The share of the distance to the raw reading by which the prediction moves.
constexpr double kCatchUp = 1.0 / 6.0;

}  // namespace

TFrameInterpolator::TFrameInterpolator() {
  Reset();
  Hold = false;
  ReleasePending = false;
}

void TFrameInterpolator::Reset() {
  WarmUpFrames = kWarmUpReadings;
  DeltaCount = 0;
  RingIndex = 0;
  DeltaSum = 0;
}

double TFrameInterpolator::Filter(double raw) {
  if (Hold || WarmUpFrames > 0) {
    if (!Hold) --WarmUpFrames;
    Output = raw;
  } else {
    // The count only matters up to "more than a full ring"; held at its
    // maximum it can never wrap back into the filling state.
    if (DeltaCount < std::numeric_limits<int32_t>::max()) ++DeltaCount;
    const bool ringFull = DeltaCount > kRingSize;
    if (ringFull) DeltaSum -= DeltaRing[RingIndex];
    const double step = raw - LastRaw;
    DeltaSum += step;
    DeltaRing[RingIndex] = step;
    RingIndex = (RingIndex + 1) % kRingSize;
    if (ringFull) {
      const double predicted = Output + DeltaSum * kMeanFactor;
      Output = predicted + (raw - predicted) * kCatchUp;
    } else {
      Output = raw;
    }
  }
  LastRaw = raw;
  if (ReleasePending) {
    ReleasePending = false;
    Hold = false;
  }
  return Output;
}

void TFrameInterpolator::SetHold(bool on) {
  if (on) {
    Hold = true;
    ReleasePending = false;
  } else if (Hold) {
    ReleasePending = true;
  }
}

}  // namespace cv
