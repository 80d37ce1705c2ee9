/*
 * Builds transition filters from effect descriptions and checks what they draw, pixel by pixel, on
 * a 64 x 48 rectangle. FilterOf turns a type, one flag and the parameters into a filter, Draw
 * gives it a time and has it record triangles on a grid of tiles, and the recorded triangles
 * become a Coverage of 0 to 255 for each pixel. That coverage is held against golden pictures,
 * against the geometry worked out from the filter's own fields, and against extreme input. The
 * filter keeps its time between calls, so the time has to be set before each drawing.
 */
#include "effects/cvDrawFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/cvOrvTypes2.h"
#include "tests/effects/FilterTestTools.h"

namespace cv {
namespace {

using filtertest::Coverage;
using filtertest::CoverageOf;
using filtertest::Grid;
using filtertest::RecordingController;

constexpr TRect kRect{0, 0, 64, 48};
constexpr double kDuration = 1000;

// Takes over the raw pointer from New or a factory, so that the object is released when the test's
// scope ends.
template <class T>
TRef<T> Own(T* object) {
  return TRef<T>::Adopt(object);
}

// One row describes an effect and a moment. The type and the single set flag choose the filter,
// and time is on the scale of kDuration, so 400 means 40 % of the way.
struct EffectCase {
  const char* name;
  int32_t type;
  int32_t flag;
  std::vector<int32_t> ints;
  float softness;
  double time;
};

// A negative flag leaves all twelve flags clear. The softness is a fraction of the rectangle's
// width: 0.2 on 64 pixels gives an edge of 12.8. DrawRect is set here as well, after the null
// check.
TRef<TDrawFilter> FilterOf(int32_t type, int32_t flag, std::vector<int32_t> ints, float softness,
                           TRect rect = kRect) {
  auto effect = Own(New<TOrvEffect>(type));
  effect->Flags.assign(12, 0);
  if (flag >= 0) effect->Flags[size_t(flag)] = 1;
  effect->IntParams = std::move(ints);
  auto f = Own(CreateTransitionFilter(rect, effect.Get(), kDuration, softness, nullptr));
  if (f) f->DrawRect = rect;
  return f;
}

// A 3 x 2 grid of uneven cells over the rectangle, so that every shape is
// cut by the multi tile.
TRef<RecordingController> CutGrid(TRect clip = kRect) { return Grid({0, 20, 41, 64}, {0, 17, 48}, clip); }

// The coverage spans kRect whatever rectangle the filter was made for. One filter may be drawn
// repeatedly at different times, as each call sets the time anew.
Coverage Draw(TDrawFilter* f, double time, RecordingController* c) {
  f->SetTime(float(time));
  f->Draw(c);
  return CoverageOf(c, kRect.Right, kRect.Bottom);
}

// The temporary grid lives until the end of the full expression, so its raw pointer stays valid
// for the whole inner call.
Coverage Draw(TDrawFilter* f, double time) { return Draw(f, time, CutGrid().Get()); }

// The name also picks the golden picture, so renaming a row needs a renamed golden. For type 3 the
// ints are the centre in percent: {50, 50} is the point (32, 24), and {150, 50} is (96, 24), to
// the right of the rectangle. For type 6 they are columns, rows, appearance and seed.
const EffectCase kGoldenCases[] = {
    {"circle", 3, 2, {50, 50}, 0.25f, 400},
    {"circle_outside", 3, 2, {150, 50}, 0.1f, 300},
    {"rhomb", 3, 3, {50, 50}, 0.2f, 500},
    {"square", 3, 4, {30, 60}, 0.2f, 500},
    {"gate_hlines", 4, 4, {}, 0.2f, 300},
    {"gate_vlines_closing", 4, 1, {}, 0.2f, 300},
    {"gate_diagonal", 4, 2, {}, 0.2f, 400},
    {"page_diagonal_corner", 5, 7, {}, 0.2f, 400},
    {"page_diagonal_opposite", 5, 0, {}, 0.2f, 400},
    {"page_vlines", 5, 1, {}, 0.2f, 500},
    {"mosaic", 6, 0, {4, 3, 50, 7}, 0, 500},
    {"dissolve", 1, 0, {}, 0, 333},
    {"slide", 8, 2, {}, 0, 250},
    {"push", 7, 0, {}, 0, 250},
};

TEST(FilterCoverage, EveryFilterMatchesItsGoldenAndTheCutChangesNothing) {
  for (const EffectCase& c : kGoldenCases) {
    auto f = FilterOf(c.type, c.flag, c.ints, c.softness);
    ASSERT_TRUE(f) << c.name;
    Coverage cut = Draw(f.Get(), c.time);
    filtertest::CompareWithGolden(cut, std::string("filter_") + c.name);
    // The same filter is drawn again on a single tile. With no inner grid lines nothing is cut
    // there, so a difference comes from the cutting.
    Coverage whole = Draw(f.Get(), c.time, Grid({0, 64}, {0, 48}, kRect).Get());
    int differing = 0;
    // A difference of one level passes as rounding. Two pixels in the picture may differ by more.
    for (size_t i = 0; i < cut.data.size(); ++i) differing += std::abs(cut.data[i] - whole.data[i]) > 1;
    EXPECT_LE(differing, 2) << c.name << ": the grid cut moved the coverage";
  }
}

TEST(FilterCoverage, TheCircleAndTheStripsFollowTheirRadiusAndEdges) {
  for (double time : {200.0, 500.0, 800.0}) {
    auto f = FilterOf(3, 2, {50, 50}, 0.2f);
    auto* circle = dynamic_cast<TCircleFilter*>(f.Get());
    ASSERT_TRUE(circle);
    EXPECT_EQ(circle->SegmentCount, 128);
    Coverage m = Draw(f.Get(), time);
    // b is the outer radius, where coverage ends, and a the inner one, from which the shape is
    // whole. Both move out with the progress, so at time 500 b is half of Reach.
    const float b = float(circle->Reach * time / kDuration), a = b - circle->EdgeWidth;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const double d = std::hypot(x + 0.5 - 32, y + 0.5 - 24);
        // The margins skip the pixels next to either radius, where a polygon of 128 segments and
        // the sampling can stray from the true circle. Pixels on the soft edge itself are not
        // checked here.
        if (d < a - 1) EXPECT_EQ(m.At(x, y), 255) << time << " " << x << "," << y;
        if (d > b + 0.5) EXPECT_EQ(m.At(x, y), 0) << time << " " << x << "," << y;
      }
    auto strips = FilterOf(4, 4, {}, 0.2f);
    Coverage s = Draw(strips.Get(), time);
    auto* h = static_cast<TCommonFilter*>(strips.Get());
    const float sb = float(h->Reach * time / kDuration), sa = sb - h->EdgeWidth;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        // The strip opens from the vertical line x = 32 to both sides, so only the horizontal
        // distance counts and all rows have to agree.
        const double d = std::fabs(x + 0.5 - 32);
        if (d < sa) EXPECT_EQ(s.At(x, y), 255) << x;
        if (d > sb) EXPECT_EQ(s.At(x, y), 0) << x;
        if (x > 0 && x < 32) EXPECT_LE(s.At(x - 1, y), s.At(x, y)) << "the edge eases outward";
      }
  }
}

