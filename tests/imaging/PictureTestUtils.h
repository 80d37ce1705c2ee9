// Bitmaps for the picture tests: made from a function of position and
// channel, or filled with reproducible noise, and read pixel by pixel.
#pragma once

#include <cstdint>
#include <functional>

#include "imaging/SysBitmap.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace cv {

using TChannelFunc = std::function<uint8_t(int32_t x, int32_t y, int32_t channel)>;

inline uint8_t* PixelAt(TSysBitmap* bitmap, int32_t x, int32_t y) {
  return bitmap->ScanLines[static_cast<size_t>(y)] + size_t(x) * size_t(bitmap->GetBytesPerPixel());
}

inline TRef<TSysBitmap> MakeBitmap(int32_t width, int32_t height, TPixelFormat* format, const TChannelFunc& value) {
  auto bitmap = Own(CreateSysBitmap(width, height, format));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int32_t c = 0; c < format->BytesPerPixel; ++c) PixelAt(bitmap.Get(), x, y)[c] = value(x, y, c);
  return bitmap;
}

// The same noise for the same seed on every run.
inline TRef<TSysBitmap> NoiseBitmap(int32_t width, int32_t height, TPixelFormat* format, uint32_t seed) {
  uint32_t state = seed;
  return MakeBitmap(width, height, format, [&](int32_t, int32_t, int32_t) {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state >> 24);
  });
}

inline bool SamePixels(TSysBitmap* a, TSysBitmap* b) {
  if (a->Width != b->Width || a->Height != b->Height || a->GetBytesPerPixel() != b->GetBytesPerPixel()) return false;
  size_t rowBytes = size_t(a->Width) * size_t(a->GetBytesPerPixel());
  for (int32_t y = 0; y < a->Height; ++y)
    for (size_t i = 0; i < rowBytes; ++i)
      if (a->ScanLines[static_cast<size_t>(y)][i] != b->ScanLines[static_cast<size_t>(y)][i]) return false;
  return true;
}

}  // namespace cv
