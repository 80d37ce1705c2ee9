// Inside the device: the row filters of the embedded seven-tap blur programs
// and of the unsharp mask on the spans of a quad drawn upright, where every
// pixel of a span has the same v. The row (or, along v, the seven rows) the taps read is worked out
// once per span instead of once per pixel and tap; the taps' columns are
// kept from row to row, as every row of a tile column has the same u; along
// u the texels that the taps of neighbouring pixels share are converted
// once, and along v each tap's texels are kept for the rows below that read
// them again.
#pragma once

#include <cstdint>

#include "winport/d3d9/draw_state.h"

namespace winport::d3d9 {

// The same sums as SampleSevenTaps8888, pixel for pixel, for a bilinear unit
// of a 32-bit texture clamped on both axes whose span has one v (v[i] ==
// v[0] for i < n); false, with nothing done, for any other span or where
// the processor lacks AVX2. The lanes up to n rounded up to eight are
// written; u has as many. Along v, the taps' texels are kept for the next
// spans of the same draw (a serial no other draw has, 0 for none), unless
// the texture is the target it draws on. With saturate, each sum is
// clamped to 0..1 as it is stored, as std::min(std::max(x, 0), 1) does.
bool SampleSevenTapsUpright8888(const SamplerUnit& unit, int axis, const float* u, const float* v, int n,
                                const float offsets[3], const float weights[4], float* const out[4],
                                uint64_t draw = 0, const Image* target = nullptr, bool saturate = false);

// The constants of the unsharp mask: invsize (c0.xy), Threshold (c1.x),
// amount (c2.x) and the program's weights of the centre, the edge and the
// corner neighbours (c3.xyz).
struct UnsharpConstants {
  float invsize[2];
  float threshold, amount;
  float weights[3];
};

// What the unsharp program gives, pixel for pixel, on a span with one v, for
// the same units as SampleSevenTapsUpright8888; false, with nothing done,
// elsewhere. The lanes up to n rounded up to eight are written. With
// saturate, each colour is clamped to 0..1 as it is stored.
bool SampleUnsharpUpright8888(const SamplerUnit& unit, const float* u, const float* v, int n,
                              const UnsharpConstants& constants, float* const out[4], bool saturate = false);

}  // namespace winport::d3d9
