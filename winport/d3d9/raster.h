// Inside the device: the draw of a primitive run and the clear of
// rectangles. Vertices are transformed, assembled, culled and clipped at the
// near and far planes, then rasterised with pixel centres at integer
// coordinates and the top-left fill rule, in tiles spread over the threads.
#pragma once

#include <cstdint>

#include "winport/d3d9/draw_state.h"

namespace winport::d3d9 {

// The vertices of a primitive type needed for count primitives.
uint64_t VerticesFor(D3DPRIMITIVETYPE type, uint64_t count);

// Draws count primitives from the vertex at start; vertices holds
// vertexCount vertices of the state's layout (checked by the caller).
void DrawPrimitives(const DrawState& state, D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t start,
                    uint32_t count);

// Fills the rectangle (clipped to the image) with a colour in 0..1.
void FillRect(Image& image, const RECT& rect, const float rgba[4]);

}  // namespace winport::d3d9
