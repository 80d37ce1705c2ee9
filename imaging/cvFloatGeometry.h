// Value types of plane and space geometry shared by the whole system: the
// integer rectangle, point and size, single-precision points, vectors and
// rectangles with their arithmetic, the guard for divisions, 16.16 fixed
// point, and 2-D and 3-D affine bases that map between frames.
#pragma once

#include <cstdint>

namespace cv {

struct TPoint {
  int32_t X, Y;
};
struct TSize {
  int32_t cx, cy;
};
// Right and Bottom are exclusive.
struct TRect {
  int32_t Left, Top, Right, Bottom;
};

inline TPoint Point(int32_t x, int32_t y) { return {x, y}; }
inline TSize Size(int32_t cx, int32_t cy) { return {cx, cy}; }
inline TRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) { return {left, top, right, bottom}; }
// The overlap of a and b; false, and an all-zero result, when it is empty.
bool IntersectRect(TRect& result, const TRect& a, const TRect& b);

struct TFloatPoint {
  float X, Y;
};
struct TFlatVector {
  float X, Y;
};
struct T3DPoint {
  float X, Y, Z;
};
struct TFloatRect {
  float Left, Top, Right, Bottom;
};

// Any value of larger magnitude than this has a finite single reciprocal.
constexpr double kSafeDivisorLimit = 2.9411764705882355e-39;
extern const TFloatRect EmptyRectF;

TFloatPoint PointF(float x, float y);
TFloatPoint Point2F(float x, float y);
TFlatVector Vector2F(float x, float y);
T3DPoint Point3F(float x, float y, float z);
T3DPoint Vector3F(float x, float y, float z);
T3DPoint Point3FFromPoint(TFloatPoint p, float z);
T3DPoint Vector3FFromPoint(TFloatPoint p, float z);
TFloatPoint PointToPointF(TPoint p);
TFloatRect RectF(float left, float top, float right, float bottom);
TFloatRect RectFOfSize(float x, float y, float w, float h);
TFloatRect RectToRectF(const TRect& r);
TFloatRect SizeToRectF(TSize size);
TFloatPoint RectCenterF(const TRect& r);
float FixedToSingle(int32_t value);
int32_t SingleToFixed(float x);
// SingleToFixed of X in the low half, of Y in the high half.
uint64_t PointFToFixed(TFloatPoint p);

TFloatPoint OffsetPointF(TFloatPoint p, float dx, float dy);
TFloatPoint AddPointF(TFloatPoint p, TFloatPoint q);
TFloatPoint SumPointF(const TFloatPoint& p, const TFloatPoint& q);
TFloatPoint PointFSum(const TFloatPoint* p, const TFloatPoint* q);
TFloatPoint PointFDelta(TFloatPoint a, TFloatPoint b);
TFloatPoint ScalePointF(TFloatPoint p, float s);
TFloatPoint DivPointF(TFloatPoint p, float s);
TFloatPoint CombinePointF(TFloatPoint a, TFloatPoint b, float s, float t);
float LengthPointF(TFloatPoint v);
TFloatPoint NormalizeMaxPointF(TFloatPoint v);
TFloatPoint Rotate270PointF(TFloatPoint v);
TFloatPoint Rotate90PointF(TFloatPoint v);
bool SamePointF(TFloatPoint a, TFloatPoint b);
T3DPoint AddPoint3F(T3DPoint a, T3DPoint b);
T3DPoint AddVector3F(T3DPoint p, T3DPoint v);
T3DPoint Point3FDelta(T3DPoint a, T3DPoint b);
T3DPoint ScaleVector3F(T3DPoint v, float s);
T3DPoint CombineVector3F(T3DPoint a, T3DPoint b, float s, float t);
T3DPoint Combine3Vector3F(T3DPoint a, T3DPoint b, T3DPoint e, float s, float t, float u);
T3DPoint CrossVector3F(T3DPoint a, T3DPoint b);
T3DPoint NormalizeVector3F(T3DPoint v);
float Distance3F(T3DPoint a, T3DPoint b);

float MinSingle(float a, float b);
float MaxSingle(float a, float b);
float ClampSingle(float x, float lo, float hi);
bool IsSafeDivisor(float x);
bool OffsetRectF(TFloatRect& r, double dx, double dy);
float RectFWidth(const TFloatRect& r);
float RectFHeight(const TFloatRect& r);
bool IsEmptyRectF(const TFloatRect& r);
bool SameRectF(const TFloatRect& a, const TFloatRect& b);
bool IntersectRectF(TFloatRect& r, const TFloatRect& a, const TFloatRect& b);

// Local (u, v) denotes Origin + AxisX·u + AxisY·v.
struct TBasis2F {
  TFloatPoint Origin;
  TFlatVector AxisX;
  TFlatVector AxisY;
  double InvDet;

  bool Init(TFloatPoint origin, TFlatVector axisX, TFlatVector axisY);
  TFloatPoint ToWorld(float u, float v) const;
  TFloatPoint ToLocal(TFloatPoint p) const;
};

struct TBasis3F {
  T3DPoint Origin;
  T3DPoint AxisX;
  T3DPoint AxisY;
  T3DPoint AxisZ;
  double InvDet;

  // False when the axes are not safely invertible; ToLocal must not be used then.
  bool Init(T3DPoint origin, T3DPoint axisX, T3DPoint axisY, T3DPoint axisZ);
  T3DPoint ToWorld(T3DPoint k) const;
  T3DPoint TransformVector(T3DPoint k) const;
  T3DPoint ToLocal(T3DPoint p) const;
  T3DPoint ToLocalScaled(T3DPoint p, float s) const;
};

bool SameBasis3F(const TBasis3F& a, const TBasis3F& b);

}  // namespace cv
