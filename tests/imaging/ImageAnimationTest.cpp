/*
 * Checks how a comma list becomes one delay per frame, how parameter sets are compared and how a
 * sheet is cut into frame cells.
 */
#include "imaging/ImageAnimation.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

// The frame count decides the length: missing delays repeat the last one given, surplus ones are
// dropped. An empty text gives 100 throughout, an unreadable item 0.
TEST(ImageAnimation, DelaysFromTheCommaList) {
  struct Case {
    int32_t frames;
    const char* text;
    std::vector<int32_t> delays;
  } cases[] = {
      {4, "50,80", {50, 80, 80, 80}}, {2, "10,20,30", {10, 20}}, {3, "", {100, 100, 100}},
      {3, "x", {0, 0, 0}},            {0, "5,6", {}},            {3, "7,,9", {7, 0, 9}},
  };
  for (const auto& c : cases) {
    TImageAnimationParams params;
    params.FrameCount = c.frames;
    // Old delays are put in first to show that parsing replaces them.
    params.Delays = {1, 2, 3, 4, 5, 6, 7};
    ParseAnimationDelays(TByteString(c.text), params);
    EXPECT_EQ(params.Delays, c.delays) << c.text;
  }
}

TEST(ImageAnimation, DefaultsComparisonAndCells) {
  TImageAnimationParams a;
  EXPECT_FALSE(a.Enabled);
  EXPECT_EQ(a.Columns, 1);
  EXPECT_EQ(a.Rows, 1);
  EXPECT_EQ(a.FrameCount, 1);
  EXPECT_TRUE(a.Delays.empty());
  a.FrameCount = 3;
  ParseAnimationDelays(TByteString("10,20,30"), a);
  TImageAnimationParams b = a;
  EXPECT_TRUE(SameImageAnimationParams(a, b));
  b.Delays.back() = 31;
  EXPECT_FALSE(SameImageAnimationParams(a, b));
  b = a;
  // The comparison has no tolerance, so even this tiny difference counts.
  b.Offset = 1e-9;
  EXPECT_FALSE(SameImageAnimationParams(a, b));
  b = a;
  b.Delays.pop_back();
  EXPECT_FALSE(SameImageAnimationParams(a, b));

  // Columns and rows count from 0: column 2 of three in a width of 300 spans 200 to 300. Uneven
  // widths are divided in double and narrowed afterwards.
  struct Cell {
    int32_t w, h, cols, rows, col, row;
    TFloatRect rect;
  } cells[] = {{300, 200, 3, 2, 2, 1, {200, 100, 300, 200}},
               {300, 200, 3, 2, 0, 0, {0, 0, 100, 100}},
               {100, 10, 3, 1, 1, 0, {float(100.0 / 3), 0, float(200.0 / 3), 10}}};
  for (const auto& c : cells) {
    TFloatRect r = AnimationCellRect(c.w, c.h, c.cols, c.rows, c.col, c.row);
    EXPECT_EQ(r.Left, c.rect.Left);
    EXPECT_EQ(r.Top, c.rect.Top);
    EXPECT_EQ(r.Right, c.rect.Right);
    EXPECT_EQ(r.Bottom, c.rect.Bottom);
  }
}

}  // namespace
}  // namespace cv
