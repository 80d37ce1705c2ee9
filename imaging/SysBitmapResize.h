// Bilinear scaling of a rectangle of a 32-bit straight-alpha bitmap onto a
// rectangle of another, with weights in 1/65536 steps and a fixed colour for
// results that come out fully transparent.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"

namespace cv {

namespace SysBitmapResize {

// One destination column: the two source columns and the share of Index1
// in 1/65536.
struct TMap {
  int32_t Index0;
  int32_t Index1;
  int32_t Weight;
};

}  // namespace SysBitmapResize

// Both bitmaps must be A8R8G8B8. Results of alpha 0 are written as
// transparentColor (0xAARRGGBB); only the part of destRect inside the
// destination is drawn.
void ResizeBitmapRect32(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, const TRect& sourceRect,
                        uint32_t transparentColor);

}  // namespace cv
