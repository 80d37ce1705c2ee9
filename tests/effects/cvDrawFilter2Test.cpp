/*
 * Checks the mesh transition filters by drawing them onto recording grids and examining the
 * triangles that arrive, either vertex by vertex or painted into an 8-bit picture. Most tests make
 * a filter from a named or inline case, set the time, select a slide where that matters, and then
 * draw. A whole grid shows the plain geometry, while a cut grid shows that splitting into tiles
 * leaves the picture alone. The clock's arrow, the broom and the roller are also driven directly,
 * without a filter around them.
 */
#include "effects/cvDrawFilter2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"
#include "tests/effects/MeshTestTools.h"

namespace cv {
namespace {

using filtertest::Coverage;
using filtertest::CoverageOf;
using filtertest::Drawn3D;
using filtertest::RecordingController;
using meshtest::Case;
using meshtest::FilterOf;
using meshtest::kH;
using meshtest::kW;
using meshtest::Own;

constexpr double kPi = std::numbers::pi;
constexpr double kTimes[] = {0, 250, 500, 750, 1000};

// An unknown name throws, so a renamed case fails the test that asks for it instead of letting it
// run on another case.
const Case& Named(const std::string& name) {
  for (const Case& c : meshtest::MeshCases())
    if (name == c.name) return c;
  throw std::runtime_error(name);
}

TEST(MeshFilters, TheFactoryMakesEveryMeshTypeInsteadOfTheCrossFade) {
  for (const Case& c : meshtest::MeshCases()) {
    auto f = FilterOf(c);
    ASSERT_TRUE(f) << c.name;
    // A null from all five casts means that the factory fell back to some other filter, which a
    // mere test for a non-null result would miss.
    const bool made = dynamic_cast<TRollEffect2*>(f.Get()) || dynamic_cast<TClockEffect*>(f.Get()) ||
                      dynamic_cast<TBroomEffect*>(f.Get()) || dynamic_cast<TOverturnEffect*>(f.Get()) ||
                      dynamic_cast<TTwoSlidesEffect*>(f.Get());
    EXPECT_TRUE(made) << c.name;
  }
  EXPECT_EQ(FilterOf(Named("flip"))->Kind(), TDrawFilterKind::Overturn);
  EXPECT_EQ(FilterOf(Named("swap"))->Kind(), TDrawFilterKind::TwoSlides);
  EXPECT_TRUE(FilterOf(Named("swap"))->CopyEdges);
  EXPECT_TRUE(FilterOf(Named("roll_side"))->CopyEdges);
  EXPECT_TRUE(FilterOf(Named("roll_reversed_colour"))->Reverse);
  EXPECT_TRUE(FilterOf(Named("broom_corner_reversed"))->Reverse);
  EXPECT_FALSE(FilterOf(Named("clock_reverse"))->Reverse) << "the clock mirrors instead";
  // The constructors check their codes themselves, so these are refused without the factory taking
  // part.
  EXPECT_THROW(TRollEffect2(13, 1), EAssertionFailed);
  EXPECT_THROW(TRollEffect2(14, 9), EAssertionFailed);
  EXPECT_THROW(TBroomEffect(0, 0), EAssertionFailed);
}

// Parameters from a damaged show: nothing fails and nothing drawn is not
// finite.
TEST(MeshFilters, ParametersThatAreNotFiniteOrHugeDrawFinitely) {
  // 3e38 is still finite but close to the largest float, so merely doubling it overflows to
  // infinity. -1e9 is an ordinary finite number far outside a sensible range.
  for (float bad : {std::nanf(""), INFINITY, -INFINITY, 3e38f, -1e9f})
    for (const Case& base : meshtest::MeshCases()) {
      // A copy, so the shared case keeps its own values for the next bad number.
      Case c = base;
      for (float& v : c.floats) v = bad;
      // The case's own softness goes first, so the bad mesh parameters are tried by themselves
      // before both are bad together.
      for (float softness : {c.softness, bad}) {
        c.softness = softness;
        auto f = FilterOf(c);
        ASSERT_TRUE(f) << c.name;
        for (double time : {0.0, 400.0, 1000.0}) {
          auto grid = meshtest::CutGrid();
          f->SetTime(float(time));
          f->SelectSlide(1);
          EXPECT_NO_THROW(f->Draw(grid.Get())) << c.name << " " << bad;
          for (const Drawn3D& d : grid->drawn)
            for (int k = 0; k < 3; ++k) {
              ASSERT_TRUE(std::isfinite(d.points[k].X) && std::isfinite(d.points[k].Y) && std::isfinite(d.points[k].Z))
                  << c.name << " " << bad << " at " << time;
              ASSERT_TRUE(std::isfinite(d.source[k].Value)) << c.name << " " << bad;
            }
        }
      }
    }
}

// Each case's frames at progress 0, 0.25, 0.5, 0.75 and 1, one above the
// other, as the drawer composes them between the two slides.
TEST(MeshFilters, EveryTransitionMatchesItsGoldenAtFiveProgressPoints) {
  for (const Case& c : meshtest::MeshCases()) {
    auto f = FilterOf(c);
    // The height of five frames must match the number of entries in kTimes. The data starts empty
    // and grows by one frame per time, so adding a time without raising the 5 would leave more
    // data than the strip's size states.
    Coverage strip{kW, kH * 5, {}};
    for (double time : kTimes) {
      Coverage frame = meshtest::Scene(f.Get(), time, true);
      strip.data.insert(strip.data.end(), frame.data.begin(), frame.data.end());
      Coverage whole = meshtest::Scene(f.Get(), time, false);
      // The roll maps the corners of the cut pieces onto its cylinder, so
      // the cut moves the curled part by a fraction of a pixel.
      int differing = 0;
      // Rounding may move a pixel by up to 2 levels without being counted. On 64 by 48 pixels the
      // roll may then have 3072 / 25 = 122 differing pixels, the other types 4.
      for (size_t i = 0; i < frame.data.size(); ++i) differing += std::abs(frame.data[i] - whole.data[i]) > 2;
      const int allowed = c.type == kEffectCurling ? kW * kH / 25 : 4;
      EXPECT_LE(differing, allowed) << c.name << " at " << time << ": the grid cut moved the picture";
    }
    filtertest::CompareWithGolden(strip, std::string("mesh_") + c.name);
  }
}

// ---------------------------------------------------------------------------
// Clock wipe

Coverage ClockAt(TDrawFilter* f, double time, RecordingController* grid) {
  // The grid is only used during the call and the returned picture holds its own pixels, so
  // callers may pass a temporary grid that is gone at the end of the expression.
  f->SetTime(float(time));
  f->Draw(grid);
  return CoverageOf(grid, kW, kH);
}

// A count of 0 is a gap between neighbouring triangles and 2 is an overlap, and either would show
// as a line in a blended picture. The times 499.9 and 500.1 sit just beside the half turn, where
// the hand passes from one side to the other.
TEST(ClockWipe, EveryPixelIsCoveredExactlyOnceAtEveryAngle) {
  for (const char* name : {"clock", "clock_reverse"})
    for (double time : {1.0, 100.0, 250.0, 333.0, 499.9, 500.0, 500.1, 750.0, 900.0, 999.0, 1000.0})
      for (bool cut : {false, true}) {
        auto f = FilterOf(Named(name));
        auto grid = cut ? meshtest::CutGrid() : meshtest::WholeGrid();
        f->SetTime(float(time));
        f->Draw(grid.Get());
        const std::vector<int> counts = filtertest::CoverCounts(grid.Get(), kW, kH);
        int wrong = 0;
        // Every bad pixel is counted, but only the first three of a frame are reported, which
        // keeps a broken angle from flooding the log.
        for (size_t i = 0; i < counts.size(); ++i)
          if (counts[i] != 1 && wrong++ < 3)
            ADD_FAILURE() << name << " at " << time << (cut ? " cut" : "") << ": pixel " << i % kW << ","
                          << i / kW << " covered " << counts[i] << " times";
      }
  // Progress 0 needs its own check: with no triangles at all, the rule of one cover per pixel
  // cannot hold.
  auto f = FilterOf(Named("clock"));
  auto grid = meshtest::WholeGrid();
  f->SetTime(0);
  f->Draw(grid.Get());
  EXPECT_EQ(grid->AlphaCount(), 0u) << "at progress 0 nothing is drawn";
}

// The hand lying flat at a quarter and three quarters round sweeps whole
// quadrants; outside the soft bands the new slide shows exactly where the
// hand has passed.
TEST(ClockWipe, TheHandLyingFlatSweepsWholeQuadrants) {
  struct Want {
    double time;
    int topRight, bottomRight, bottomLeft, topLeft;
  } wants[] = {
      {250, 255, 0, 0, 0}, {500, 255, 255, 0, 0}, {750, 255, 255, 255, 0}, {1000, 255, 255, 255, 255}};
  for (const Want& w : wants) {
    auto f = FilterOf(Named("clock"));
    const double margin = f->EdgeWidth;
    Coverage m = ClockAt(f.Get(), w.time, meshtest::CutGrid().Get());
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // Distances are taken from the pixel's centre to the clock's centre at 32, 24, so column
        // 31 gives -0.5 and column 32 gives 0.5, and no pixel falls on the dividing line.
        const double dx = x + 0.5 - 32, dy = y + 0.5 - 24;
        // Pixels near the two centre lines may lie in a soft band and are skipped. At 500 the hand
        // stands upright, so the horizontal line has no band and its pixels are checked as well.
        if (std::fabs(dx) < margin || (std::fabs(dy) < margin && w.time != 500)) continue;
        // y grows downwards, so a negative dy means the upper half. At 250 only the top right
        // quadrant is 255, and the others follow clockwise.
        const int want = dy < 0 ? (dx > 0 ? w.topRight : w.topLeft) : (dx > 0 ? w.bottomRight : w.bottomLeft);
        EXPECT_EQ(m.At(x, y), want) << w.time << " pixel " << x << "," << y;
      }
    for (uint8_t v : m.data) ASSERT_TRUE(std::isfinite(float(v)));
  }
}

TEST(ClockWipe, ReversedIsTheMirrorImageAndAZeroEdgeIsHard) {
  for (double time : {130.0, 250.0, 500.0, 640.0, 750.0}) {
    Case c = Named("clock");
    auto forward = FilterOf(c);
    // The added flag 1 is the sole difference between the two filters, so whatever differs in the
    // pictures comes from the reversal.
    c.flags.push_back(1);
    auto mirrored = FilterOf(c);
    Coverage a = ClockAt(forward.Get(), time, meshtest::CutGrid().Get());
    Coverage b = ClockAt(mirrored.Get(), time, meshtest::CutGrid().Get());
    int differing = 0;
    // Column x is held against column kW - 1 - x, so 0 pairs with 63. A difference of one level is
    // accepted as rounding, and up to two pixels may exceed it.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) differing += std::abs(a.At(x, y) - b.At(kW - 1 - x, y)) > 1;
    EXPECT_LE(differing, 2) << time;
  }
  // A width of 0 is raised to the arrow's minimum.
  TArrow arrow(0, 48, 0, 64, 32, 24, 0);
  EXPECT_EQ(arrow.EdgeWidth, TArrow::kMinEdgeWidth);
  Case hard = Named("clock");
  hard.softness = 0;
  auto f = FilterOf(hard);
  Coverage m = ClockAt(f.Get(), 333, meshtest::WholeGrid().Get());
  // The raised edge must still be too narrow to leave a half covered pixel, so the picture holds
  // nothing but 0 and 255.
  for (uint8_t v : m.data) ASSERT_TRUE(v == 0 || v == 255) << int(v);
}

TEST(ClockWipe, TheEaseTableAndTheBandSides) {
  EXPECT_EQ(ArrowEase[0], 0);
  // 127 x 127 is 16129, and shifted right by 7 that gives 126. Entry 128 is then 255 - 126 = 129,
  // so the two halves meet in the middle and mirror each other.
  EXPECT_EQ(ArrowEase[127], (127 * 127) >> 7);
  EXPECT_EQ(ArrowEase[128], 255 - ((127 * 127) >> 7));
  EXPECT_EQ(ArrowEase[255], 255);
  EXPECT_EQ(BroomEase, ArrowEase);
  // Away from the centre, across the start band, the old slide's coverage
  // falls along the strips from the band's left side to its right.
  TArrow arrow(0, 48, 0, 64, 32, 24, 10);
  // Angle, Sin and Cos are set by hand here and must describe the same angle.
  arrow.Angle = 1;
  arrow.Sin = float(std::sin(1.0));
  arrow.Cos = float(std::cos(1.0));
  // The band is 10 wide around the centre column 32, so it runs from 27 to 37. One strip in from
  // the left leaves 255 x 0.9 = 229.5, rounded to table index 230.
  EXPECT_EQ(arrow.CoverageAt(27, 2), 255);
  EXPECT_EQ(arrow.CoverageAt(37, 2), 0);
  EXPECT_EQ(arrow.CoverageAt(28, 2), ArrowEase[230]) << "one strip in";
}

// ---------------------------------------------------------------------------
// Broom sweep

struct BroomRecord {
  // Collects what a broom draws. Add is static so that it fits the broom's plain callback, which
  // hands the record back as an untyped pointer, and it copies the three vertices.
  std::vector<filtertest::Triangle> tris;
  static void Add(void* data, const TEffVertex tri[3]) {
    static_cast<BroomRecord*>(data)->tris.push_back({{tri[0], tri[1], tri[2]}});
  }
};

// Paints the broom's fan at one angle over zero coverage. Afterwards Sink and SinkData still refer
// to the local record, so a caller that draws the broom itself must set both again first, as the
// pivot test does.
Coverage BroomCoverage(TBroom* broom, float angle) {
  BroomRecord record;
  broom->Sink = &BroomRecord::Add;
  broom->SinkData = &record;
  broom->Draw(angle);
  Coverage m{kW, kH, std::vector<uint8_t>(size_t(kW) * kH, 0)};
  for (const auto& t : record.tris) filtertest::Rasterise(m, t);
  return m;
}

TEST(BroomSweep, TheBottomBroomCrossesAngleZeroAfterAnotherBroomIsMade) {
  // The bottom broom has its pivot below the picture and sweeps through straight up, where the
  // angle jumps from 2 pi back to 0. Its range therefore has to run on past 2 pi, which is what
  // Wrap stands for here.
  auto bottom = Own(MakeBroom(3, 0, 48, 0, 64, 10, 4));
  ASSERT_TRUE(bottom->Wrap);
  auto other = Own(MakeBroom(1, 0, 48, 0, 64, 10, 4));
  EXPECT_FALSE(other->Wrap);
  EXPECT_TRUE(bottom->Wrap) << "making another broom leaves the bottom one's wrap alone";
  float start, end;
  bottom->GetAngles(start, end);
  EXPECT_LT(start, 2 * kPi);
  EXPECT_GT(end, 2 * kPi);
  for (float angle : {float(2 * kPi - 0.4), float(2 * kPi + 0.05), float(2 * kPi + 0.4)}) {
    Coverage m = BroomCoverage(bottom.Get(), angle);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // The angle is 0 straight up and grows clockwise. It is first brought into 0 to 2 pi, and
        // then values below pi are lifted by a full turn. The result runs from pi to 3 pi without
        // a jump at 2 pi: a pixel at 0.1 becomes 2 pi + 0.1 and can be compared with the broom's
        // angle directly.
        double t = std::atan2(x + 0.5 - bottom->PivotX, -(y + 0.5 - bottom->PivotY));
        if (t < 0) t += 2 * kPi;
        if (t < kPi) t += 2 * kPi;
        // Within 0.03 radians of the wedge's two sides the value depends on rasterising, so only
        // pixels clearly passed or clearly ahead are compared.
        if (t < angle - 0.03) {
          EXPECT_EQ(m.At(x, y), 0) << angle << " passed " << x << "," << y;
        }
        if (t > angle + bottom->Wedge + 0.03) {
          EXPECT_EQ(m.At(x, y), 255) << angle << " ahead " << x << "," << y;
        }
      }
  }
}