TEST(FilterCoverage, ACircleCentredOutsideGrowsFromTheNearestPoint) {
  auto f = FilterOf(3, 2, {150, 50}, 0.1f);
  auto* circle = dynamic_cast<TCircleFilter*>(f.Get());
  ASSERT_TRUE(circle);
  EXPECT_EQ(circle->SegmentCount, 256);
  // The centre lies at x = 96 and the rectangle ends at x = 64, hence 32.
  EXPECT_FLOAT_EQ(circle->NearDistance, 32);
  Coverage m = Draw(f.Get(), 150);
  // The radius starts at NearDistance instead of 0, so no time is lost before the circle touches
  // the rectangle. At time 150 it has grown by 15 % of Reach.
  const double reach = 32 + circle->Reach * 0.15;
  EXPECT_EQ(m.At(63, 24), 255) << "the nearest point shows first";
  EXPECT_EQ(m.At(32, 24), 0) << "not the centre";
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if (std::hypot(x + 0.5 - 96, y + 0.5 - 24) > reach + 0.5) EXPECT_EQ(m.At(x, y), 0) << x << "," << y;
}

TEST(FilterCoverage, AnEdgeOfAThousandthIsHardAndTheEndsAreWholeOrNothing) {
  for (const EffectCase& c : kGoldenCases) {
    // Types 3 to 5 are the rows with a nonzero softness; the others have no edge to harden.
    if (c.type < 3 || c.type > 5) continue;
    auto f = FilterOf(c.type, c.flag, c.ints, 0.001f / 64);
    // Dividing by the width of 64 cancels the factory's multiplication, which leaves an edge of a
    // thousandth of a pixel.
    ASSERT_NEAR(f->EdgeWidth, 0.001f / 64 * 64, 1e-6) << c.name;
    // A time off the golden ones, so that no pixel centre lies inside the
    // thousandth of a pixel that the edge still spans.
    Coverage m = Draw(f.Get(), c.time + 7);
    for (uint8_t v : m.data) ASSERT_TRUE(v == 0 || v == 255) << c.name << " " << int(v);
    const bool reverse = f->Reverse;
    // A reversed filter runs the other way: it is whole at time 0 and empty at kDuration.
    Coverage start = Draw(f.Get(), 0), end = Draw(f.Get(), kDuration);
    for (size_t i = 0; i < start.data.size(); ++i) {
      ASSERT_EQ(start.data[i], reverse ? 255 : 0) << c.name << " at the start, pixel " << i;
      ASSERT_EQ(end.data[i], reverse ? 0 : 255) << c.name << " at the end, pixel " << i;
    }
  }
}

