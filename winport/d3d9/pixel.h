// Inside the device: the pixel stage of one span of a triangle: attribute
// interpolation (perspective-correct), the texture stages or the pixel
// shader, and blending into the render target.
#pragma once

#include <cstdint>

#include "winport/d3d9/draw_state.h"

namespace winport::d3d9 {

// An attribute over the screen: value = a0 + dx * (x - ox) + dy * (y - oy).
struct Plane {
  float a0 = 0;
  float dx = 0;
  float dy = 0;
};

// What the pixel stage needs of a set-up triangle. With perspective the
// attribute planes hold attribute / w and q holds 1 / w.
struct PixelSetup {
  float ox = 0, oy = 0;
  bool perspective = false;
  Plane q;
  Plane attr[kAttrCount];
};

// Fills the state's integer path when the draw qualifies.
void ChooseIntegerPath(DrawState& state);

// Shades the pixels x0 .. x0 + count - 1 of row y (count <= kSpanWidth).
void ShadeSpan(const DrawState& state, const PixelSetup& setup, int y, int x0, int count);

}  // namespace winport::d3d9
