// Inside the device: texture sampling over a span of pixels, with point,
// bilinear and anisotropic filters, mip selection with LOD bias, and the
// wrap, mirror and clamp address modes, for 2-D and volume textures.
#pragma once

#include "winport/d3d9/draw_state.h"

namespace winport::d3d9 {

constexpr int kSpanWidth = 128;

// Coordinates of n pixels (normalised: 0..1 across the texture). The
// derivatives per screen pixel may be nil when the unit needs no level of
// detail; w is only read for volume textures; bias adds to the sampler's.
struct SampleRequest {
  int count = 0;
  const float* u = nullptr;
  const float* v = nullptr;
  const float* w = nullptr;
  const float* dudx = nullptr;
  const float* dvdx = nullptr;
  const float* dudy = nullptr;
  const float* dvdy = nullptr;
  const float* bias = nullptr;
};

// The filtered texels of one level of a 32-bit texture as 0xAARRGGBB, for
// the integer path of the pixel stage.
void FetchTexels8888(const SamplerUnit& unit, const Image& image, bool linear, const float* u, const float* v, int n,
                     uint32_t* texels);

// Writes r, g, b, a of each pixel; an unbound unit gives (0, 0, 0, 1).
void SampleSpan(const SamplerUnit& unit, const SampleRequest& request, float* r, float* g, float* b, float* a);

}  // namespace winport::d3d9