TEST(FilterCoverage, AnEmptyRectangleDrawsNothingInsteadOfDividingByZero) {
  // The three cases are no width, no height, and neither. The grid keeps its full clip, so an
  // alpha count of zero is due to the filter's rectangle and not to clipping.
  for (TRect empty : {TRect{5, 5, 5, 40}, TRect{5, 5, 40, 5}, TRect{0, 0, 0, 0}})
    for (const EffectCase& c : kGoldenCases) {
      if (c.type < 3 || c.type > 5) continue;
      auto f = FilterOf(c.type, c.flag, c.ints, 0.2f, empty);
      auto grid = CutGrid();
      f->SetTime(500);
      EXPECT_NO_THROW(f->Draw(grid.Get())) << c.name;
      EXPECT_EQ(grid->AlphaCount(), 0u) << c.name;
    }
}

TEST(FilterCoverage, ASoftnessThatIsNotFiniteOrHugeDrawsWithoutFailing) {
  // Multiplied by the width of 64, 1e30 is still a finite float, while 3e38 passes the float range
  // and becomes infinite. Both paths are covered, besides the values that are not finite from the
  // start.
  for (float softness : {std::nanf(""), INFINITY, -INFINITY, 1e30f, 3e38f})
    for (const EffectCase& c : kGoldenCases) {
      if (c.type < 3 || c.type > 5) continue;
      auto f = FilterOf(c.type, c.flag, c.ints, softness);
      auto grid = CutGrid();
      f->SetTime(float(c.time));
      EXPECT_NO_THROW(f->Draw(grid.Get())) << c.name << " " << softness;
    }
}

