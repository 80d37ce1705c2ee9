/*
 * Loads each contour preset by index and compares its name, points and 256-entry table with a list
 * kept here and with a table computed independently. The reference samples the same curve through
 * the points by another formula, so the two may differ by rounding; entries where that can happen
 * are marked and compared with a tolerance of one. Further tests check the shapes of some presets
 * directly, and that an index outside the list clears the name but leaves the table alone.
 */
#include "effects/ContourPresets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace cv::effects {
namespace {

struct Preset {
  const char* name;
  std::vector<TCurvePoint> points;
};

// The position in this array is the preset index, so the order matters. Neighbouring points of a
// preset have rising x values, which ReferenceTable relies on.
const Preset kPresets[] = {
    {"Linear", {{0, 0}, {255, 255}}},
    {"Cone", {{0, 0}, {128, 255}, {255, 0}}},
    {"Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}},
    {"Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}},
    {"Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}},
    {"Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}},
    {"Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}},
    {"Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}},
    {"Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}},
    {"Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}},
};

// Rounds first and clamps afterwards, so a curve that overshoots its points stays within a byte
// and within the table's index range.
int Clamped(double v) { return static_cast<int>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// A value within rounding noise of a half: either neighbour may come out.
bool NearHalf(double v) { return std::abs(v - std::floor(v) - 0.5) < 1e-6; }

struct Reference {
  std::array<uint8_t, 256> table{};
  // Entries written from a point that lay on a half, which the stepped
  // sums may round either way: these may be one off.
  std::array<bool, 256> loose{};
};

// The table of distinct-x points, with each Catmull-Rom segment evaluated
// in its usual form at t = s / 1000 instead of by forward differences.
Reference ReferenceTable(const std::vector<TCurvePoint>& points) {
  Reference r;
  for (int i = 0; i < 256; ++i) r.table[i] = static_cast<uint8_t>(i);
  const int n = static_cast<int>(points.size());
  // The result is p1 at t = 0 and p2 at t = 1, so segment k runs exactly from points[k] to
  // points[k + 1]; p0 and p3 only shape the slopes at its ends.
  auto spline = [](double p0, double p1, double p2, double p3, double t) {
    return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                  (3 * p1 - p0 - 3 * p2 + p3) * t * t * t);
  };
  for (int k = 0; k + 1 < n; ++k) {
    // The first and last segments lack an outer neighbour, so their own end point is used twice.
    // For Linear both neighbours are doubled and x equals y all along.
    const TCurvePoint& a = points[std::max(k - 1, 0)];
    const TCurvePoint& b = points[k];
    const TCurvePoint& c = points[k + 1];
    const TCurvePoint& d = points[std::min(k + 2, n - 1)];
    int lastX = -1, lastY = -1;
    for (int s = 0; s <= 1000; ++s) {
      const double t = s / 1000.0;
      const double fx = spline(a.X, b.X, c.X, d.X, t);
      const double fy = spline(a.Y, b.Y, c.Y, d.Y, t);
      const int x = Clamped(fx);
      const int y = Clamped(fy);
      // Later samples overwrite earlier ones with the same x, so on a steep stretch the last y
      // reached stays in the table.
      if (x != lastX || y != lastY) r.table[x] = static_cast<uint8_t>(y);
      // Both entries next to fx become loose, since either could receive the value. For Linear the
      // sample s = 500 lies at 127.5, 127.5 and marks entries 127 and 128.
      if (NearHalf(fx) || NearHalf(fy)) {
        r.loose[Clamped(std::floor(fx))] = true;
        r.loose[Clamped(std::ceil(fx))] = true;
      }
      lastX = x;
      lastY = y;
    }
  }
  auto exact = [&r](int x, int y) {
    r.table[x] = static_cast<uint8_t>(y);
    r.loose[x] = false;
  };
  // The flat ends and the points themselves are written after the curve, because they hold exactly
  // and must clear any loose mark left there. Cove - Deep starts at x = 1, so entry 0 becomes 63.
  for (int i = 0; i < points.front().X; ++i) exact(i, points.front().Y);
  for (int i = points.back().X; i < 256; ++i) exact(i, points.back().Y);
  for (const TCurvePoint& p : points) exact(p.X, p.Y);
  return r;
}

TEST(ContourPresets, EveryPresetLoadsItsNamePointsAndTable) {
  ASSERT_EQ(std::size(kPresets), static_cast<size_t>(kContourPresetCount));
  for (int32_t index = 0; index < kContourPresetCount; ++index) {
    const Preset& preset = kPresets[index];
    SCOPED_TRACE(preset.name);
    TCurvesData curve;
    LoadContourPreset(curve, index);
    EXPECT_EQ(curve.Index, index);
    EXPECT_EQ(curve.Name, preset.name);
    EXPECT_EQ(curve.FirstPoint, preset.points.front());
    EXPECT_EQ(curve.LastPoint, preset.points.back());
    // The middle excludes the first and last point, so it is empty for Linear.
    EXPECT_EQ(curve.MiddlePoints, std::vector<TCurvePoint>(preset.points.begin() + 1, preset.points.end() - 1));
    for (const TCurvePoint& p : preset.points) EXPECT_EQ(curve.Table[p.X], p.Y) << "entry " << p.X;
    const Reference expected = ReferenceTable(preset.points);
    for (int i = 0; i < 256; ++i) {
      if (expected.loose[i]) {
        EXPECT_NEAR(curve.Table[i], expected.table[i], 1) << "entry " << i;
      } else {
        EXPECT_EQ(curve.Table[i], expected.table[i]) << "entry " << i;
      }
    }
  }
}

TEST(ContourPresets, ShapesOfTheMainPresets) {
  TCurvesData linear;
  LoadContourPreset(linear, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(linear.Table[i], i);

  TCurvesData cone;
  LoadContourPreset(cone, 1);
  EXPECT_EQ(cone.Table[0], 0);
  EXPECT_EQ(cone.Table[128], 255);
  EXPECT_EQ(cone.Table[255], 0);
  // The cone rises up to its peak at 128 and falls after it; equal neighbours are allowed because
  // clamped or rounded values can repeat.
  for (int i = 1; i <= 128; ++i) EXPECT_GE(cone.Table[i], cone.Table[i - 1]) << "entry " << i;
  for (int i = 129; i < 256; ++i) EXPECT_LE(cone.Table[i], cone.Table[i - 1]) << "entry " << i;
  EXPECT_LT(cone.Table[64], cone.Table[100]);
  EXPECT_GT(cone.Table[150], cone.Table[200]);

  TCurvesData cove;
  LoadContourPreset(cove, 3);
  EXPECT_EQ(cove.Table[0], 63);
  for (int i = 192; i < 256; ++i) EXPECT_EQ(cove.Table[i], 255) << "entry " << i;
}

TEST(ContourPresets, OtherIndexesKeepTheTable) {
  for (int32_t index : {10, -1, 1000}) {
    SCOPED_TRACE(index);
    TCurvesData fresh;
    fresh.Name = "old";
    LoadContourPreset(fresh, index);
    EXPECT_EQ(fresh.Index, TCurvesData::kNoIndex);
    EXPECT_TRUE(fresh.Name.empty());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(fresh.Table[i], i);

    // A fresh curve is linear anyway, so a loaded cone is needed to tell a table that is kept from
    // one that is reset.
    TCurvesData cone;
    LoadContourPreset(cone, 1);
    const std::array<uint8_t, 256> coneTable = cone.Table;
    LoadContourPreset(cone, index);
    EXPECT_EQ(cone.Index, TCurvesData::kNoIndex);
    EXPECT_TRUE(cone.Name.empty());
    EXPECT_EQ(cone.Table, coneTable);
  }
}

}  // namespace
}  // namespace cv::effects
