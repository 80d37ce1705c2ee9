// Inside the device: the pixels of the pictures whose textures have levels,
// drawn magnified. Their texels come as the integer path fetches them; the
// rest is the general stage's floating-point arithmetic, eight pixels at a
// time.
#pragma once

#include <cstdint>

#include "winport/d3d9/draw_state.h"
#include "winport/d3d9/pixel.h"

namespace winport::d3d9 {

// Shades the pixels x0 .. x0 + n - 1 of row y (n <= kSpanWidth) of a draw
// of the state's integer path, whose texels (0xAARRGGBB) are given: the
// texel, times the vertex colour where the stage modulates, written or
// blended over the target, to the bytes the general stage gives.
void ShadeTexelsInFloat(const DrawState& state, const PixelSetup& setup, int y, int x0, int n,
                        const uint32_t* texels);

}  // namespace winport::d3d9
