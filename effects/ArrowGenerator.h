// The clock hand of the clock wipe: triangles that cover a rectangle with
// the old slide's coverage while a hand turns once around a centre from
// twelve o'clock, with a soft band along the hand and one along the line
// it started from.
#pragma once

#include <array>
#include <cstdint>

#include "core/SysObj.h"
#include "effects/cvTriangler2.h"

namespace cv {

// (i * i) shr 7 for the lower half, mirrored above it.
constexpr std::array<float, 256> MakeEaseTable() {
  std::array<float, 256> t{};
  for (int32_t i = 0; i < 128; ++i) {
    const int32_t v = (i * i) >> 7;
    t[size_t(i)] = float(v);
    t[size_t(255 - i)] = float(255 - v);
  }
  return t;
}
extern const std::array<float, 256> ArrowEase;

// Receives each triangle a generator makes.
using TEffTriangleSink = void (*)(void* data, const TEffVertex tri[3]);

class TArrow : public TRefObject {
 public:
  // An edge width of exactly 0 is taken as this.
  static constexpr float kMinEdgeWidth = 0.001f;
  static constexpr int32_t kBandStrips = 10;

  TArrow(float top, float height, float left, float width, float centreX, float centreY, float edgeWidth);

  float Top, Height, Left, Width;
  float CentreX, CentreY;
  float EdgeWidth;
  float Angle;
  // The hand's direction, clockwise from straight up.
  float Sin, Cos;
  TEffTriangleSink Sink;
  void* SinkData;

  // Covers the bounds for the hand at angle (radians, clockwise from
  // straight up, 0 .. 2 pi): 0 where the new slide shows, 255 where the old
  // one does.
  void Draw(float angle);
  // The old slide's coverage at a point for the current angle.
  float CoverageAt(double x, double y) const;

 private:
  void Emit(const TEffVertex tri[3]) const;
};

}  // namespace cv
