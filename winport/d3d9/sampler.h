// Inside the device: texture sampling over a span of pixels, with point,
// bilinear and anisotropic filters, mip selection with LOD bias, and the
// wrap, mirror and clamp address modes, for 2-D and volume textures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// The texel columns that a span of pixels reads from a 32-bit texture: for
// each pixel the first texel, its neighbour and the 8-bit weight between
// them. A triangle drawn upright reads the same columns on every row, so the
// pixel stage works them out once and keeps them while the coordinates stay.
struct TexelColumns {
  int count = 0;
  alignas(16) int first[kSpanWidth];
  alignas(16) int second[kSpanWidth];
  alignas(16) uint32_t weight[kSpanWidth];
  // w and 256 - w of each pixel in four 16-bit lanes, one per channel.
  alignas(16) int16_t weights[kSpanWidth][4];
  alignas(16) int16_t inverses[kSpanWidth][4];
  // Some pixel has a weight other than 0.
  bool weighed = false;
  // first[i] == first[0] + i: the span copies a run of texels.
  bool run = false;
  // second[i] == first[i] + 1: every pair lies side by side in memory.
  bool adjacent = false;
};

// The columns of n pixels at normalised coordinates u (n <= kSpanWidth).
void MakeTexelColumns(const float* u, int n, int width, DWORD addressU, bool linear, TexelColumns& columns);

// The filtered texels of the first n pixels whose columns are given (n up
// to their count; the flags of a longer span hold for its start too) and
// whose rows are at the coordinates v, as 0xAARRGGBB. upright says that
// every v is the same, and then only v[0] is read. Answers where the texels
// are: texels, or the texture's own memory when the span copies a run of
// one row (read it with memcpy or unaligned loads).
const uint32_t* FetchTexelRow8888(const SamplerUnit& unit, const Image& image, bool linear,
                                  const TexelColumns& columns, int n, const float* v, bool upright, uint32_t* texels);

// The bilinear texels of n pixels of a 32-bit texture clamped on both axes,
// at u = u0 + du * i and v = v0 + dv * i for pixel i, as 0xAARRGGBB: the same
// as MakeTexelColumns and FetchTexelRow8888 give for those coordinates, for
// a picture turned on the screen, whose rows read a slanted line of texels.
// uAhead and vAhead are how far the coordinates move a few rows further
// down, whose texels are fetched ahead. The texture has at least two texels
// each way; texels has room for n rounded up to a multiple of four.
void FetchTurnedRow8888(const Image& image, float u0, float du, float v0, float dv, float uAhead, float vAhead,
                        int n, uint32_t* texels);

// The filtered texels of one level of a 32-bit texture as 0xAARRGGBB.
void FetchTexels8888(const SamplerUnit& unit, const Image& image, bool linear, const float* u, const float* v, int n,
                     uint32_t* texels);

// The row filter of the embedded blur programs, when SampleSpan would take
// the unit's samples eight at a time (else false, nothing done): for each
// pixel, the sample at (u, v) times weights[0], plus for k = 1..3 the sum
// of the samples with the coordinate along axis (0 for u, 1 for v) moved
// by +offsets[k - 1] and by -offsets[k - 1], each saturated to 0..1, times
// weights[k], summed in that order, per channel into out. The lanes up to
// n rounded up to eight are written; u and v have as many.
bool SampleSevenTaps8888(const SamplerUnit& unit, int axis, const float* u, const float* v, int n,
                         const float offsets[3], const float weights[4], float* const out[4]);

// A texture with levels, or with a filter of its own for minification, is
// sampled from its base level alone as a texture without levels would be
// where a pixel's footprint is at most this long, squared, in texels of the
// first level: its level of detail is at most 1/512 (a picture drawn one
// to one has footprints a rounding above 1, whose next level would weigh
// under 1/350).
inline float MagnifiedFootprint2(const SamplerUnit& unit) {
  float limit = std::exp2(1.0f / 512 - unit.lodBias);
  return limit * limit;
}

// Whether a pixel whose coordinates move by these derivatives per screen
// pixel is within the footprint limit2 (MagnifiedFootprint2) along both axes,
// whatever the anisotropic taps would divide it by. Compared squared,
// without a root or a logarithm per pixel.
inline bool Magnified(const SamplerUnit& unit, float limit2, float dudx, float dvdx, float dudy, float dvdy) {
  auto finite = [](float value) { return std::isfinite(value) ? value : 0.0f; };
  const Image& top = *unit.levels[0];
  float tw = float(top.width), th = float(top.height);
  float xu = finite(dudx) * tw, xv = finite(dvdx) * th;
  float yu = finite(dudy) * tw, yv = finite(dvdy) * th;
  return std::max(xu * xu + xv * xv, yu * yu + yv * yv) <= limit2;
}

// Writes r, g, b, a of each pixel; an unbound unit gives (0, 0, 0, 1).
void SampleSpan(const SamplerUnit& unit, const SampleRequest& request, float* r, float* g, float* b, float* a);

}  // namespace winport::d3d9