TEST(BroomSweep, EveryBroomStartsOldAndEndsNewAndItsPivotLiesWhereItsCodeSays) {
  struct Case {
    int32_t code;
    float pivotX, pivotY;
  } cases[] = {{1, 32, -8}, {2, 72, 24}, {3, 32, 56}, {4, -8, 24}, {5, 72, -8}, {6, 72, 56}, {7, -8, 56}, {8, -8, -8}};
  for (const Case& c : cases)
    for (float offset : {0.0f, 8.0f, 300.0f}) {
      auto broom = Own(MakeBroom(c.code, 0, 48, 0, 64, offset, 6));
      // The table's pivots hold for an offset of 8, for example 64 + 8 = 72 for code 2 at the
      // right side. The other offsets are tested by their pictures alone.
      if (offset == 8) {
        EXPECT_FLOAT_EQ(broom->PivotX, c.pivotX) << c.code;
        EXPECT_FLOAT_EQ(broom->PivotY, c.pivotY) << c.code;
      }
      float start, end;
      broom->GetAngles(start, end);
      // Inside the fan's triangles along the near and the far side the
      // value is interpolated from the edge's last steps, over a pixel or
      // two; everywhere else it is whole.
      double sum = 0;
      // The floor of 200 tolerates the softer pixels along the fan's sides, while the mean above
      // 254.5 keeps them few. The end position is held to the mirrored limits of 55 and 0.5.
      for (uint8_t v : BroomCoverage(broom.Get(), start).data) {
        ASSERT_GE(v, 200) << c.code << " at the start";
        sum += v;
      }
      EXPECT_GT(sum / (kW * kH), 254.5) << c.code << " " << offset;
      sum = 0;
      for (uint8_t v : BroomCoverage(broom.Get(), end).data) {
        ASSERT_LE(v, 55) << c.code << " " << offset << " at the end";
        sum += v;
      }
      EXPECT_LT(sum / (kW * kH), 0.5) << c.code << " " << offset;
      // A far pivot (offset 300) still has every corner inside its fan.
      auto grid = meshtest::WholeGrid();
      // The end position is drawn once more, now through a real tile, to count covers instead of
      // reading values. The sink is replaced before drawing, and the triangles must fall between
      // BeginTriangles and EndTriangles.
      TMultiTile* tile = grid->GetMultiTile();
      broom->Sink = [](void* data, const TEffVertex tri[3]) { static_cast<TMultiTile*>(data)->AddAlphaTriangle(tri); };
      broom->SinkData = tile;
      tile->BeginTriangles(true, false);
      broom->Draw(end);
      tile->EndTriangles();
      for (int n : filtertest::CoverCounts(grid.Get(), kW, kH)) ASSERT_EQ(n, 1) << c.code << " " << offset;
    }
  // An unknown code gives null here, whereas the filter's constructor throws.
  EXPECT_EQ(MakeBroom(9, 0, 48, 0, 64, 0, 6), nullptr);
}