TEST(Mosaic, LevelAndThresholdsDecideWhichCellsShow) {
  auto f = FilterOf(6, 0, {4, 3, 150, 99}, 0);
  auto* mosaic = dynamic_cast<TRandomFilter*>(f.Get());
  ASSERT_TRUE(mosaic);
  // An appearance of 150 is stored as 1000, as for any value from 100 up.
  EXPECT_EQ(mosaic->Appearance, 1000);
  auto again = FilterOf(6, 0, {4, 3, 150, 99}, 0);
  EXPECT_EQ(static_cast<TRandomFilter*>(again.Get())->Thresholds, mosaic->Thresholds) << "one seed, one order";
  for (const auto& column : mosaic->Thresholds)
    for (int32_t t : column) {
      EXPECT_GE(t, 0);
      EXPECT_LT(t, 100000);
    }
  auto grid = CutGrid();
  // The level starts at -256 and no threshold is below 0, so the difference is at least 256 and
  // even the lowest cell is still empty.
  f->SetTime(0);
  f->Draw(grid.Get());
  EXPECT_EQ(grid->AlphaCount(), 0u) << "at level -256 no cell shows";
  for (double time : {250.0, 600.0}) {
    Coverage m = Draw(f.Get(), time);
    // The level climbs from -256 to 100000 over the duration. At time 250 it is 100256 x 0.25 -
    // 256 = 24808.
    const int32_t level = int32_t((100000.0 + 256) * time / kDuration - 256);
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 4; ++column) {
        const int32_t d = mosaic->Thresholds[size_t(column)][size_t(row)] - level;
        // A cell fades in while the level covers the last 254 steps up to its threshold: a
        // difference of 254 gives 1, 54 gives 201, and 0 or less gives 255.
        const int want = d > 254 ? 0 : d < 0 ? 255 : 255 - d;
        // Four columns and three rows make cells of 16 x 16 pixels, sampled near the middle, away
        // from their borders.
        EXPECT_EQ(m.At(column * 16 + 8, row * 16 + 8), want) << time << " cell " << column << "," << row;
      }
  }
}

TEST(Mosaic, TheGridFromTheShowIsKeptInsideItsBounds) {
  struct Case {
    // Counts are held between 1 and 256, so neither an empty grid nor a huge allocation can come
    // from the input.
    int32_t columns, rows, wantColumns, wantRows;
  } cases[] = {{0, 0, 1, 1}, {-5, 3, 1, 3}, {100000, 2000000000, 256, 256}, {7, 256, 7, 256}};
  for (const Case& c : cases) {
    auto f = FilterOf(6, 0, {c.columns, c.rows, 10, 1}, 0);
    auto* mosaic = static_cast<TRandomFilter*>(f.Get());
    EXPECT_EQ(mosaic->Columns, c.wantColumns);
    EXPECT_EQ(mosaic->Rows, c.wantRows);
    ASSERT_EQ(mosaic->Thresholds.size(), size_t(c.wantColumns));
    EXPECT_EQ(mosaic->Thresholds[0].size(), size_t(c.wantRows));
    // At the end the level is above every threshold, so all pixels are whole even with more cells
    // than pixels.
    Coverage m = Draw(f.Get(), kDuration);
    for (uint8_t v : m.data) ASSERT_EQ(v, 255);
  }
  auto negative = FilterOf(6, 0, {2, 2, -40, 1}, 0);
  EXPECT_EQ(static_cast<TRandomFilter*>(negative.Get())->Appearance, 0) << "a negative appearance fades all";
}

