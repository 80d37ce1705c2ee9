/*
 * Checks the way from float geometry to pixel coverage stage by stage: rounding and clamping of
 * coordinates, Bezier values, the edge list an outline builds, and the spans the rasterizer
 * reports. An outline turns each line that is not horizontal into an edge measured in sixteenths
 * of a pixel, and Render hands the covered runs to the callback set on that outline. A pixel is 16
 * sub-scanlines high and 16 steps wide, so its coverage runs from 0 to 256. Simple shapes are
 * compared with exact numbers per pixel, slanted ones with their geometric area within a rounding
 * allowance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/imaging/RasterTestUtils.h"
#include "imaging/cvRasterizer.h"

namespace cv {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TContour Square(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
TContour ReversedSquare(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

// 1/32 is half a sixteenth and goes to the even 0, while 3/32 is 1.5 sixteenths and goes to the
// even 2. 134217728 is 2^27, and times 16 that is 2^31, one more than an int32_t holds, so it
// saturates. The negative limit is -2147483647 and not the lowest int32_t, so a result can be
// negated without overflow. NaN becomes 0.
TEST(RasterFixedPoint, RoundsSixteenthsHalfToEvenAndSaturates) {
  struct Case {
    float v;
    int32_t fixed;
  } cases[] = {
      {0, 0},           {0.5f, 8},         {1.0f / 32, 0},  {3.0f / 32, 2},  {-3.0f / 32, -2},
      {-1.0f / 32, 0},  {2.5f, 40},        {1e30f, 2147483647}, {-1e30f, -2147483647},
      {134217728.0f, 2147483647},          {-134217728.0f, -2147483647},
      {67108864.0f, 1073741824},           {kInf, 2147483647},  {-kInf, -2147483647}, {kNaN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ToFixed16(c.v), c.fixed) << c.v;
}

// The limit 67108864 is 2^26, which gives 2^30 in sixteenths and so still fits an int32_t. Each
// coordinate is clamped by itself: an infinite Y leaves an X of 3.25 as it was.
TEST(RasterFixedPoint, ClampsCoordinatesTo2Pow26) {
  struct Case {
    TFloatPoint in, out;
  } cases[] = {
      {{1e30f, 5}, {67108864.0f, 5}},
      {{-1e30f, -kInf}, {-67108864.0f, -67108864.0f}},
      {{67108864.0f, -67108864.0f}, {67108864.0f, -67108864.0f}},
      {{3.25f, kInf}, {3.25f, 67108864.0f}},
  };
  for (const Case& c : cases) {
    TFloatPoint p = ClampPointF(c.in);
    EXPECT_EQ(p.X, c.out.X);
    EXPECT_EQ(p.Y, c.out.Y);
  }
  // NaN passes through the clamp; it is ToFixed16 that turns it into 0.
  EXPECT_TRUE(std::isnan(ClampPointF({kNaN, 0}).X));
}

TEST(RasterBezier, ValuesMatchTheBernsteinForm) {
  const float a = 1.5f, b = -4, c = 7.25f, d = 2;
  // Quarters are exact in binary, so t and 1 - t bring no rounding of their own into the
  // comparison.
  for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
    double s = 1 - t;
    EXPECT_FLOAT_EQ(QuadBezierValue(a, b, c, t), static_cast<float>(a * s * s + 2 * b * t * s + c * t * t)) << t;
    double cubic = a * s * s * s + 3 * b * t * s * s + 3 * c * t * t * s + d * t * t * t;
    EXPECT_DOUBLE_EQ(CubicBezierValueD(a, b, c, d, t), cubic) << t;
    EXPECT_DOUBLE_EQ(CubicBezierValue(a, b, c, d, t), cubic) << t;
  }
  // The ends must be hit exactly and not just closely, or a flattened curve would not meet the
  // points it joins.
  EXPECT_EQ(QuadBezierValue(a, b, c, 0), a);
  EXPECT_EQ(QuadBezierValue(a, b, c, 1), c);
}

// An edge is stored from its upper end, and the sign of Height keeps the direction it was drawn
// in. The line from (2, 4) up to (2, 1) therefore has its top at (32, 16) and height -48, three
// pixels of 16. Slope is the change of x per unit of y: the closing line from (5, 1) to (0, 0) has
// slope 5 and height -16.
TEST(Outline, EdgesRecordTopHeightAndSlope) {
  auto outline = Own(New<TOutline>());
  outline->MoveTo({0, 0});
  outline->LineTo({2, 4});  // down
  outline->LineTo({2, 1});  // up
  outline->LineTo({5, 1});  // horizontal: dropped
  outline->Finish();        // closes with the line up to (0, 0)
  ASSERT_EQ(outline->EdgeCount, 3);
  struct Expected {
    int32_t topX, topY, height;
    float slope;
  } expected[] = {{0, 0, 64, 0.5f}, {32, 16, -48, 0}, {0, 0, -16, 5}};
  for (int i = 0; i < 3; ++i) {
    const TRasterEdge& e = outline->Edges[static_cast<size_t>(i)];
    EXPECT_EQ(e.TopX, expected[i].topX) << i;
    EXPECT_EQ(e.TopY, expected[i].topY) << i;
    EXPECT_EQ(e.Height, expected[i].height) << i;
    EXPECT_EQ(e.Slope, expected[i].slope) << i;
  }
  // By top y; the two edges starting at y 0 in the order they were added.
  EXPECT_EQ(outline->SortedIndex[0], 0);
  // Edges stay in the order they were added, and only the index is sorted. Edge 2 starts at y 0
  // and so comes before edge 1, which starts at y 16.
  EXPECT_EQ(outline->SortedIndex[1], 2);
  EXPECT_EQ(outline->SortedIndex[2], 1);
  EXPECT_TRUE(outline->Closed);
}

TEST(Outline, MoveClosesTheOpenContourAndArraysGrowByDoubling) {
  auto outline = Own(New<TOutline>());
  outline->MoveTo({0, 0});
  outline->LineTo({1, 3});
  outline->MoveTo({10, 10});  // closes (1, 3) back to (0, 0)
  EXPECT_EQ(outline->EdgeCount, 2);
  EXPECT_EQ(outline->Edges[1].TopY, 0);
  EXPECT_EQ(outline->Edges[1].Height, -48);
  // Edges.size() is the room allocated and EdgeCount the part in use, so only the first EdgeCount
  // entries mean anything.
  EXPECT_EQ(outline->Edges.size(), 16u);
  // Y grows with every step, so none of the 15 lines is horizontal and dropped. With the two edges
  // already there they make 17, one more than the first 16 places hold.
  for (int i = 0; i < 15; ++i) outline->LineTo({10.0f + static_cast<float>(i % 2), 11.0f + static_cast<float>(i)});
  EXPECT_EQ(outline->EdgeCount, 17);
  EXPECT_EQ(outline->Edges.size(), 32u);
  outline->Reset();
  EXPECT_EQ(outline->EdgeCount, 0);
  EXPECT_TRUE(outline->Closed);
}

// A line needs a start point from MoveTo. The three states without one are a new outline, a
// finished one and one that was reset, and each raises the same assertion.
TEST(Outline, LineWithoutAnOpenContourIsAnAssertion) {
  const std::u16string text = u"TOutline.AddPoint Error: No Start Point or Closed Outline";
  auto fresh = Own(New<TOutline>());
  EXPECT_EQ(AssertText([&] { fresh->LineTo({1, 1}); }), text);
  auto finished = Own(New<TOutline>());
  finished->MoveTo({0, 0});
  finished->LineTo({1, 1});
  finished->Finish();
  EXPECT_EQ(AssertText([&] { finished->LineTo({2, 2}); }), text);
  finished->Reset();
  EXPECT_EQ(AssertText([&] { finished->LineTo({2, 2}); }), text);
}

// Both ends are limited before they are stored, but the distance between them still exceeds the
// largest int32_t, so Height saturates. The checks on Height, TopY and their sum together leave
// only 0 for TopY: the part cut off lies above the bitmap, where no sub-scanline is rendered.
TEST(Outline, EdgesTallerThanTheSignedRangeKeepEverySubScanlineFromZero) {
  auto outline = Own(New<TOutline>());
  outline->MoveTo({0, -1e30f});
  outline->LineTo({0, 1e30f});
  ASSERT_EQ(outline->EdgeCount, 1);
  const TRasterEdge& e = outline->Edges[0];
  EXPECT_EQ(e.Height, 2147483647);
  EXPECT_LE(e.TopY, 0);
  EXPECT_EQ(int64_t(e.TopY) + e.Height, 2147483647);
}

struct CoverageCase {
  const char* name;
  TContours contours;
  bool evenOdd;
  int32_t width, height;
  // Gives the coverage from 0 to 256 expected at column x and row y. It is a plain function
  // pointer, so the lambdas in the table can't capture anything.
  int32_t (*expected)(int32_t x, int32_t y);
};

TEST(Rasterizer, CoverageOfSimpleShapes) {
  // Expected values are covered columns times covered sub-scanlines, both in sixteenths. For the
  // quarter pixel case the shape covers 4 sub-scanlines; pixel 1 is covered from 1.25 on, which is
  // 12 × 4 = 48, and pixel 2 fully across, which is 16 × 4 = 64.
  const CoverageCase cases[] = {
      {"square on pixel boundaries", {Square(0, 0, 10, 10)}, false, 10, 10, [](int32_t, int32_t) { return 256; }},
      {"square on half pixels",
       {Square(0.5f, 0.5f, 2.5f, 2.5f)},
       false,
       4,
       4,
       [](int32_t x, int32_t y) {
         if (x > 2 || y > 2) return 0;
         // Counts the axes on which the pixel is only half covered. Both at a corner give 8 × 8 =
         // 64, one on a side gives 8 × 16 = 128, and the middle pixel (1, 1) has none.
         int32_t edges = (x != 1) + (y != 1);
         return edges == 2 ? 64 : edges == 1 ? 128 : 256;
       }},
      {"quarter pixels",
       {Square(1.25f, 0, 3, 0.25f)},
       false,
       4,
       2,
       [](int32_t x, int32_t y) { return y == 0 && x == 1 ? 48 : y == 0 && x == 2 ? 64 : 0; }},
      {"diagonal through pixel corners",
       {{{0, 0}, {4, 0}, {0, 4}}},
       false,
       5,
       5,
       [](int32_t x, int32_t y) { return x + y < 3 ? 256 : x + y == 3 ? 128 : 0; }},
      {"partly left of and above the bitmap",
       {Square(-3.5f, -2.25f, 4.5f, 5.75f)},
       false,
       8,
       8,
       [](int32_t x, int32_t y) {
         // The right side at 4.5 covers half of column 4, and the bottom at 5.75 covers 12
         // sub-scanlines of row 5, so pixel (4, 5) gets 8 × 12 = 96. The parts at negative
         // coordinates must still count as entered, or columns and rows from 0 on would stay
         // empty.
         int32_t cx = x < 4 ? 16 : x == 4 ? 8 : 0;
         int32_t cy = y < 5 ? 16 : y == 5 ? 12 : 0;
         return cx * cy;
       }},
      {"wider than the render",
       {Square(2, 1, 50, 2)},
       false,
       6,
       3,
       [](int32_t x, int32_t y) { return y == 1 && x >= 2 ? 256 : 0; }},
      {"drawn counter-clockwise", {ReversedSquare(1, 1, 3, 2)}, true, 4, 3,
       [](int32_t x, int32_t y) { return y == 1 && x >= 1 && x < 3 ? 256 : 0; }},
  };
  for (const CoverageCase& c : cases) {
    TCoverageGrid grid = RenderContours(c.contours, c.evenOdd, c.width, c.height);
    EXPECT_EQ(grid.Breach, "") << c.name;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) EXPECT_EQ(grid.At(x, y), c.expected(x, y)) << c.name << " " << x << "," << y;
  }
}

// Nonzero fills where the windings do not cancel, even-odd where their number is odd. Two squares
// drawn the same way wind twice where they overlap, which is filled under nonzero and empty under
// even-odd. An inner square drawn the other way sums to 0 and leaves a hole under nonzero too.
TEST(Rasterizer, FillRulesOnOverlappingAndSelfIntersectingContours) {
  auto inOverlap = [](int32_t x, int32_t y) { return x >= 2 && x < 4 && y >= 2 && y < 4; };
  auto inUnion = [](int32_t x, int32_t y) { return (x < 4 && y < 4) || (x >= 2 && x < 6 && y >= 2 && y < 6); };
  auto inHole = [](int32_t x, int32_t y) { return x >= 2 && x < 4 && y >= 2 && y < 4; };
  auto inOuter = [](int32_t x, int32_t y) { return x < 6 && y < 6; };
  struct Case {
    const char* name;
    TContours contours;
    bool evenOdd;
    // Some of the predicates capture the lambdas above, so this can't be a plain function pointer
    // as in CoverageCase.
    std::function<bool(int32_t, int32_t)> inside;
  } cases[] = {
      {"overlap, same direction, nonzero", {Square(0, 0, 4, 4), Square(2, 2, 6, 6)}, false, inUnion},
      {"overlap, same direction, even-odd",
       {Square(0, 0, 4, 4), Square(2, 2, 6, 6)},
       true,
       [&](int32_t x, int32_t y) { return inUnion(x, y) && !inOverlap(x, y); }},
      {"nested, opposite directions, nonzero",
       {Square(0, 0, 6, 6), ReversedSquare(2, 2, 4, 4)},
       false,
       [&](int32_t x, int32_t y) { return inOuter(x, y) && !inHole(x, y); }},
      {"nested, same direction, nonzero", {Square(0, 0, 6, 6), Square(2, 2, 4, 4)}, false, inOuter},
      {"nested, same direction, even-odd",
       {Square(0, 0, 6, 6), Square(2, 2, 4, 4)},
       true,
       [&](int32_t x, int32_t y) { return inOuter(x, y) && !inHole(x, y); }},
      {"one contour around twice, nonzero",
       {{{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0}, {6, 0}, {6, 6}, {0, 6}}},
       false,
       inOuter},
      {"one contour around twice, even-odd",
       {{{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0}, {6, 0}, {6, 6}, {0, 6}}},
       true,
       [](int32_t, int32_t) { return false; }},
  };
  for (const auto& c : cases) {
    // The render is 8 by 8 while the shapes end at 6, so the pixels to the right and below are
    // checked for stray coverage as well.
    TCoverageGrid grid = RenderContours(c.contours, c.evenOdd, 8, 8);
    EXPECT_EQ(grid.Breach, "") << c.name;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x)
        EXPECT_EQ(grid.At(x, y), c.inside(x, y) ? 256 : 0) << c.name << " " << x << "," << y;
  }
}

// A pentagram: its inner pentagon winds twice.
TContours Pentagram(double cx, double cy, double r) {
  TContour star;
  const double pi = std::acos(-1.0);
  for (int k = 0; k < 5; ++k) {
    // Each step turns by 144 degrees, so consecutive points skip one corner of the pentagon and
    // the sides cross. Y grows downwards, so the start at -90 degrees is the top point: (20, 2)
    // for centre 20, 20 and radius 18.
    double a = -pi / 2 + k * 4 * pi / 5;
    star.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a))});
  }
  return {star};
}

TEST(Rasterizer, PentagramUnderBothRules) {
  TContours star = Pentagram(20, 20, 18);
  for (bool evenOdd : {false, true}) {
    TCoverageGrid grid = RenderContours(star, evenOdd, 40, 40);
    EXPECT_EQ(grid.Breach, "");
    EXPECT_GT(ExpectDeepPixels(grid, star, evenOdd), 900);
    // This pixel lies in the inner pentagon, which winds twice: filled under nonzero, empty under
    // even-odd.
    EXPECT_EQ(grid.At(19, 19), evenOdd ? 0 : 256);
    EXPECT_EQ(grid.At(20, 8), 256);  // inside the top point under either rule
  }
}

// Every sub-scanline's crossing is rounded to the nearest sixteenth, which
// moves the covered area by at most 1/32 × 1/16 pixel per crossing; edges
// with ends on the sixteenth grid are otherwise sampled exactly at the
// middle of each sub-scanline. So the area of a polygon whose contours
// do not overlap is off by at most the sum of |dy| over its edges / 32.
double AreaTolerance(const TContours& contours) {
  double dy = 0;
  for (const TContour& c : contours)
    for (size_t i = 0; i < c.size(); ++i) dy += std::fabs(c[(i + 1) % c.size()].Y - c[i].Y);
  // An edge crosses 16 sub-scanlines per pixel of height, and each crossing may be off by 1/512
  // pixel, so 16/512 gives 1/32 per pixel of height.
  return dy / 32;
}

// The sign of each contour's area depends on its direction, and the absolute value is taken only
// of the total. The result is the covered area only if the contours do not overlap and are all
// drawn the same way round.
double ShoelaceArea(const TContours& contours) {
  double area = 0;
  for (const TContour& c : contours)
    for (size_t i = 0; i < c.size(); ++i) {
      TFloatPoint a = c[i], b = c[(i + 1) % c.size()];
      area += double(a.X) * b.Y - double(b.X) * a.Y;
    }
  return std::fabs(area) / 2;
}

TEST(Rasterizer, ManyCrossingEdgesKeepTheirOrderAndArea) {
  // Slanted strips that cross one another on most sub-scanlines, so the
  // active list is re-sorted with few edges out of order; in a fan all
  // strips cross in the middle, where the whole list turns round at once.
  struct Case {
    int strips;
    float lean;
    bool fan;
  } cases[] = {{2, 3, false}, {3, 10, false}, {12, 30, false}, {12, -30, false}, {12, 0, true}};
  for (const Case& c : cases) {
    TContours strips;
    for (int i = 0; i < c.strips; ++i) {
      float x = 8 + static_cast<float>(i) * 3.0625f;
      // In the fan, strip i starts at 8 + 3.0625 × i and ends at 8 + 3.0625 × (strips - 1 - i), so
      // the order at the bottom is the reverse of that at the top. Otherwise neighbours lean in
      // opposite directions. 3.0625 is 49 sixteenths, which keeps the fan's corners on the grid.
      float lean = c.fan ? static_cast<float>(c.strips - 1 - 2 * i) * 3.0625f : i % 2 ? c.lean : -c.lean;
      strips.push_back({{x, 1}, {x + 1.5f, 1}, {x + 1.5f + lean, 47}, {x + lean, 47}});
    }
    for (bool evenOdd : {false, true}) {
      TCoverageGrid grid = RenderContours(strips, evenOdd, 96, 48);
      EXPECT_EQ(grid.Breach, "");
      EXPECT_GT(ExpectDeepPixels(grid, strips, evenOdd), 1000) << c.strips;
    }
  }
  // Strips far enough apart not to overlap: the area is exact up to the
  // crossing rounding.
  TContours apart;
  // A strip reaches 2.75 + 6.3125 = 9.0625 to the right, less than the step of 14.5, so no two
  // overlap. The last ends at x 85.5625 and y 40.5, inside the 96 by 48 render, so no area is lost
  // by clipping.
  for (int i = 0; i < 6; ++i) {
    float x = 4 + static_cast<float>(i) * 14.5f;
    apart.push_back({{x, 0.25f}, {x + 2.75f, 0.25f}, {x + 2.75f + 6.3125f, 40.5f}, {x + 6.3125f, 40.5f}});
  }
  TCoverageGrid grid = RenderContours(apart, false, 96, 48);
  // The six strips have an area of 6 × 2.75 × 40.25 = 664.125 pixels. Their twelve slanted sides
  // are 40.25 high, which allows 483 / 32, about 15 pixels.
  EXPECT_NEAR(double(grid.Sum()) / kFullCoverage, ShoelaceArea(apart), AreaTolerance(apart));
}

TEST(Rasterizer, SpansAreMaximalRunsDeliveredTopToBottom) {
  TContours two = {Square(1, 0.5f, 3, 2.5f), Square(5, 1, 7.5f, 3)};
  TCoverageGrid grid = RenderContours(two, false, 8, 4);
  EXPECT_EQ(grid.Breach, "");
  std::vector<std::vector<std::pair<int32_t, int32_t>>> runs(4);
  // First and Last are both covered columns. Pushing in the order of Spans means the comparison
  // below also requires left to right order within a row.
  for (const TSpanRecord& s : grid.Spans) runs[static_cast<size_t>(s.Row)].push_back({s.First, s.Last});
  using Runs = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(runs[0], (Runs{{1, 2}}));
  // Columns 3 and 4 are uncovered and split the row into two runs. Column 7 is only half covered,
  // up to 7.5, but still belongs to its run.
  EXPECT_EQ(runs[1], (Runs{{1, 2}, {5, 7}}));
  EXPECT_EQ(runs[2], (Runs{{1, 2}, {5, 7}}));
  EXPECT_EQ(runs[3], (Runs{}));
  EXPECT_EQ(grid.At(7, 1), 128);
  EXPECT_EQ(grid.At(1, 2), 128);
}

// One rasterizer renders a wide, a narrow and again the wide shape. Coverage left over from an
// earlier render would add to the narrow sum or make the two wide results differ.
TEST(Rasterizer, RendersAgainWithTheSameArraysAndAClearRow) {
  auto rasterizer = Own(New<TRasterizer>());
  TContours wide = {Square(0.5f, 0.5f, 99.5f, 3.5f)};
  TCoverageGrid first = RenderContours(rasterizer.Get(), wide, false, 100, 4);
  TCoverageGrid narrow = RenderContours(rasterizer.Get(), {Square(0, 0, 3, 1)}, false, 10, 1);
  TCoverageGrid again = RenderContours(rasterizer.Get(), wide, false, 100, 4);
  EXPECT_EQ(first.Cells, again.Cells);
  EXPECT_EQ(narrow.Sum(), 3 * 256);
  EXPECT_EQ(first.Breach + narrow.Breach + again.Breach, "");
}

TEST(Rasterizer, ShapesOutsideTheRenderOrWithoutCoverageGiveNoSpans) {
  struct Case {
    const char* name;
    TContours contours;
  } cases[] = {
      {"right of the bitmap", {Square(10, 2, 14, 6)}},
      {"below the bitmap", {Square(2, 10, 6, 14)}},
      {"above the bitmap", {Square(2, -8, 6, -1)}},
      {"left of the bitmap", {Square(-20, 2, -1, 6)}},
      {"only horizontal edges", {{{1, 3}, {6, 3}, {2, 3}}}},
      {"a single point", {{{4, 4}}}},
  };
  for (const Case& c : cases) {
    TCoverageGrid grid = RenderContours(c.contours, false, 10, 10);
    EXPECT_TRUE(grid.Spans.empty()) << c.name;
  }
  auto outline = Own(New<TOutline>());
  AddContours(outline.Get(), {Square(0, 0, 4, 4)});
  auto rasterizer = Own(New<TRasterizer>());
  rasterizer->Render(outline.Get(), 8, 8);  // no callback: nothing happens
  rasterizer->Render(nullptr, 8, 8);
  // Of the square's three drawn lines the top and bottom are horizontal and dropped, which leaves
  // the right side. The left side would come from closing the outline, and Render returns before
  // that when it has no callback.
  EXPECT_EQ(outline->EdgeCount, 1);  // the closing edge is not made
  EXPECT_FALSE(outline->Closed);
}

TEST(Rasterizer, EmptyOrHugeRenderSizesStayInsideTheCoverageRow) {
  auto rasterizer = Own(New<TRasterizer>());
  // Each pair has at least one size that is zero or negative. The callback is set here, so the
  // missing spans are due to the size alone.
  for (auto size : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, -3}, std::pair{-3, 4}}) {
    TCoverageGrid none;
    auto outline = Own(New<TOutline>());
    AddContours(outline.Get(), {Square(0, 0, 4, 4)});
    outline->SpanCallback = &CollectSpan;
    outline->SpanData = &none;
    rasterizer->Render(outline.Get(), size.first, size.second);
    EXPECT_TRUE(none.Spans.empty()) << size.first << "x" << size.second;
  }
  // A contour far beyond both limits of a one-pixel render.
  TCoverageGrid grid =
      RenderContours({{{-1e30f, -1e30f}, {1e30f, -1e30f}, {1e30f, 1e30f}, {-1e30f, 1e30f}}}, false, 1, 1);
  EXPECT_EQ(grid.Breach, "");
  EXPECT_EQ(grid.At(0, 0), 256);
}

}  // namespace
}  // namespace cv