// The extra flag 1 marks the reversed case, which must end up with code 3. Its frame at 1000 - 200
// = 800 has to equal the forward frame at 200 byte for byte, with no tolerance.
TEST(BroomSweep, AReversedCodeSweepsBackwards) {
  Case forward{"", 2, {9}, {}, {0.25f}, 0.2f};
  Case backward{"", 2, {1, 9}, {}, {0.25f}, 0.2f};
  auto f = FilterOf(forward), b = FilterOf(backward);
  auto* effect = dynamic_cast<TBroomEffect*>(b.Get());
  ASSERT_TRUE(effect);
  EXPECT_EQ(effect->Code, 3);
  for (double time : {200.0, 600.0}) {
    auto g1 = meshtest::CutGrid(), g2 = meshtest::CutGrid();
    f->SetTime(float(time));
    f->Draw(g1.Get());
    b->SetTime(float(meshtest::kDuration - time));
    b->Draw(g2.Get());
    EXPECT_EQ(CoverageOf(g1.Get(), kW, kH).data, CoverageOf(g2.Get(), kW, kH).data) << time;
  }
}

// ---------------------------------------------------------------------------
// Page roll

TRollEffect2* RollOf(const TRef<TDrawFilter>& f) { return dynamic_cast<TRollEffect2*>(f.Get()); }

