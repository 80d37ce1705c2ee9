/*
 * Resizes flat A8 masks with ResampleMask8 and checks the weights of the B-spline filter passed to
 * it. Mask prefills a destination with a value unlike the expected result, so a pixel left
 * unwritten shows up. The tests cover shrinking, enlarging, equal sizes, the lookup table, a stop
 * through the progress hook and refused arguments.
 */
#include "imaging/Resample.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/SysObj.h"

namespace cv {
namespace {

TRef<TSysBitmap> Mask(int w, int h, uint8_t value) {
  auto mask = TRef<TSysBitmap>::Adopt(CreateSysBitmap(w, h, A8));
  for (int y = 0; y < h; ++y) std::memset(mask->ScanLines[static_cast<size_t>(y)], value, static_cast<size_t>(w));
  return mask;
}

TEST(ResampleMask8, FlatMasksStayFlatAtEveryScaleAndGoThroughTheTable) {
  uint8_t table[16];
  for (int i = 0; i < 16; ++i) table[i] = static_cast<uint8_t>(255 - i);
  struct Case {
    int sw, dw;
    double scale;
    bool withTable;
    uint8_t expected;
  } cases[] = {
      {40, 6, 1 / 7.5, false, 200}, {6, 40, 7.5, false, 200}, {13, 13, 1, false, 200}, {13, 13, 1, true, 255 - 12},
  };
  for (const Case& c : cases) {
    auto source = Mask(c.sw, c.sw, 200);
    auto dest = Mask(c.dw, c.dw, 1);
    // With a table, the mask value is scaled to 0..15 first: 200 * 15 / 255 is 11.76, which rounds
    // to 12, and table[12] is 243.
    ASSERT_TRUE(ResampleMask8(dest.Get(), source.Get(), BSplineFilter, kBSplineSupport, c.scale,
                              c.withTable ? table : nullptr, 15, TProgressHook{}));
    for (int y = 0; y < c.dw; ++y)
      for (int x = 0; x < c.dw; ++x) ASSERT_EQ(dest->ScanLines[static_cast<size_t>(y)][x], c.expected) << c.scale;
  }
}

TEST(ResampleMask8, AStopLeavesTheRowsNotYetWrittenAndBadArgumentsAreRefused) {
  struct Counter {
    int calls = 0;
    // Agrees to go on for calls 1 to 11 and answers false on the 12th, which must be the last one
    // made.
    static bool Ask(void* data, float) { return ++static_cast<Counter*>(data)->calls < 12; }
  } counter;
  auto source = Mask(10, 10, 255);
  auto dest = Mask(10, 10, 7);
  EXPECT_FALSE(ResampleMask8(dest.Get(), source.Get(), BSplineFilter, kBSplineSupport, 1, nullptr, 0,
                             TProgressHook{Counter::Ask, &counter}));
  EXPECT_EQ(counter.calls, 12);
  EXPECT_EQ(dest->ScanLines[0][0], 255);
  EXPECT_EQ(dest->ScanLines[1][0], 255);
  // Rows finished before the stop stay written, while this one still holds its prefill of 7.
  EXPECT_EQ(dest->ScanLines[2][0], 7);

  auto colour = TRef<TSysBitmap>::Adopt(CreateSysBitmap(4, 4, A8R8G8B8));
  EXPECT_ANY_THROW(ResampleMask8(colour.Get(), source.Get(), BSplineFilter, kBSplineSupport, 1, nullptr, 0, {}));
  for (double scale : {0.0, -1.0, 1.0 / 0.0}) {
    EXPECT_ANY_THROW(ResampleMask8(dest.Get(), source.Get(), BSplineFilter, kBSplineSupport, scale, nullptr, 0, {}));
  }
}

// At 0.5 the weight is 2/3 - 1/4 + 1/16 = 23/48, and at 1.5 it is 0.5 cubed / 6 = 1/48.
TEST(ResampleMask8, TheCubicBSpline) {
  struct Case {
    double x, weight;
  } cases[] = {{0, 2.0 / 3}, {0.5, 23.0 / 48}, {-1, 1.0 / 6}, {1.5, 1.0 / 48}, {2, 0}, {-7, 0}};
  for (const Case& c : cases) EXPECT_NEAR(BSplineFilter(c.x), c.weight, 1e-12) << c.x;
}

}  // namespace
}  // namespace cv
