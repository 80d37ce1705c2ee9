/*
 * Turns a sweep angle into a fan of triangles around a pivot, so that a soft-edged line wipes
 * across a rectangle. Each of the eight constructors works out a pivot and the two angles at which
 * the line meets the outermost corners of the rectangle, and Place stores them with the width of
 * the soft edge. A caller takes the range from GetAngles and calls Draw with an angle from it;
 * Draw passes its triangles one by one to Sink and drops them when Sink is null. The geometry is
 * worked out in double and rounded to float when stored.
 */
#include "effects/BroomGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/SysRounding.h"

namespace cv {

namespace {

constexpr double kPi = std::numbers::pi;
// One thousandth of a full turn, rounded up, so that kSteps steps close the circle.
constexpr double kStep = 0.0062831854;
constexpr int32_t kLastIndex = 255;
constexpr double kFull = 255.0;
// Beyond the farthest corner by more than the sagitta of a ten-step slice.
constexpr double kRimMargin = 1.01;
constexpr double kRimExtra = 1.0;

}  // namespace

constexpr std::array<float, 256> BroomEase = MakeEaseTable();

TBroom::TBroom(float top, float height, float left, float width, float offset)
    : Top(top), Height(height), Left(left), Width(width), Offset(offset) {}

void TBroom::Place(double pivotX, double pivotY, double edgeWidth, double spread, double start, double end) {
  PivotX = float(pivotX);
  PivotY = float(pivotY);
  Wedge = float(2 * std::atan2(edgeWidth / 2, spread));
  // Starts one wedge early: at StartAngle the soft edge ends just where the bounds begin, so all
  // of them still have 255.
  StartAngle = float(start - Wedge);
  EndAngle = float(end);
}

void TBroom::GetAngles(float& start, float& end) const {
  start = StartAngle;
  end = EndAngle;
}

double TBroom::RimRadius() const {
  const double w = Width, h = Height, k = Offset;
  double farthest = 0;
  for (double x : {double(Left), double(Left) + w})
    for (double y : {double(Top), double(Top) + h}) farthest = std::max(farthest, std::hypot(x - PivotX, y - PivotY));
  // h + w + k lies beyond every corner unless the pivot is far out (or a
  // negative offset pulled it inside); then the farthest corner decides.
  return std::max(h + w + k, farthest * kRimMargin + kRimExtra);
}

void TBroom::Draw(float angle) {
  Angle = angle;
  const double a = angle, wedge = Wedge;
  auto g = [&](int32_t i) {
    const double v = i * kStep;
    // The downward sweep runs from below 2 pi to above it. Lifting the steps under pi keeps the
    // comparisons with the line's angle in order across angle 0.
    return Wrap && v < kPi ? v + 2 * kPi : v;
  };
  std::vector<float> value(size_t(kSteps) + 1);
  for (int32_t i = 0; i <= kSteps; ++i) {
    const double gi = g(i);
    // A wedge of 0 never reaches the division below, because no gi is then both at least a and
    // less than a + wedge.
    if (gi < a)
      value[size_t(i)] = 0;
    else if (gi < a + wedge)
      value[size_t(i)] = BroomEase[size_t(std::clamp(RoundInt((gi - a) * kFull / wedge), 0, kLastIndex))];
    else
      value[size_t(i)] = float(kFull);
  }
  const double radius = RimRadius();
  auto rim = [&](int32_t i) {
    const double t = i * kStep;
    return TEffVertex{float(PivotX + radius * std::sin(t)), float(PivotY - radius * std::cos(t)), value[size_t(i)]};
  };
  int32_t i = 0;
  while (i < kSteps) {
    int32_t n = kCoarseSteps;
    const int32_t last = std::min(i + kCoarseSteps, kSteps);
    // A slice that touches the soft edge is cut into single steps; one wholly ahead of it or
    // behind it can span ten.
    if (!(g(last) < a) && !(g(i) > a + wedge)) n = 1;
    // After single steps i need not be a multiple of ten: from 993 the last slice spans 7, so the
    // fan ends at step 1000.
    n = std::min(n, kSteps - i);
    const TEffVertex outer = rim(i + n), inner = rim(i);
    // The pivot lies on both rays, so it takes the mean of their values.
    const TEffVertex tri[3] = {{PivotX, PivotY, (outer.Value + inner.Value) / 2}, outer, inner};
    if (Sink) Sink(SinkData, tri);
    i += n;
  }
}

TBroomUp::TBroomUp(float top, float height, float left, float width, float k, float e)
    : TBroom(top, height, left, width, k) {
  // The angle by which the upper corners lie below the horizontal through the pivot. For w = 200
  // and k = 100 it is pi / 4, so the line goes from 135 to 225 degrees, before the wedge is taken
  // off the start.
  const double w = width, h = height, side = std::atan2(2.0 * k, w);
  Place(left + w / 2, top - double(k), e, h / 2 + k, side + kPi / 2, 3 * kPi / 2 - side);
}

TBroomRight::TBroomRight(float top, float height, float left, float width, float k, float e)
    : TBroom(top, height, left, width, k) {
  const double w = width, h = height, side = std::atan2(2.0 * k, h);
  Place(left + w + k, top + h / 2, e, w / 2 + k, side + kPi, 2 * kPi - side);
}

TBroomDown::TBroomDown(float top, float height, float left, float width, float k, float e)
    : TBroom(top, height, left, width, k) {
  const double w = width, h = height, side = std::atan2(2.0 * k, w);
  Place(left + w / 2, top + h + k, e, h / 2 + k, side + 3 * kPi / 2, 5 * kPi / 2 - side);
  // With k = 0 the range is 3 pi / 2 to 5 pi / 2, which step angles reach only when wrapped.
  Wrap = true;
}

TBroomLeft::TBroomLeft(float top, float height, float left, float width, float k, float e)
    : TBroom(top, height, left, width, k) {
  const double w = width, h = height, side = std::atan2(2.0 * k, h);
  Place(left - double(k), top + h / 2, e, w / 2 + k, side, kPi - side);
}

namespace {

// The distance from a corner pivot, k outside on both axes, to the centre of the bounds; the soft
// edge has its nominal width there.
double CornerSpread(double w, double h, double k) { return std::hypot(h / 2 + k, w / 2 + k); }

}  // namespace

TBroomUpRight::TBroomUpRight(float top, float height, float left, float width, float k, float e)
    : TBroom(top, height, left, width, k) {
  // The first ray goes through the lower right corner and the last through the upper left one.
  // With k = 0 that is the quarter turn from pi to 3 pi / 2.
  const double w = width, h = height;
  Place(left + w + k, top - double(k), e, CornerSpread(w, h, k), std::atan2(double(k), h + k) + kPi,
        3 * kPi / 2 - std::atan2(double(k), w + k));
}

TBroomDownRight::TBroomDownRight(float top, float height, float left, float width, float k, float e)
    : TBroom(top, height, left, width, k) {
  const double w = width, h = height;
  Place(left + w + k, top + h + k, e, CornerSpread(w, h, k), std::atan2(double(k), w + k) + 3 * kPi / 2,
        2 * kPi - std::atan2(double(k), h + k));
}

TBroomDownLeft::TBroomDownLeft(float top, float height, float left, float width, float k, float e)
    : TBroom(top, height, left, width, k) {
  // StartAngle can be negative here: with k = 0 it is minus the wedge. Wrap is not needed, since
  // the bounds lie between 0 and pi / 2.
  const double w = width, h = height;
  Place(left - double(k), top + h + k, e, CornerSpread(w, h, k), std::atan2(double(k), h + k),
        kPi / 2 - std::atan2(double(k), w + k));
}

TBroomUpLeft::TBroomUpLeft(float top, float height, float left, float width, float k, float e)
    : TBroom(top, height, left, width, k) {
  const double w = width, h = height;
  Place(left - double(k), top - double(k), e, CornerSpread(w, h, k), std::atan2(double(k), w + k) + kPi / 2,
        kPi - std::atan2(double(k), h + k));
}

TBroom* MakeBroom(int32_t code, float top, float height, float left, float width, float offset, float edgeWidth) {
  switch (code) {
    case 1:
      return New<TBroomUp>(top, height, left, width, offset, edgeWidth);
    case 2:
      return New<TBroomRight>(top, height, left, width, offset, edgeWidth);
    case 3:
      return New<TBroomDown>(top, height, left, width, offset, edgeWidth);
    case 4:
      return New<TBroomLeft>(top, height, left, width, offset, edgeWidth);
    case 5:
      return New<TBroomUpRight>(top, height, left, width, offset, edgeWidth);
    case 6:
      return New<TBroomDownRight>(top, height, left, width, offset, edgeWidth);
    case 7:
      return New<TBroomDownLeft>(top, height, left, width, offset, edgeWidth);
    case 8:
      return New<TBroomUpLeft>(top, height, left, width, offset, edgeWidth);
    default:
      return nullptr;
  }
}

}  // namespace cv