// The picture of the filter's own triangles over nothing, with a texture
// that tells each texel's column.
Coverage Columns(RecordingController* grid) {
  // The texture value at column x is 3(x + 0.5) + 10.25, which rounds to 3x + 12, so the columns
  // run from 12 to 201. None is 0 or clipped at 255, so 0 means that nothing was drawn, and a
  // shift by one column changes the value by 3.
  Coverage m{kW, kH, std::vector<uint8_t>(size_t(kW) * kH, 0)};
  for (const Drawn3D& d : grid->drawn)
    filtertest::Paint(m, d, {kW / 2.0, kH / 2.0, double(kH)}, [](double u, double) { return 3 * u + 10.25; });
  return m;
}

TEST(PageRoll, TheRadiusIsRaisedToTwoAndSetsTheStripWidth) {
  // The fraction is of the width 64: 1/64 gives a radius of 1, which is raised to 2. In these rows
  // the strip step stays at 3 for small radii, is 5 at radius 50 and stops at 8.
  struct Case {
    float fraction;
    float radius;
    int32_t step;
  } cases[] = {{0, 2, 3}, {1.0f / 64, 2, 3}, {20.0f / 64, 20, 3}, {50.0f / 64, 50, 5}, {100.0f / 64, 100, 8},
               {150.0f / 64, 150, 8}};
  for (const Case& c : cases) {
    auto f = FilterOf({"", 9, {5}, {0, 0}, {c.fraction, 0}, 0});
    auto grid = meshtest::WholeGrid();
    f->SetTime(500);
    f->Draw(grid.Get());
    ASSERT_TRUE(RollOf(f)->Roller);
    EXPECT_EQ(RollOf(f)->Roller->Radius, c.radius) << c.fraction;
    EXPECT_EQ(RollOf(f)->Roller->StripStep, c.step) << c.fraction;
  }
}