TEST(CrossFade, UnknownTypesFadeWithTheAlphaOfTheProgress) {
  // Type 1 is the cross-fade itself; the other three lie outside the known range and fall back to
  // it.
  for (int32_t type : {0, 13, -1, 1}) EXPECT_TRUE(dynamic_cast<TAlphaFilter*>(FilterOf(type, -1, {}, 0).Get())) << type;
  auto f = FilterOf(1, 0, {}, 0);
  struct Case {
    double time;
    // The progress is clamped at both ends: 333 gives 84.915, 1500 stays at 255 and -20 at 0.
    float alpha;
  } cases[] = {{0, 0}, {333, 255 * 0.333f}, {1000, 255}, {1500, 255}, {-20, 0}};
  for (const Case& c : cases) {
    auto grid = Grid({0, 64}, {0, 48}, kRect);
    f->SetTime(float(c.time));
    f->Draw(grid.Get());
    // The rectangle is drawn as two triangles whose vertices all carry the same alpha.
    ASSERT_EQ(grid->Recorded(0, 0)->alpha.size(), 2u);
    for (const auto& t : grid->Recorded(0, 0)->alpha)
      for (const TEffVertex& v : t.v) EXPECT_NEAR(v.Value, c.alpha, 1e-3) << c.time;
  }
}

TEST(SlideAndPush, MoveThePictureByTheProgressOnlyInsideTheClip) {
  auto f = FilterOf(8, 2, {}, 0);
  auto* slide = dynamic_cast<TSlideFilter*>(f.Get());
  ASSERT_TRUE(slide);
  EXPECT_EQ(slide->Direction, 1);
  EXPECT_TRUE(slide->CopyEdges);
  for (double time : {0.0, 1000.0}) {
    auto grid = Grid({0, 64}, {0, 48}, kRect);
    f->SetTime(float(time));
    f->Draw(grid.Get());
    ASSERT_EQ(grid->Recorded(0, 0)->mapped.size(), 2u);
    const TEffVertex& v = grid->Recorded(0, 0)->mapped[0].v[0];
    EXPECT_EQ(v.X, time == 0 ? -64 : 0) << "one clip width to the left, then in place";
    EXPECT_EQ(v.Y, 0);
    EXPECT_EQ(v.Value, 255);
  }
  // This clip is exactly the first tile of the cut grid, so a batch in any other tile would be
  // wasted work.
  auto grid = CutGrid({0, 0, 20, 17});
  f->SetTime(500);
  f->Draw(grid.Get());
  EXPECT_EQ(grid->Recorded(0, 0)->batches, 1);
  int others = 0;
  grid->ForEachTile([&](filtertest::RecordingTile* t) { others += t != grid->Recorded(0, 0) ? t->batches : 0; });
  EXPECT_EQ(others, 0) << "tiles outside the clip get no batch";

  auto p = FilterOf(7, 3, {}, 0);
  auto* push = dynamic_cast<TPushFilter*>(p.Get());
  ASSERT_TRUE(push);
  EXPECT_EQ(push->Kind(), TDrawFilterKind::Push);
  push->SetTime(300);
  // Turning round swaps directions 1 and 2, or 3 and 4, and mirrors the time within the duration:
  // 1000 - 300 = 700. Doing it twice must restore both.
  for (auto [from, to] : {std::pair{1, 2}, {2, 1}, {3, 4}, {4, 3}}) {
    push->Direction = from;
    push->TurnRound();
    EXPECT_EQ(push->Direction, to);
    EXPECT_EQ(push->Time, 700);
    push->TurnRound();
    EXPECT_EQ(push->Direction, from);
    EXPECT_EQ(push->Time, 300);
  }
}

TEST(SoftEdge, TheEaseTableRunsFromNothingToWhole) {
  EXPECT_EQ(EdgeX[0], 0);
  EXPECT_FLOAT_EQ(EdgeX[14], 14 * 18.214285f);
  EXPECT_EQ(EaseByte(0), 0);
  EXPECT_EQ(EaseByte(255), 255);
  EXPECT_FLOAT_EQ(EaseByte(64), 32);
  // The steps must rise strictly, since two equal neighbours would show as a flat band in the
  // edge.
  for (int i = 1; i < kEdgeSteps; ++i) EXPECT_GT(EdgeAlpha[size_t(i)], EdgeAlpha[size_t(i) - 1]);
}

}  // namespace
}  // namespace cv
