/*
 * Implements value arithmetic on points, vectors and rectangles, conversions between integers,
 * singles and 16.16 fixed point, and the affine bases built on top. The free functions keep no
 * state; a basis stores the inverse determinant computed by Init, so Init has to run before
 * ToLocal or ToLocalScaled. DivPointF, NormalizeVector3F and both Init methods ask IsSafeDivisor
 * before they divide: the first two hand back their input on a refusal, Init returns false.
 */
#include "imaging/cvFloatGeometry.h"

#include <cmath>
#include <cstring>

namespace cv {

namespace {

constexpr float kLargestSingle = 3.4e38f;
constexpr float kSmallestSingle = 1.4e-45f;
constexpr float kFixedOne = 65536.0f;

float FlipSign(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits ^= 0x80000000u;
  std::memcpy(&x, &bits, sizeof bits);
  return x;
}

// Rounds to nearest with ties to even and saturates at the integer range.
int32_t RoundSaturated(float x) {
  // The cast at the end is undefined for NaN and for values outside the integer range, so those
  // cases are settled before it.
  if (std::isnan(x)) return 0;
  float r = std::nearbyint(x);
  // INT32_MAX has no exact single, hence the test against 2^31; 2147483520 is the largest float
  // that still reaches the cast.
  if (r >= 2147483648.0f) return INT32_MAX;
  if (r < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// Determinant with the three vectors as columns. Swapping two arguments flips its sign, so callers
// must keep the axis order.
double Det3(T3DPoint x, T3DPoint y, T3DPoint z) {
  return static_cast<double>(x.X * y.Y * z.Z - y.X * x.Y * z.Z - x.X * z.Y * y.Z - z.X * y.Y * x.Z +
                             z.X * x.Y * y.Z + y.X * z.Y * x.Z);
}

}  // namespace

// Left and Top lie far beyond Right and Bottom, so IsEmptyRectF holds for it and any intersection
// with it is empty again.
const TFloatRect EmptyRectF = {kLargestSingle, kLargestSingle, kSmallestSingle, kSmallestSingle};

// Each edge is computed from the same edge of a and b alone, so result may be a or b itself.
// Rectangles that only touch count as empty: {0,0,10,10} and {10,0,20,10} give Left = Right = 10.
bool IntersectRect(TRect& result, const TRect& a, const TRect& b) {
  result.Left = a.Left > b.Left ? a.Left : b.Left;
  result.Top = a.Top > b.Top ? a.Top : b.Top;
  result.Right = a.Right < b.Right ? a.Right : b.Right;
  result.Bottom = a.Bottom < b.Bottom ? a.Bottom : b.Bottom;
  if (result.Right <= result.Left || result.Bottom <= result.Top) {
    result = TRect{0, 0, 0, 0};
    return false;
  }
  return true;
}

TFloatPoint PointF(float x, float y) { return {x, y}; }
TFloatPoint Point2F(float x, float y) { return {x, y}; }
TFlatVector Vector2F(float x, float y) { return {x, y}; }
T3DPoint Point3F(float x, float y, float z) { return {x, y, z}; }
T3DPoint Vector3F(float x, float y, float z) { return {x, y, z}; }
T3DPoint Point3FFromPoint(TFloatPoint p, float z) { return {p.X, p.Y, z}; }
T3DPoint Vector3FFromPoint(TFloatPoint p, float z) { return {p.X, p.Y, z}; }
TFloatPoint PointToPointF(TPoint p) { return {static_cast<float>(p.X), static_cast<float>(p.Y)}; }
TFloatRect RectF(float left, float top, float right, float bottom) { return {left, top, right, bottom}; }
TFloatRect RectFOfSize(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }
TFloatRect RectToRectF(const TRect& r) {
  return {static_cast<float>(r.Left), static_cast<float>(r.Top), static_cast<float>(r.Right),
          static_cast<float>(r.Bottom)};
}
TFloatRect SizeToRectF(TSize size) { return {0, 0, static_cast<float>(size.cx), static_cast<float>(size.cy)}; }
TFloatPoint RectCenterF(const TRect& r) {
  // The sum of two 32-bit edges can overflow, so it is taken in 64 bits.
  int64_t sx = int64_t(r.Left) + r.Right;
  int64_t sy = int64_t(r.Top) + r.Bottom;
  return {static_cast<float>(sx) * 0.5f, static_cast<float>(sy) * 0.5f};
}
float FixedToSingle(int32_t value) { return static_cast<float>(value) * (1.0f / kFixedOne); }
// From 32768 upwards the result saturates at INT32_MAX, below -32768 at INT32_MIN, and NaN gives
// 0.
int32_t SingleToFixed(float x) {
  float scaled = kFixedOne * x;
  return RoundSaturated(scaled - 0.5f);
}
uint64_t PointFToFixed(TFloatPoint p) {
  // The cast to uint32_t stops a negative X from being sign-extended over the half that holds Y: X
  // = -1 contributes 0xFFFF0000 only.
  return static_cast<uint32_t>(SingleToFixed(p.X)) | (uint64_t(static_cast<uint32_t>(SingleToFixed(p.Y))) << 32);
}

TFloatPoint OffsetPointF(TFloatPoint p, float dx, float dy) { return {p.X + dx, p.Y + dy}; }
TFloatPoint AddPointF(TFloatPoint p, TFloatPoint q) { return {p.X + q.X, p.Y + q.Y}; }
TFloatPoint SumPointF(const TFloatPoint& p, const TFloatPoint& q) { return {p.X + q.X, p.Y + q.Y}; }
TFloatPoint PointFSum(const TFloatPoint* p, const TFloatPoint* q) { return {p->X + q->X, p->Y + q->Y}; }
// The second argument minus the first, so the start point comes first; Point3FDelta has the same
// order.
TFloatPoint PointFDelta(TFloatPoint a, TFloatPoint b) { return {b.X - a.X, b.Y - a.Y}; }
TFloatPoint ScalePointF(TFloatPoint p, float s) { return {p.X * s, p.Y * s}; }
// A divisor that IsSafeDivisor refuses, zero included, leaves p unchanged instead of producing
// infinities.
TFloatPoint DivPointF(TFloatPoint p, float s) {
  if (!IsSafeDivisor(s)) return p;
  float r = 1.0f / s;
  return {p.X * r, p.Y * r};
}
TFloatPoint CombinePointF(TFloatPoint a, TFloatPoint b, float s, float t) {
  return {a.X * s + b.X * t, a.Y * s + b.Y * t};
}
float LengthPointF(TFloatPoint v) { return std::sqrt(v.X * v.X + v.Y * v.Y); }
// Scales by the larger component, not by the length: {3, -4} becomes {0.75, -1}. A zero vector
// stays zero through DivPointF.
TFloatPoint NormalizeMaxPointF(TFloatPoint v) {
  float m = MaxSingle(std::fabs(v.X), std::fabs(v.Y));
  return DivPointF(v, m);
}
// Maps (1, 0) to (0, -1) and undoes Rotate90PointF.
TFloatPoint Rotate270PointF(TFloatPoint v) { return {v.Y, FlipSign(v.X)}; }
TFloatPoint Rotate90PointF(TFloatPoint v) { return {FlipSign(v.Y), v.X}; }
bool SamePointF(TFloatPoint a, TFloatPoint b) { return a.X == b.X && a.Y == b.Y; }
T3DPoint AddPoint3F(T3DPoint a, T3DPoint b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
T3DPoint AddVector3F(T3DPoint p, T3DPoint v) { return {p.X + v.X, p.Y + v.Y, p.Z + v.Z}; }
T3DPoint Point3FDelta(T3DPoint a, T3DPoint b) { return {b.X - a.X, b.Y - a.Y, b.Z - a.Z}; }
T3DPoint ScaleVector3F(T3DPoint v, float s) { return {v.X * s, v.Y * s, v.Z * s}; }
T3DPoint CombineVector3F(T3DPoint a, T3DPoint b, float s, float t) {
  return {a.X * s + b.X * t, a.Y * s + b.Y * t, a.Z * s + b.Z * t};
}
T3DPoint Combine3Vector3F(T3DPoint a, T3DPoint b, T3DPoint e, float s, float t, float u) {
  return {e.X * u + (b.X * t + a.X * s), e.Y * u + (b.Y * t + a.Y * s), e.Z * u + (b.Z * t + a.Z * s)};
}
// The order matters: X cross Y gives +Z, the reverse gives -Z.
T3DPoint CrossVector3F(T3DPoint a, T3DPoint b) {
  return {a.Y * b.Z - b.Y * a.Z, a.Z * b.X - b.Z * a.X, a.X * b.Y - b.X * a.Y};
}
T3DPoint NormalizeVector3F(T3DPoint v) {
  float length = std::sqrt(v.Z * v.Z + (v.Y * v.Y + v.X * v.X));
  if (!IsSafeDivisor(length)) return v;
  return ScaleVector3F(v, 1.0f / length);
}
float Distance3F(T3DPoint a, T3DPoint b) {
  float dx = b.X - a.X, dy = b.Y - a.Y, dz = b.Z - a.Z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Returns b when either argument is NaN, as MaxSingle does, so a NaN in a is dropped while one in
// b is passed on.
float MinSingle(float a, float b) { return b > a ? a : b; }
float MaxSingle(float a, float b) {
  if (a <= b || std::isnan(a) || std::isnan(b)) return b;
  return a;
}
// The lower bound is tested first; a NaN x fails both comparisons and comes out as hi.
float ClampSingle(float x, float lo, float hi) {
  if (lo > x) return lo;
  if (x <= hi) return x;
  return hi;
}
// Zero and NaN fail both comparisons and are refused; the infinities pass.
bool IsSafeDivisor(float x) {
  double d = x;
  return d < -kSafeDivisorLimit || d > kSafeDivisorLimit;
}
// The offsets are added in double and each edge is rounded to single once. The result is true in
// every case.
bool OffsetRectF(TFloatRect& r, double dx, double dy) {
  r.Left = static_cast<float>(r.Left + dx);
  r.Right = static_cast<float>(r.Right + dx);
  r.Top = static_cast<float>(r.Top + dy);
  r.Bottom = static_cast<float>(r.Bottom + dy);
  return true;
}
float RectFWidth(const TFloatRect& r) { return r.Right - r.Left; }
float RectFHeight(const TFloatRect& r) { return r.Bottom - r.Top; }
bool IsEmptyRectF(const TFloatRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }
bool SameRectF(const TFloatRect& a, const TFloatRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}
// The r = a below would overwrite b before it is read if r were the same object as b; r may be a.
// An empty overlap yields EmptyRectF, not zeros as in IntersectRect.
bool IntersectRectF(TFloatRect& r, const TFloatRect& a, const TFloatRect& b) {
  r = a;
  if (b.Left > a.Left) r.Left = b.Left;
  if (b.Top > a.Top) r.Top = b.Top;
  if (b.Right < a.Right) r.Right = b.Right;
  if (b.Bottom < a.Bottom) r.Bottom = b.Bottom;
  if (IsEmptyRectF(r)) {
    r = EmptyRectF;
    return false;
  }
  return true;
}

// The origin and axes are stored even when the result is false. Axes (2, 0) and (0, 4) give det =
// 8 and InvDet = 0.125.
bool TBasis2F::Init(TFloatPoint origin, TFlatVector axisX, TFlatVector axisY) {
  Origin = origin;
  AxisX = axisX;
  AxisY = axisY;
  float det = axisX.X * axisY.Y - axisY.X * axisX.Y;
  if (IsSafeDivisor(det)) {
    InvDet = 1.0 / det;
    return true;
  }
  // With a zero InvDet, ToLocal turns finite input into zero coordinates.
  InvDet = 0;
  return false;
}

TFloatPoint TBasis2F::ToWorld(float u, float v) const {
  TFloatPoint c = CombinePointF({AxisX.X, AxisX.Y}, {AxisY.X, AxisY.Y}, u, v);
  return {Origin.X + c.X, Origin.Y + c.Y};
}

// Solves the two equations of ToWorld by Cramer's rule. With axes (2, 0) and (0, 4), a point at
// Origin + (2, 4) gives u = 2 * 4 * 0.125 = 1 and v = 4 * 2 * 0.125 = 1.
TFloatPoint TBasis2F::ToLocal(TFloatPoint p) const {
  double dx = p.X - Origin.X;
  double dy = p.Y - Origin.Y;
  return {static_cast<float>((dx * AxisY.Y - dy * AxisY.X) * InvDet),
          static_cast<float>((dy * AxisX.X - dx * AxisX.Y) * InvDet)};
}

bool TBasis3F::Init(T3DPoint origin, T3DPoint axisX, T3DPoint axisY, T3DPoint axisZ) {
  Origin = origin;
  AxisX = axisX;
  AxisY = axisY;
  AxisZ = axisZ;
  float det = static_cast<float>(Det3(axisX, axisY, axisZ));
  if (IsSafeDivisor(det)) {
    InvDet = 1.0 / det;
    return true;
  }
  InvDet = 0;
  return false;
}

T3DPoint TBasis3F::ToWorld(T3DPoint k) const { return AddVector3F(Origin, TransformVector(k)); }

// Leaves Origin out, so it suits directions; ToWorld adds the origin for points.
T3DPoint TBasis3F::TransformVector(T3DPoint k) const {
  return {AxisX.X * k.X + AxisY.X * k.Y + AxisZ.X * k.Z, AxisX.Y * k.X + AxisY.Y * k.Y + AxisZ.Y * k.Z,
          AxisX.Z * k.X + AxisY.Z * k.Y + AxisZ.Z * k.Z};
}

// Cramer's rule: d takes the place of one axis at a time, in that axis's own position, which keeps
// the signs right.
T3DPoint TBasis3F::ToLocal(T3DPoint p) const {
  T3DPoint d = Point3FDelta(Origin, p);
  return {static_cast<float>(Det3(d, AxisY, AxisZ) * InvDet), static_cast<float>(Det3(AxisX, d, AxisZ) * InvDet),
          static_cast<float>(Det3(AxisX, AxisY, d) * InvDet)};
}

// Here p.Z already carries the factor s while X and Y do not, so the result is that of ToLocal for
// (p.X, p.Y, p.Z / s). With unit axes, Origin (0, 0, 1), s = 2 and p = (3, 4, 10), d is (6, 8, 8)
// and the result (3, 4, 4). s must not be zero.
T3DPoint TBasis3F::ToLocalScaled(T3DPoint p, float s) const {
  T3DPoint d{s * (p.X - Origin.X), s * (p.Y - Origin.Y), p.Z - s * Origin.Z};
  return {static_cast<float>(Det3(d, AxisY, AxisZ) * InvDet) / s, static_cast<float>(Det3(AxisX, d, AxisZ) * InvDet) / s,
          static_cast<float>(Det3(AxisX, AxisY, d) * InvDet) / s};
}

// Compares exactly, without a tolerance, and leaves out InvDet, which Init derives from the axes.
bool SameBasis3F(const TBasis3F& a, const TBasis3F& b) {
  const T3DPoint pa[4] = {a.Origin, a.AxisX, a.AxisY, a.AxisZ};
  const T3DPoint pb[4] = {b.Origin, b.AxisX, b.AxisY, b.AxisZ};
  for (int i = 0; i < 4; ++i)
    if (pa[i].X != pb[i].X || pa[i].Y != pb[i].Y || pa[i].Z != pb[i].Z) return false;
  return true;
}

}  // namespace cv