TEST(PageRoll, FlatAtTheEndAndWoundOutOfSightAtTheStartInEveryDirection) {
  // Flags 2 to 9 are the eight directions, and each is tried with and without flag 11.
  for (int32_t flag = 2; flag <= 9; ++flag)
    for (bool volume : {false, true}) {
      Case c{"", 9, {flag}, {0, 0}, {0.1f, 0.2f}, 0};
      if (volume) c.flags.push_back(11);
      auto f = FilterOf(c);
      auto end = meshtest::CutGrid();
      f->SetTime(1000);
      f->Draw(end.Get());
      // At the end each vertex must lie on its own source position. The picture is checked too,
      // since correct vertices alone would not reveal a missing piece.
      for (const Drawn3D& d : end->drawn)
        for (int k = 0; k < 3; ++k) {
          ASSERT_TRUE(d.textured) << flag;
          ASSERT_NEAR(d.points[k].X, d.source[k].X, 1e-3) << flag << " lies flat";
          ASSERT_NEAR(d.points[k].Y, d.source[k].Y, 1e-3) << flag;
          ASSERT_EQ(d.points[k].Z, 0) << flag;
        }
      const Coverage m = Columns(end.Get());
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_EQ(m.At(x, y), std::lround(3 * (x + 0.5) + 10.25)) << flag;
      if (volume) continue;
      auto start = meshtest::CutGrid();
      f->SetTime(0);
      f->Draw(start.Get());
      for (uint8_t v : Columns(start.Get()).data) ASSERT_EQ(v, 0) << flag << ": the roll lies beyond the edge";
    }
}

