// Inside the device: the memory of one surface or volume level, its pixel
// formats, and the conversions between stored texels and float colours.
#pragma once

#include <cstdint>
#include <memory>

#include "winport/d3d9/d3d9_types.h"

namespace winport::d3d9 {

// Bytes per texel; 0 for a format the device does not store.
uint32_t BytesPerTexel(D3DFORMAT format);
bool IsTextureFormat(D3DFORMAT format);
bool IsRenderTargetFormat(D3DFORMAT format);

// The memory of a level: a big one from the pages kept for big pictures
// (huge pages, handed back for the next one), a small one from the heap;
// either starts on a cache line.
struct ImageMemory {
  void operator()(uint8_t* bytes) const;
};
using ImageBytes = std::unique_ptr<uint8_t[], ImageMemory>;
// Zero-filled memory for a level, or nil.
ImageBytes AllocateImageBytes(size_t bytes);

// One level: width x height texels in each of depth slices.
struct Image {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 1;
  uint32_t pitch = 0;
  uint32_t slicePitch = 0;
  ImageBytes bytes;

  uint8_t* Row(uint32_t y, uint32_t z = 0) const { return bytes.get() + size_t(z) * slicePitch + size_t(y) * pitch; }
  uint64_t ByteSize() const { return uint64_t(slicePitch) * depth; }
};

// A zero-filled level; nil for an unknown format or a size beyond the
// device's limits.
std::unique_ptr<Image> MakeImage(D3DFORMAT format, uint32_t width, uint32_t height, uint32_t depth = 1);

// One texel as r, g, b, a in 0..1 (alpha 1 for formats without it).
void LoadTexel(D3DFORMAT format, const uint8_t* texel, float rgba[4]);
// Stores r, g, b, a (clamped to 0..1, rounded to the nearest step).
void StoreTexel(D3DFORMAT format, uint8_t* texel, const float rgba[4]);
void ColorToFloat(D3DCOLOR color, float rgba[4]);

// Copies a rectangle between levels of the same format.
void CopyRect(const Image& source, uint32_t sx, uint32_t sy, Image& destination, uint32_t dx, uint32_t dy,
              uint32_t width, uint32_t height);

// The float to unsigned-normalised conversion: clamped, NaN as 0, rounded.
inline uint32_t ToUnorm(float value, float scale) {
  if (!(value > 0.0f)) return 0;
  if (value >= 1.0f) return uint32_t(scale);
  return uint32_t(value * scale + 0.5f);
}

}  // namespace winport::d3d9
