// The broom sweep's fan: a radial line turning about a pivot on or beyond
// one side or corner of a rectangle, with a soft angular edge, emitted as
// triangles around the pivot that carry the old slide's coverage. One
// class per side and corner the pivot lies at.
#pragma once

#include <array>
#include <cstdint>

#include "core/SysObj.h"
#include "effects/ArrowGenerator.h"

namespace cv {

// The same values as the clock hand's ease.
extern const std::array<float, 256> BroomEase;

// Angles are clockwise from straight up: the point at angle t and distance
// r from the pivot is (pivot x + r sin t, pivot y - r cos t).
class TBroom : public TRefObject {
 public:
  static constexpr int32_t kSteps = 1000;
  static constexpr int32_t kCoarseSteps = 10;

  float Top, Height, Left, Width;
  float PivotX, PivotY;
  // The angular width of the soft edge.
  float Wedge;
  float Angle, StartAngle, EndAngle;
  // How far the pivot lies outside the bounds.
  float Offset;
  // The sweep passes angle 0: steps below pi count as above 2 pi. Each
  // broom keeps its own, so that making another broom leaves it alone.
  bool Wrap;
  TEffTriangleSink Sink;
  void* SinkData;

  void GetAngles(float& start, float& end) const;
  // The fan for the line at angle: 0 where the line has passed, 255 where
  // it has not, the soft edge just ahead of the line.
  void Draw(float angle);

 protected:
  TBroom(float top, float height, float left, float width, float offset);
  // Sets the pivot, the wedge from the distance over which the edge width
  // spreads, and the angles.
  void Place(double pivotX, double pivotY, double edgeWidth, double spread, double start, double end);
  // The rim lies beyond every corner of the bounds.
  double RimRadius() const;
};

// Each: (top, height, left, width, offset, edge width).
class TBroomUp : public TBroom {
 public:
  TBroomUp(float top, float height, float left, float width, float offset, float edgeWidth);
};
class TBroomRight : public TBroom {
 public:
  TBroomRight(float top, float height, float left, float width, float offset, float edgeWidth);
};
class TBroomDown : public TBroom {
 public:
  TBroomDown(float top, float height, float left, float width, float offset, float edgeWidth);
};
class TBroomLeft : public TBroom {
 public:
  TBroomLeft(float top, float height, float left, float width, float offset, float edgeWidth);
};
class TBroomUpRight : public TBroom {
 public:
  TBroomUpRight(float top, float height, float left, float width, float offset, float edgeWidth);
};
class TBroomDownRight : public TBroom {
 public:
  TBroomDownRight(float top, float height, float left, float width, float offset, float edgeWidth);
};
class TBroomDownLeft : public TBroom {
 public:
  TBroomDownLeft(float top, float height, float left, float width, float offset, float edgeWidth);
};
class TBroomUpLeft : public TBroom {
 public:
  TBroomUpLeft(float top, float height, float left, float width, float offset, float edgeWidth);
};

// The broom of a direction code 1 .. 8 (top, right, bottom, left, top-right,
// bottom-right, bottom-left, top-left); nil for another code.
TBroom* MakeBroom(int32_t code, float top, float height, float left, float width, float offset, float edgeWidth);

}  // namespace cv