TEST(PageRoll, BehindTheFoldTheSheetLiesFlatAndNothingReachesBeyondTheCylinder) {
  // Rolling right with radius 9: the fold at 40 of 64 at this time.
  auto f = FilterOf({"", 9, {6}, {0, 0}, {0.15f, 0}, 0});
  auto* roll = RollOf(f);
  auto grid = meshtest::CutGrid();
  // The fold travels from one radius before the left edge to the right edge, -9 to 64, which is 73
  // long. Reaching 40 takes 49 of those, so the time is 1000 x 49 / 73, about 671.
  const double time = 1000 * (40 - (-9.0)) / (64 - (-9.0));
  f->SetTime(float(time));
  f->Draw(grid.Get());
  const double fold = roll->Roller->Position, r = roll->Roller->Radius;
  EXPECT_NEAR(fold, 40, 1e-3);
  const Coverage m = Columns(grid.Get());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Only pixels wholly behind the fold count as flat. Those between the fold at 40 and the
      // cylinder's far side at 49 show the curl and are not compared.
      if (x + 1 < fold) {
        EXPECT_EQ(m.At(x, y), std::lround(3 * (x + 0.5) + 10.25)) << x << "," << y;
      }
      if (x > fold + r) {
        EXPECT_EQ(m.At(x, y), 0) << x << "," << y;
      }
    }
  // The turned-over part is drawn after the part that faces the viewer.
  bool back = false;
  grid->ForEachTile([&](filtertest::RecordingTile* t) {
    for (auto flags : t->begins) EXPECT_TRUE(flags.first && flags.second) << "the picture on both sides";
  });
  // Some triangle must have its first vertex beyond 44.5. Otherwise a sheet simply cut off at the
  // fold would pass the checks above.
  for (const Drawn3D& d : grid->drawn) back |= d.points[0].X > fold + 0.5 * r;
  EXPECT_TRUE(back);
}

TEST(PageRoll, WithColourTheTurnedOverPartIsTheShadedColour) {
  auto f = FilterOf(Named("roll_reversed_colour"));
  auto grid = meshtest::CutGrid();
  f->SetTime(500);
  f->Draw(grid.Get());
  int colored = 0;
  for (const Drawn3D& d : grid->drawn)
    if (!d.textured) {
      ++colored;
      // The shading may darken the colour from 160 down to 160 x 50 / 256 = 31, but never brighten
      // it, and alpha has to stay full.
      for (uint32_t c : d.colors) {
        EXPECT_EQ(c >> 24, 0xFFu);
        EXPECT_EQ((c >> 16) & 0xFF, (c >> 8) & 0xFF) << "grey stays grey";
        EXPECT_LE((c >> 8) & 0xFF, 0xA0u);
        EXPECT_GE((c >> 8) & 0xFF, 0xA0u * 50 / 256);
      }
    }
  EXPECT_GT(colored, 0);
  int plainBatches = 0;
  grid->ForEachTile([&](filtertest::RecordingTile* t) {
    for (auto flags : t->begins) plainBatches += !flags.first && !flags.second;
  });
  EXPECT_GT(plainBatches, 0) << "the colour side is drawn without the picture";
}

TEST(PageRoll, APipeWindsThreeQuartersRoundAndThenGoesStraight) {
  TRoller3 roller(0, 0, 64, 48, 1, false, 0);
  roller.Radius = 10;
  roller.MaxAngle = float(2 * kPi);
  roller.Position = 5;
  for (double beyond : {1.0, 20.0}) {
    // The sheet's length past the fold is wound at radius 10. Three quarters of a turn use up 10 x
    // 3 pi / 2, about 47.1, and bring X to 5 - 10 = -5. Any further length must leave X there.
    const float u = float(5 + 10 * 3 * kPi / 2 + beyond);
    const T3DPoint p = roller.Map({u, 7, 255});
    EXPECT_NEAR(p.X, 5 - 10, 1e-3) << "a tangent along the view after three quarters";
    EXPECT_EQ(p.Y, 7);
  }
  // After a quarter turn the sheet stands at the cylinder's far side, 5 + 10 = 15.
  const T3DPoint quarter = roller.Map({float(5 + 10 * kPi / 2), 7, 255});
  EXPECT_NEAR(quarter.X, 15, 1e-3);
  EXPECT_EQ(roller.Map({3, 7, 255}).X, 3) << "behind the fold nothing moves";
  EXPECT_THROW(TRoller3(0, 0, 1, 1, 9, false, 0), EAssertionFailed);
}

