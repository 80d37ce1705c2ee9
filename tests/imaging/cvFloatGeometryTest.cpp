/*
 * Fixes the edge behaviour of the float geometry helpers: rectangles, scalar limits, guarded
 * division, 16.16 fixed point, vectors and bases. Exact comparison is used where the result is
 * representable, and a tolerance where a determinant or a root brings rounding. The basis tests
 * run a round trip, taking local coordinates through ToWorld and back through ToLocal, which needs
 * a successful Init first.
 */
#include "imaging/cvFloatGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cv {
namespace {

TEST(FloatGeometry, Rectangles) {
  TFloatRect r;
  // Rectangles that only share the edge x = 10 do not intersect, and the output is still written,
  // as the empty rectangle.
  EXPECT_FALSE(IntersectRectF(r, RectF(0, 0, 10, 10), RectF(10, 0, 20, 10)));
  EXPECT_TRUE(SameRectF(r, EmptyRectF));
  EXPECT_TRUE(IsEmptyRectF(EmptyRectF));
  EXPECT_TRUE(IntersectRectF(r, RectF(0, 0, 10, 10), RectF(5, -5, 20, 8)));
  EXPECT_TRUE(SameRectF(r, RectF(5, 0, 10, 8)));
  EXPECT_TRUE(IsEmptyRectF(RectF(5, 5, 5, 10)));
  EXPECT_EQ(RectFWidth(RectF(5, 5, 5, 10)), 0);
  EXPECT_EQ(RectFHeight(RectFOfSize(1, 2, 3, 4)), 4);
  TFloatRect moved = RectF(1, 2, 3, 4);
  EXPECT_TRUE(OffsetRectF(moved, 0.5, -1));
  EXPECT_TRUE(SameRectF(moved, RectF(1.5f, 1, 3.5f, 3)));
  // Adding the two edges as 32-bit integers would overflow here, so the centre must be computed in
  // a wider or floating type.
  TFloatPoint c = RectCenterF(Rect(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX));
  EXPECT_EQ(c.X, static_cast<float>(INT32_MAX));
  EXPECT_TRUE(SameRectF(SizeToRectF(Size(3, 4)), RectF(0, 0, 3, 4)));
}

TEST(FloatGeometry, ScalarsAndDivisions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(MinSingle(1, 2), 1);
  // The second argument is returned when the comparison fails, and a comparison with NaN does
  // fail. Swapping the operands would therefore change the result.
  EXPECT_TRUE(std::isnan(MinSingle(1, nan)));
  EXPECT_EQ(MinSingle(nan, 1), 1);
  EXPECT_TRUE(std::isnan(MaxSingle(1, nan)));
  EXPECT_EQ(MaxSingle(nan, 1), 1);
  // With the limits reversed the lower one wins: 5 is cut to 0 and then raised to 10.
  EXPECT_EQ(ClampSingle(5, 10, 0), 10);
  EXPECT_EQ(ClampSingle(5, 0, 3), 3);
  struct Case {
    float divisor;
    bool safe;
  } cases[] = {{0, false}, {1e-40f, false}, {-1e-40f, false}, {1e-38f, true}, {-1e-38f, true}, {nan, false}};
  // The reciprocal decides what is safe: 1 / 1e-40 exceeds the float maximum of about 3.4e38,
  // while 1 / 1e-38 fits. An unsafe divisor leaves the point as it was.
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafeDivisor(c.divisor), c.safe) << c.divisor;
    TFloatPoint p = DivPointF(PointF(2, 4), c.divisor);
    if (!c.safe) {
      EXPECT_TRUE(SamePointF(p, PointF(2, 4)));
    }
  }
  // X alone is compared, because 4 / 1e-38 is 4e38 and does not fit a float.
  EXPECT_FLOAT_EQ(DivPointF(PointF(2, 4), 1e-38f).X, 2e38f);
  TFloatPoint n = NormalizeMaxPointF(PointF(-4, 2));
  EXPECT_TRUE(SamePointF(n, PointF(-1, 0.5f)));
  EXPECT_FALSE(SamePointF(PointF(nan, 0), PointF(nan, 0)));
}

TEST(FloatGeometry, FixedPoint) {
  struct Case {
    float value;
    int32_t fixed;
  } cases[] = {{1.0f, 65536}, {0.3f, 19660}, {-0.25f, -16384}, {0, 0}, {1e20f, INT32_MAX}, {-1e20f, INT32_MIN}};
  // The fraction is cut off, not rounded: 0.3 * 65536 = 19660.8 gives 19660. Values beyond the
  // 32-bit range stop at its ends.
  for (const auto& c : cases) EXPECT_EQ(SingleToFixed(c.value), c.fixed) << c.value;
  EXPECT_EQ(FixedToSingle(98304), 1.5f);
  uint64_t pair = PointFToFixed(PointF(1, -0.25f));
  // X lies in the low half and Y in the high half of the pair.
  EXPECT_EQ(static_cast<int32_t>(pair), 65536);
  EXPECT_EQ(static_cast<int32_t>(pair >> 32), -16384);
}

