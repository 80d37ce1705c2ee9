/*
 * Reads a curve from a stream and turns its points into a lookup table of byte values. ReadCurve
 * checks the points and calls BuildTable, which draws a Catmull-Rom segment between each pair of
 * neighbours, fills the ends flat and finally sets the points themselves. DrawSegment walks along
 * its cubic by additions alone. A curve that fails the checks ends in Reset, which leaves the
 * straight diagonal, so the table is filled either way.
 */
#include "effects/CurvesUnit.h"

#include <algorithm>
#include <cmath>

namespace cv::effects {

namespace {

// Rows give the coefficients of t^3, t^2, t and 1 from the four control
// points.
constexpr TMatrix4 kCatmullRomBasis = {{
    {-0.5, 1.5, -1.5, 0.5},
    {1.0, -2.5, 2.0, -0.5},
    {-0.5, 0.0, 0.5, 0.0},
    {0.0, 1.0, 0.0, 0.0},
}};

// From the coefficients to the start value and the first, second and third
// forward differences for steps of 0.001 in t, kStepCount of them.
constexpr int kStepCount = 1000;
// For a*t^3 + b*t^2 + c*t + d and a step h the rows give d, then a*h^3 + b*h^2 + c*h, then 6*a*h^3
// + 2*b*h^2, then 6*a*h^3, with h = 0.001.
constexpr TMatrix4 kForwardDifferences = {{
    {0.0, 0.0, 0.0, 1.0},
    {1e-9, 1e-6, 0.001, 0.0},
    {6e-9, 2e-6, 0.0, 0.0},
    {6e-9, 0.0, 0.0, 0.0},
}};

constexpr int kColumnX = 0;
constexpr int kColumnY = 1;

bool IsValidPoint(const TCurvePoint& p) {
  return p.X >= 0 && p.X <= TCurvesData::kMaxValue && p.Y >= 0 && p.Y <= TCurvesData::kMaxValue;
}

int32_t ClampValue(int32_t v) { return std::clamp(v, 0, TCurvesData::kMaxValue); }

// Rounded half to even, then kept to 0..255.
int32_t RoundToTable(double v) {
  return static_cast<int32_t>(std::clamp(std::nearbyint(v), 0.0, static_cast<double>(TCurvesData::kMaxValue)));
}

TCurvePoint ReadPoint(TStream* stream) {
  TCurvePoint p;
  p.X = stream->ReadWordBE();
  p.Y = stream->ReadWordBE();
  return p;
}

}  // namespace

TMatrix4 MultiplyMatrix4(const TMatrix4& a, const TMatrix4& b) {
  TMatrix4 c{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a[i][k] * b[k][j];
      c[i][j] = sum;
    }
  }
  return c;
}

TCurvesData::TCurvesData() { Reset(); }

// Name and Index keep their values.
void TCurvesData::Reset() {
  FirstPoint = {0, 0};
  LastPoint = {kMaxValue, kMaxValue};
  MiddlePoints.clear();
  for (int32_t i = 0; i < kTableSize; ++i) Table[i] = static_cast<uint8_t>(i);
}

bool TCurvesData::ReadCurveName(TStream* stream) {
  const int32_t length = stream->ReadInt32();
  // After a refused length the stream stands right behind that length; no name bytes are skipped.
  if (length < 0 || length > kMaxNameLength) {
    Name.clear();
    return false;
  }
  Name.assign(static_cast<size_t>(length), '\0');
  // A stream that ends inside the name keeps what it had.
  Name.resize(static_cast<size_t>(stream->ReadAnsi(Name, 1, length)));
  return true;
}