// The cut follows the clip rectangle of the frame it draws, also when the
// clip changes after the first frame.
TEST(PageRoll, AChangedClipRectangleRebuildsTheCut) {
  auto f = FilterOf(Named("roll_side"));
  auto grid = meshtest::CutGrid();
  f->SetTime(500);
  f->Draw(grid.Get());
  const TRect inner{16, 8, 48, 40};
  // The same filter goes on to a second grid with a smaller clip. If it kept the cut of the first
  // frame, vertices would fall outside the inner rectangle.
  auto later = meshtest::CutGrid(inner);
  f->SetTime(1000);
  f->Draw(later.Get());
  ASSERT_FALSE(later->drawn.empty());
  for (const Drawn3D& d : later->drawn)
    for (const TEffVertex& v : d.source) {
      ASSERT_GE(v.X, inner.Left);
      ASSERT_LE(v.X, inner.Right);
      ASSERT_GE(v.Y, inner.Top);
      ASSERT_LE(v.Y, inner.Bottom);
    }
  // The time is now 1000, where the sheet lies flat, so each pixel inside the clip must be painted
  // and each one outside must stay 0.
  const Coverage m = Columns(later.Get());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool inside = x >= inner.Left && x < inner.Right && y >= inner.Top && y < inner.Bottom;
      ASSERT_EQ(m.At(x, y) != 0, inside) << x << "," << y;
    }
  EXPECT_EQ(RollOf(f)->Columns, (std::vector<int32_t>{0, 1, 2}));
  // The inner clip still touched all three tile columns. This one, 20 by 17, reaches only the
  // first column and the first row, so the lists must shrink as well as grow.
  auto corner = meshtest::CutGrid({0, 0, 20, 17});
  f->Draw(corner.Get());
  EXPECT_EQ(RollOf(f)->Columns, std::vector<int32_t>{0});
  EXPECT_EQ(RollOf(f)->Rows, std::vector<int32_t>{0});
  // A clip wholly outside the picture leaves no tiles to draw, and that must pass quietly.
  auto none = meshtest::CutGrid({100, 100, 120, 120});
  EXPECT_NO_THROW(f->Draw(none.Get()));
  EXPECT_TRUE(none->drawn.empty());
}

// ---------------------------------------------------------------------------
// Flip

std::vector<Drawn3D> FlipAt(const Case& c, double time) {
  // Draws on an uncut grid, where each rectangle is two triangles: entries 0 and 1 are the
  // backdrop, 2 and 3 the slide. The list is returned as a copy because the grid ends with this
  // function.
  auto f = FilterOf(c);
  auto grid = meshtest::WholeGrid();
  f->SetTime(float(time));
  f->Draw(grid.Get());
  return grid->drawn;
}

TEST(Flip, EdgeOnAtHalfTurnAndTurningBothWays) {
  const std::vector<Drawn3D> half = FlipAt(Named("flip"), 500);
  ASSERT_EQ(half.size(), 4u) << "backdrop and slide";
  EXPECT_FALSE(half[0].textured);
  EXPECT_EQ(half[0].colors[0], kBackdropColor);
  for (int t = 2; t < 4; ++t)
    for (int k = 0; k < 3; ++k) {
      // Seen edge on, the slide has all its corners on the centre line at 32, and its shade has
      // dropped from 255 to 100.
      EXPECT_NEAR(half[size_t(t)].points[k].X, 32, 1e-3) << "zero width";
      EXPECT_EQ(half[size_t(t)].source[k].Value, 100);
    }
  EXPECT_EQ(FlipAt(Named("flip"), 0)[2].source[0].Value, 255);
  // Directions 2 and 1 at a quarter: the left side recedes for one, the
  // right side for the other; the nearer side stays in the screen plane.
  const std::vector<Drawn3D> a = FlipAt(Named("flip"), 250), b = FlipAt({"", 10, {2}, {}, {0.5f}, 0}, 250);
  const Drawn3D& sa = a[2];
  const Drawn3D& sb = b[2];
  // Vertex 0 is the top-left corner, vertex 1 the top-right.
  EXPECT_GT(sa.points[0].Z, 0);
  EXPECT_EQ(sa.points[1].Z, 0);
  EXPECT_EQ(sb.points[0].Z, 0);
  EXPECT_GT(sb.points[1].Z, 0);
  EXPECT_NEAR(sa.points[0].Z, sb.points[1].Z, 1e-3);
  // Spinning about the centre keeps the turn symmetric in depth.
  const std::vector<Drawn3D> spin = FlipAt({"", 10, {0, 4}, {}, {0.5f}, 0}, 250);
  // When turning about the centre, one side comes forward by as much as the other recedes, so the
  // depths have opposite signs. The next check rules out two zeros.
  EXPECT_NEAR(spin[2].points[0].Z, -spin[2].points[1].Z, 1e-3);
  EXPECT_NE(spin[2].points[0].Z, 0);
  // After the quarter turn the picture is not mirrored.
  const std::vector<Drawn3D> late = FlipAt(Named("flip"), 750);
  EXPECT_LT(late[2].points[0].X, late[2].points[1].X);
}

// ---------------------------------------------------------------------------
// Swap

std::vector<Drawn3D> SwapDraw(TDrawFilter* f, int32_t slide, RecordingController* grid) {
  // The grid is emptied first, so the result holds this one slide and can be compared with other
  // calls. The time has to be set by the caller.
  grid->drawn.clear();
  f->SelectSlide(slide);
  f->Draw(grid);
  return grid->drawn;
}