TEST(FloatGeometry, Vectors) {
  TFloatPoint r90 = Rotate90PointF(PointF(1, 0));
  EXPECT_EQ(r90.X, 0);
  // Negating a Y of 0 gives -0, which compares equal to 0, so only the sign bit shows which
  // component was negated.
  EXPECT_TRUE(std::signbit(r90.X));
  EXPECT_EQ(r90.Y, 1);
  TFloatPoint r270 = Rotate270PointF(PointF(1, 0));
  EXPECT_EQ(r270.X, 0);
  EXPECT_FALSE(std::signbit(r270.X));
  EXPECT_EQ(r270.Y, -1);
  T3DPoint z = NormalizeVector3F(Vector3F(0, 0, 0));
  EXPECT_EQ(z.X, 0);
  EXPECT_EQ(z.Z, 0);
  T3DPoint v = NormalizeVector3F(Vector3F(3, 0, 4));
  EXPECT_FLOAT_EQ(v.X, 0.6f);
  EXPECT_FLOAT_EQ(v.Z, 0.8f);
  T3DPoint cross = CrossVector3F(Vector3F(1, 0, 0), Vector3F(0, 1, 0));
  EXPECT_EQ(cross.Z, 1);
  EXPECT_FLOAT_EQ(Distance3F(Point3F(0, 0, 0), Point3F(2, 3, 6)), 7);
  T3DPoint sum = Combine3Vector3F(Vector3F(1, 0, 0), Vector3F(0, 1, 0), Vector3F(0, 0, 1), 2, 3, 4);
  EXPECT_EQ(sum.X, 2);
  EXPECT_EQ(sum.Y, 3);
  EXPECT_EQ(sum.Z, 4);
  EXPECT_FLOAT_EQ(LengthPointF(PointF(3, 4)), 5);
  TFloatPoint a = PointF(1, 2), b = PointF(4, 6);
  EXPECT_TRUE(SamePointF(PointFDelta(a, b), PointF(3, 4)));
  EXPECT_TRUE(SamePointF(PointFSum(&a, &b), AddPointF(a, b)));
  EXPECT_TRUE(SamePointF(SumPointF(a, b), PointF(5, 8)));
}

TEST(FloatGeometry, Bases) {
  TBasis2F flat{};
  // The second axis is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0. ToLocal then
  // answers the origin because InvDet stays 0.
  EXPECT_FALSE(flat.Init(PointF(0, 0), Vector2F(1, 2), Vector2F(2, 4)));
  EXPECT_EQ(flat.InvDet, 0);
  TFloatPoint zero = flat.ToLocal(PointF(5, 5));
  EXPECT_EQ(zero.X, 0);
  EXPECT_EQ(zero.Y, 0);

  TBasis2F basis{};
  ASSERT_TRUE(basis.Init(PointF(10, 20), Vector2F(2, 1), Vector2F(-1, 3)));
  // By hand: X is 10 + 0.5 * 2 + 2 = 13 and Y is 20 + 0.5 - 6 = 14.5.
  TFloatPoint world = basis.ToWorld(0.5f, -2);
  TFloatPoint local = basis.ToLocal(world);
  EXPECT_NEAR(local.X, 0.5f, 1e-5);
  EXPECT_NEAR(local.Y, -2, 1e-5);

  TBasis3F space{};
  ASSERT_TRUE(space.Init(Point3F(1, 2, 3), Vector3F(2, 0, 1), Vector3F(0, 3, 0), Vector3F(1, 1, 4)));
  T3DPoint k = Point3F(0.25f, -1, 2);
  T3DPoint back = space.ToLocal(space.ToWorld(k));
  EXPECT_NEAR(back.X, k.X, 1e-5);
  EXPECT_NEAR(back.Y, k.Y, 1e-5);
  EXPECT_NEAR(back.Z, k.Z, 1e-5);
  T3DPoint p = Point3F(3, -1, 8);
  // The scale divides Z alone, 8 / 2 = 4, before the usual conversion.
  T3DPoint scaled = space.ToLocalScaled(p, 2);
  T3DPoint direct = space.ToLocal(Point3F(3, -1, 4));
  EXPECT_NEAR(scaled.X, direct.X, 1e-5);
  EXPECT_NEAR(scaled.Y, direct.Y, 1e-5);
  EXPECT_NEAR(scaled.Z, direct.Z, 1e-5);
  // A direction ignores the origin (1, 2, 3) and comes out as the X axis itself.
  T3DPoint dir = space.TransformVector(Vector3F(1, 0, 0));
  EXPECT_EQ(dir.X, 2);
  EXPECT_EQ(dir.Z, 1);
  TBasis3F same = space;
  // InvDet is derived from the axes, so the comparison leaves it out.
  same.InvDet = 0;
  EXPECT_TRUE(SameBasis3F(space, same));
  same.AxisZ.Z = 5;
  EXPECT_FALSE(SameBasis3F(space, same));
  TBasis3F degenerate{};
  EXPECT_FALSE(degenerate.Init(Point3F(0, 0, 0), Vector3F(1, 0, 0), Vector3F(2, 0, 0), Vector3F(0, 0, 1)));
}

}  // namespace
}  // namespace cv
