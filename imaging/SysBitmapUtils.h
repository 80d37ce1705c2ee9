// Whole-bitmap pixel operations: the half-size copy behind every mip level,
// quarter turns, tiling, grey looks, alpha fills and straight-alpha
// compositing. Long operations stop when the progress hook answers False.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"

namespace cv {

// Each destination pixel (X, Y) is the source filtered with the kernel
// [1 2 1; 2 4 2; 1 2 1] / 16 centred on source pixel (2X, 2Y), the border
// pixels repeating outward. The caller sizes the destination
// ((w + 1) div 2, (h + 1) div 2). False when progress was cancelled.
bool HalveBitmap24(TSysBitmap* source, TSysBitmap* dest);
bool HalveBitmap32(TSysBitmap* source, TSysBitmap* dest);

// In place; false when progress was cancelled.
bool Rotate180Bitmap32(TSysBitmap* bitmap);
bool Rotate180Bitmap24(TSysBitmap* bitmap);
// Into a destination of the swapped size.
bool RotateBitmap90CW24(TSysBitmap* source, TSysBitmap* dest);
bool RotateBitmap90CW32(TSysBitmap* source, TSysBitmap* dest);
bool RotateBitmap90CCW24(TSysBitmap* source, TSysBitmap* dest);
bool RotateBitmap90CCW32(TSysBitmap* source, TSysBitmap* dest);

void SetAlphaRect(TSysBitmap* bitmap, const TRect& rect, uint8_t alpha);
bool IsOpaqueBitmap(TSysBitmap* bitmap);
void GrayscaleBitmap32(TSysBitmap* bitmap);
void DisabledLookBitmap32(TSysBitmap* bitmap);
bool BrightnessToAlpha32(TSysBitmap* bitmap);

// Repeats srcRect of the source over destRect, cut to clip, with the tiles
// aligned on destRect's top-left corner.
void TileBitmapRect(TSysBitmap* dest, TBitmap* source, const TRect& destRect, const TRect& srcRect,
                    const TRect& clip);
// Repeats srcRect over area, the tile grid shifted by phase. An empty
// source rectangle draws nothing.
void TileBitmap(TSysBitmap* dest, TBitmap* source, const TRect& area, const TRect& srcRect, TPoint phase);

// One entry of the compositing table, for destination alpha b and source
// alpha a.
struct TBlendEntry {
  uint8_t Alpha;
  uint8_t DestWeight;
  uint32_t Recip20;
};

// The 256 × 256 table, row b, column a; built once, on first use.
const TBlendEntry* InitBlendTable();
// Straight-alpha "over" of a width × height block of source at (srcX,
// srcY) onto destination at (x, y); false when nothing is left after
// clipping.
bool BlendBitmap32(TSysBitmap* dest, int32_t x, int32_t y, int32_t width, int32_t height, TSysBitmap* source,
                   int32_t srcX, int32_t srcY);
void BlendRow32(uint8_t* dest, const uint8_t* source, int32_t count);

}  // namespace cv