// Compares positions exactly, without a tolerance, and whether each triangle is textured. Shades
// and colours are not compared.
bool SameDrawn(const std::vector<Drawn3D>& a, const std::vector<Drawn3D>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    for (int k = 0; k < 3; ++k)
      if (a[i].points[k].X != b[i].points[k].X || a[i].points[k].Y != b[i].points[k].Y ||
          a[i].points[k].Z != b[i].points[k].Z || a[i].textured != b[i].textured)
        return false;
  return true;
}

TEST(Swap, TheDrawnSlideDecidesItsPlaceEvenWhenACallIsRepeated) {
  auto f = FilterOf(Named("swap"));
  auto grid = meshtest::WholeGrid();
  f->SetTime(0);
  const std::vector<Drawn3D> coming = SwapDraw(f.Get(), 1, grid.Get());
  const std::vector<Drawn3D> again = SwapDraw(f.Get(), 1, grid.Get());
  const std::vector<Drawn3D> going = SwapDraw(f.Get(), 0, grid.Get());
  const std::vector<Drawn3D> goingAgain = SwapDraw(f.Get(), 0, grid.Get());
  EXPECT_TRUE(SameDrawn(coming, again)) << "a repeated call draws the same slide the same way";
  EXPECT_TRUE(SameDrawn(going, goingAgain));
  // At two triangles per rectangle, the slide behind has backdrop 0 and 1, slide 2 and 3,
  // reflection 4 and 5. For the slide in front everything moves down by two, which is why the loop
  // below adds 2 for the coming slide only.
  ASSERT_EQ(coming.size(), 6u) << "backdrop, slide and reflection behind";
  ASSERT_EQ(going.size(), 4u) << "the slide in front has no backdrop";
  EXPECT_FALSE(coming[0].textured);
  // At progress 0 the outgoing slide lies flat in place and the coming one
  // at full depth behind it.
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(going[size_t(t)].points[k].X, going[size_t(t)].source[k].X);
      EXPECT_EQ(going[size_t(t)].points[k].Y, going[size_t(t)].source[k].Y);
      EXPECT_EQ(going[size_t(t)].points[k].Z, 0);
      EXPECT_GE(coming[size_t(t) + 2].points[k].Z, kH * 4 - 1e-3);
    }
  // From half time on the outgoing slide is behind and gets the backdrop.
  f->SetTime(600);
  // The counts trade places: past half time slide 0 is the one with six triangles and slide 1 has
  // four.
  EXPECT_EQ(SwapDraw(f.Get(), 0, grid.Get()).size(), 6u);
  EXPECT_EQ(SwapDraw(f.Get(), 1, grid.Get()).size(), 4u);
  // The reflection lies below the slide and fades from 128 at its foot.
  f->SetTime(0);
  const std::vector<Drawn3D> flat = SwapDraw(f.Get(), 0, grid.Get());
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(flat[2].points[k].Y, kH);
    // With a height of 48 the shade is 4Y - 64: 128 at the slide's foot, 0 at Y = 16, and held at
    // 0 above that.
    EXPECT_NEAR(flat[2].source[k].Value, std::max(0.0, 192.0 * flat[2].source[k].Y / kH - 64), 1e-3);
  }
}

TEST(Swap, VerticalSwapsHaveNoReflectionAndAnEmptyTopRectangleNoDivision) {
  auto f = FilterOf(Named("swap_vertical"));
  auto grid = meshtest::CutGrid();
  f->SetTime(300);
  EXPECT_EQ(SwapDraw(f.Get(), 0, grid.Get()).size(), 12u) << "two triangles in each of six tiles";
  // A rectangle ending at the screen's top edge: the reflection's shade
  // would divide by its bottom, 0.
  auto above = FilterOf(Named("swap"), {0, -48, 64, 0});
  // The grid is a single tile that matches the rectangle above the screen. Two triangles are the
  // slide alone, so no reflection is drawn when the bottom is 0.
  auto top = filtertest::Grid({0, 64}, {-48, 0}, {0, -48, 64, 0});
  top->accepts3D = true;
  above->SetTime(300);
  const std::vector<Drawn3D> drawn = SwapDraw(above.Get(), 0, top.Get());
  EXPECT_EQ(drawn.size(), 2u);
  for (const Drawn3D& d : drawn)
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::isfinite(d.source[k].Value));
      EXPECT_TRUE(std::isfinite(d.points[k].Z));
    }
}

// The values at t and 1 - t add up to 1: 0.25 gives 0.125 and 0.75 gives 0.875.
TEST(Swap, EaseInOutIsSymmetric) {
  EXPECT_EQ(EaseInOut(0), 0);
  EXPECT_EQ(EaseInOut(0.25), 0.125);
  EXPECT_EQ(EaseInOut(0.5), 0.5);
  EXPECT_EQ(EaseInOut(0.75), 0.875);
  EXPECT_EQ(EaseInOut(1), 1);
}

}  // namespace
}  // namespace cv
