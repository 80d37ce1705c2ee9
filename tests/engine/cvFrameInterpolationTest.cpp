#include "engine/cvFrameInterpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace cv {
namespace {

enum class Kind { Read, HoldOn, HoldOff };
enum class Expect { Raw, Value, Near, Any };

struct Op {
  Kind kind;
  double raw = 0;
  Expect expect = Expect::Any;
  double value = 0;
};

Op Read(double raw) { return {Kind::Read, raw, Expect::Raw}; }
Op ReadGives(double raw, double value) { return {Kind::Read, raw, Expect::Value, value}; }
Op ReadNear(double raw) { return {Kind::Read, raw, Expect::Near, raw}; }
Op ReadAny(double raw) { return {Kind::Read, raw, Expect::Any}; }
const Op kHoldOn{Kind::HoldOn};
const Op kHoldOff{Kind::HoldOff};

// Reading k of an uneven clock: steps of 10 and 22 ms in turn, 16 ms on
// average, so any 32 consecutive steps sum to 512.
double Uneven(int k) { return 16.0 * k - (k % 2 == 1 ? 6.0 : 0.0); }

// Readings from..to - 1 of the uneven clock, each expected unchanged.
std::vector<Op> UnevenRaw(int from, int to) {
  std::vector<Op> ops;
  for (int k = from; k < to; ++k) ops.push_back(Read(Uneven(k)));
  return ops;
}

// Readings from..to - 1 of a clock advancing 16 ms per frame.
std::vector<Op> Steady(int from, int to, Expect expect) {
  std::vector<Op> ops;
  for (int k = from; k < to; ++k) ops.push_back({Kind::Read, 16.0 * k, expect, 16.0 * k});
  return ops;
}

std::vector<Op> Join(std::initializer_list<std::vector<Op>> parts) {
  std::vector<Op> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Case {
  std::string name;
  std::vector<Op> ops;
};

// 16 warm-up readings and 32 recorded steps pass through; reading 48 is the
// first smoothed one: the mean step 16 from output 746 predicts 762, and the
// output moves a sixth of the way to 768.
const std::vector<Op> kUnevenUntilSmoothed =
    Join({UnevenRaw(0, 48), {ReadGives(Uneven(48), 763.0), ReadGives(Uneven(49), 779.0 - 1.0 / 6.0)}});

TEST(FrameInterpolator, FiltersReadingsAsTheyCome) {
  const Case cases[] = {
      {"warm-up and filling pass through, then smoothing", kUnevenUntilSmoothed},
      {"even steps come back unchanged", Steady(0, 120, Expect::Value)},
      {"a jump is followed a sixth of the way and caught up later",
       Join({Steady(0, 60, Expect::Raw),
             {ReadGives(944.0 + 116.0, 944.0 + 19.125 + (116.0 - 19.125) / 6.0)},
             [] {
               std::vector<Op> ops;
               for (int k = 1; k < 200; ++k) ops.push_back(ReadAny(1060.0 + 16.0 * k));
               ops.push_back(ReadNear(1060.0 + 16.0 * 200));
               return ops;
             }()})},
      // The held readings (a seek forward, then back) never enter the ring:
      // the next step is 28 against the last raw value passed through,
      // averaged with 31 old steps of 16.
      {"a hold passes a seek through and smoothing resumes from it",
       Join({Steady(0, 60, Expect::Raw),
             {kHoldOn, Read(50000.0), Read(40000.0), kHoldOff, Read(40016.0),
              ReadGives(40044.0, 40032.375 + (40044.0 - 40032.375) / 6.0)}})},
      // A hold from the start pauses the warm-up: after it all 16 warm-up
      // readings and 32 steps still pass through.
      {"a hold during the warm-up pauses it",
       Join({{kHoldOn}, UnevenRaw(0, 20), {kHoldOff}, UnevenRaw(20, 69), {ReadGives(Uneven(69), 1103.0)}})},
      {"releasing without a hold changes nothing",
       Join({{kHoldOff}, UnevenRaw(0, 48), {kHoldOff, ReadGives(Uneven(48), 763.0)}})},
      // Hold on again cancels a pending release; repeated calls change
      // nothing. After the hold the step 10 replaces the oldest step 22.
      {"hold requests repeated and overlapping",
       Join({kUnevenUntilSmoothed,
             {kHoldOn, kHoldOn, Read(Uneven(50)), Read(Uneven(51)), kHoldOff, kHoldOn, Read(Uneven(52)),
              Read(Uneven(53)), kHoldOff, kHoldOff, Read(Uneven(54)),
              ReadGives(Uneven(55), 879.625 + (Uneven(55) - 879.625) / 6.0)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRef<TFrameInterpolator> filter = TRef<TFrameInterpolator>::Adopt(New<TFrameInterpolator>());
    for (size_t i = 0; i < c.ops.size(); ++i) {
      const Op& op = c.ops[i];
      SCOPED_TRACE("op " + std::to_string(i));
      if (op.kind == Kind::HoldOn) {
        filter->SetHold(true);
        continue;
      }
      if (op.kind == Kind::HoldOff) {
        filter->SetHold(false);
        continue;
      }
      const double out = filter->Filter(op.raw);
      switch (op.expect) {
        case Expect::Raw: ASSERT_EQ(out, op.raw); break;
        case Expect::Value: ASSERT_DOUBLE_EQ(out, op.value); break;
        case Expect::Near: ASSERT_NEAR(out, op.value, 1e-6); break;
        case Expect::Any: break;
      }
    }
  }
}

// The step count keeps growing while the filter smooths; at its maximum it
// must stay there rather than wrap into the filling state, which would pass
// raw readings through again and leave the sum of steps out of step with
// the ring.
TEST(FrameInterpolator, StepCountNeverWrapsBackIntoFilling) {
  TRef<TFrameInterpolator> filter = TRef<TFrameInterpolator>::Adopt(New<TFrameInterpolator>());
  EXPECT_EQ(filter->WarmUpFrames, TFrameInterpolator::kWarmUpReadings);
  EXPECT_EQ(filter->DeltaCount, 0);
  EXPECT_FALSE(filter->Hold);
  EXPECT_FALSE(filter->ReleasePending);
  for (int k = 0; k < 60; ++k) filter->Filter(Uneven(k));
  filter->DeltaCount = std::numeric_limits<int32_t>::max() - 1;
  double ringSum = 0;
  for (int k = 60; k < 100; ++k) {
    const double out = filter->Filter(Uneven(k));
    EXPECT_NE(out, Uneven(k)) << k;
  }
  EXPECT_EQ(filter->DeltaCount, std::numeric_limits<int32_t>::max());
  for (double step : filter->DeltaRing) ringSum += step;
  EXPECT_DOUBLE_EQ(filter->DeltaSum, ringSum);
  EXPECT_DOUBLE_EQ(filter->DeltaSum, 512.0);
}

}  // namespace
}  // namespace cv
