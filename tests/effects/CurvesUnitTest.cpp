#include "effects/CurvesUnit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace cv::effects {
namespace {

void AppendWordBE(std::string& out, int32_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

// Count and points of the stored form; the count need not match the points.
std::string StoredPoints(int32_t count, const std::vector<TCurvePoint>& points) {
  std::string out;
  AppendWordBE(out, count);
  for (const TCurvePoint& p : points) {
    AppendWordBE(out, p.X);
    AppendWordBE(out, p.Y);
  }
  return out;
}

std::string StoredLength(int32_t length) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((static_cast<uint32_t>(length) >> shift) & 0xFF));
  return out;
}

TRef<TStream> StreamOf(const std::string& bytes) { return TRef<TStream>::Adopt(New<TStringStream>(bytes)); }

void ExpectLinear(const TCurvesData& curve) {
  EXPECT_EQ(curve.FirstPoint, (TCurvePoint{0, 0}));
  EXPECT_EQ(curve.LastPoint, (TCurvePoint{255, 255}));
  EXPECT_TRUE(curve.MiddlePoints.empty());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(curve.Table[i], i) << "entry " << i;
}

// A curve that is far from linear, to see what a read leaves of it.
void MakeCone(TCurvesData& curve) {
  TRef<TStream> s = StreamOf(StoredPoints(3, {{0, 0}, {128, 255}, {255, 0}}));
  ASSERT_TRUE(curve.ReadCurve(s.Get()));
  ASSERT_EQ(curve.Table[255], 0);
}

TEST(ContourCurve, StartsLinearWithIndexZero) {
  TCurvesData curve;
  EXPECT_EQ(curve.Index, 0);
  EXPECT_TRUE(curve.Name.empty());
  ExpectLinear(curve);
  MakeCone(curve);
  curve.Reset();
  ExpectLinear(curve);
}

TEST(ContourCurve, BadStoredCurvesResetToLinear) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"one point", StoredPoints(1, {{0, 0}, {255, 255}})},
      {"no point", StoredPoints(0, {{0, 0}, {255, 255}})},
      {"256 points", StoredPoints(256, {{0, 0}, {255, 255}})},
      {"first x beyond 255", StoredPoints(2, {{256, 0}, {255, 255}})},
      {"first y beyond 255", StoredPoints(2, {{0, 300}, {255, 255}})},
      {"last x beyond 255", StoredPoints(3, {{0, 0}, {100, 100}, {0xFFFF, 0}})},
      {"last y beyond 255", StoredPoints(2, {{0, 0}, {255, 256}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCurvesData curve;
    MakeCone(curve);
    TRef<TStream> s = StreamOf(c.bytes);
    EXPECT_FALSE(curve.ReadCurve(s.Get()));
    ExpectLinear(curve);
  }
}

TEST(ContourCurve, PointsBuildTheTable) {
  struct Case {
    const char* what;
    std::vector<TCurvePoint> points;
    std::vector<TCurvePoint> middle;  // as kept by the curve
    std::vector<TCurvePoint> entries;  // (input, output) pairs of the table
    int slope = 0;  // 1: Table[i] = i throughout; -1: Table[i] = 255 - i
  };
  const Case cases[] = {
      // Mirrored control points give the mirrored identity.
      {"falling line", {{0, 255}, {255, 0}}, {}, {}, -1},
      // A middle point at the x of the point before it takes no part.
      {"repeated x", {{0, 0}, {0, 200}, {255, 255}}, {{0, 200}}, {}, 1},
      // The last point is always drawn, even at the x of the one before.
      {"step up", {{0, 0}, {128, 100}, {128, 200}}, {{128, 100}},
       {{0, 0}, {128, 200}, {129, 200}, {255, 200}}},
      // Entries outside the first and last x take their ys.
      {"plateaus", {{10, 40}, {250, 90}}, {}, {{0, 40}, {9, 40}, {10, 40}, {250, 90}, {251, 90}, {255, 90}}},
      {"one x", {{128, 0}, {128, 255}}, {}, {{0, 0}, {127, 0}, {128, 255}, {255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCurvesData curve;
    TRef<TStream> s = StreamOf(StoredPoints(static_cast<int32_t>(c.points.size()), c.points));
    ASSERT_TRUE(curve.ReadCurve(s.Get()));
    EXPECT_EQ(curve.FirstPoint, c.points.front());
    EXPECT_EQ(curve.LastPoint, c.points.back());
    EXPECT_EQ(curve.MiddlePoints, c.middle);
    for (const TCurvePoint& e : c.entries) EXPECT_EQ(curve.Table[e.X], e.Y) << "entry " << e.X;
    if (c.slope != 0) {
      for (int i = 0; i < 256; ++i) ASSERT_EQ(curve.Table[i], c.slope > 0 ? i : 255 - i) << "entry " << i;
    }
  }
}

// Reading stops after an invalid middle point, which is kept: the next four
// bytes are then the last point. The kept point bends the curve but has no
// entry of its own, so nothing is written outside the table.
TEST(ContourCurve, AnInvalidMiddlePointEndsTheMiddle) {
  auto curve = std::make_unique<TCurvesData>();
  TRef<TStream> s = StreamOf(StoredPoints(5, {{0, 0}, {1000, 0xFFFF}, {255, 0}, {128, 128}, {200, 200}}));
  ASSERT_TRUE(curve->ReadCurve(s.Get()));
  EXPECT_EQ(curve->MiddlePoints, (std::vector<TCurvePoint>{{1000, 0xFFFF}}));
  EXPECT_EQ(curve->LastPoint, (TCurvePoint{255, 0}));
  EXPECT_EQ(s->GetPosition(), 2 + 3 * 4);
  EXPECT_EQ(curve->Table[0], 0);
  EXPECT_EQ(curve->Table[255], 0);
  // Between them the curve overshoots to the pulled point and is clamped.
  EXPECT_EQ(curve->Table[254], 255);
}

TEST(ContourCurve, AShortStreamRaises) {
  TCurvesData curve;
  TRef<TStream> s = StreamOf(StoredPoints(3, {{0, 0}, {128, 255}}));
  EXPECT_THROW(curve.ReadCurve(s.Get()), EStreamReadError);
  TRef<TStream> empty = StreamOf("");
  EXPECT_THROW(curve.ReadCurveName(empty.Get()), EStreamReadError);
}

TEST(ContourCurve, ReadsTheNameThenThePoints) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    std::string name;
  };
  const std::string points = StoredPoints(2, {{0, 255}, {255, 0}});
  const Case cases[] = {
      {"a name", StoredLength(4) + "Cone" + points, true, "Cone"},
      {"no name", StoredLength(0) + points, true, ""},
      // A length that is no length: the name is empty and the points follow
      // the length directly.
      {"negative length", StoredLength(-1) + points, false, ""},
      {"too long", StoredLength(1000000) + points, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCurvesData curve;
    curve.Name = "old";
    TRef<TStream> s = StreamOf(c.bytes);
    EXPECT_EQ(curve.ReadCurveName(s.Get()), c.ok);
    EXPECT_EQ(curve.Name, c.name);
    ASSERT_TRUE(curve.ReadCurve(s.Get()));
    EXPECT_EQ(curve.Table[0], 255);
    EXPECT_EQ(curve.Table[255], 0);
  }
  // The longest valid length, with a stream that ends inside the name.
  TCurvesData curve;
  TRef<TStream> s = StreamOf(StoredLength(999999) + "abc");
  EXPECT_TRUE(curve.ReadCurveName(s.Get()));
  EXPECT_EQ(curve.Name, "abc");
}

}  // namespace
}  // namespace cv::effects