bool TCurvesData::ReadCurve(TStream* stream) {
  const int32_t count = stream->ReadWordBE();
  if (count < kMinPointCount || count > kMaxPointCount) {
    Reset();
    return false;
  }
  MiddlePoints.clear();
  FirstPoint = ReadPoint(stream);
  if (IsValidPoint(FirstPoint)) {
    // The count includes the first and last points. A middle point out of range is kept but ends
    // the list, and the next point in the stream is taken as the last one.
    for (int32_t i = 0; i < count - 2; ++i) {
      MiddlePoints.push_back(ReadPoint(stream));
      if (!IsValidPoint(MiddlePoints.back())) break;
    }
    LastPoint = ReadPoint(stream);
    if (IsValidPoint(LastPoint)) {
      BuildTable();
      return true;
    }
  }
  Reset();
  return false;
}

void TCurvesData::BuildTable() {
  std::vector<TCurvePoint> points;
  points.reserve(MiddlePoints.size() + 2);
  points.push_back(FirstPoint);
  for (const TCurvePoint& p : MiddlePoints) {
    // A middle point with the same X as the point kept before it is dropped, so of two at X 50 the
    // first stays. The last point is added regardless.
    if (p.X != points.back().X) points.push_back(p);
  }
  points.push_back(LastPoint);

  const auto n = static_cast<int32_t>(points.size());
  for (int32_t k = 0; k + 1 < n; ++k) {
    // At the ends the missing neighbour is replaced by the end point itself: a curve of two points
    // a and b is drawn as (a, a, b, b).
    DrawSegment(points[std::max(k - 1, 0)], points[k], points[k + 1], points[std::min(k + 2, n - 1)]);
  }

  const auto firstY = static_cast<uint8_t>(ClampValue(FirstPoint.Y));
  // Runs after the segments to overwrite what they drew outside the first and last X. A curve from
  // X 1 to X 192 gets entry 0 from its first point and the entries from 192 on from its last.
  for (int32_t i = 0; i < std::min(FirstPoint.X, kTableSize); ++i) Table[i] = firstY;
  const auto lastY = static_cast<uint8_t>(ClampValue(LastPoint.Y));
  for (int32_t i = std::max(LastPoint.X, 0); i < kTableSize; ++i) Table[i] = lastY;

  // An invalid middle point still shapes its segments, but has no entry of
  // its own to write.
  for (const TCurvePoint& p : points) {
    if (IsValidPoint(p)) Table[p.X] = static_cast<uint8_t>(p.Y);
  }
}

// The cubic runs from p1 at t = 0 to p2 at t = 1; p0 and p3 only bend it.
void TCurvesData::DrawSegment(const TCurvePoint& p0, const TCurvePoint& p1, const TCurvePoint& p2,
                              const TCurvePoint& p3) {
  TMatrix4 control{};
  const TCurvePoint* rows[4] = {&p0, &p1, &p2, &p3};
  for (int i = 0; i < 4; ++i) {
    control[i][kColumnX] = rows[i]->X;
    control[i][kColumnY] = rows[i]->Y;
  }
  const TMatrix4 differences = MultiplyMatrix4(kForwardDifferences, MultiplyMatrix4(kCatmullRomBasis, control));

  double x = differences[0][kColumnX], dx1 = differences[1][kColumnX];
  double dx2 = differences[2][kColumnX], dx3 = differences[3][kColumnX];
  double y = differences[0][kColumnY], dy1 = differences[1][kColumnY];
  double dy2 = differences[2][kColumnY], dy3 = differences[3][kColumnY];

  int32_t lastX = RoundToTable(x);
  int32_t lastY = RoundToTable(y);
  Table[lastX] = static_cast<uint8_t>(lastY);
  for (int step = 0; step < kStepCount; ++step) {
    // Each sum uses the next difference as it was before this step, so the order of these
    // additions matters.
    x += dx1;
    dx1 += dx2;
    dx2 += dx3;
    y += dy1;
    dy1 += dy2;
    dy2 += dy3;
    const int32_t tx = RoundToTable(x);
    const int32_t ty = RoundToTable(y);
    // When several steps round to the same X with different Y, the last one stays in the table.
    if (tx != lastX || ty != lastY) {
      Table[tx] = static_cast<uint8_t>(ty);
      lastX = tx;
      lastY = ty;
    }
  }
}

}  // namespace cv::effects
