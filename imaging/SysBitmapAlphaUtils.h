// Alpha from two renderings of the same content, one on black and one on
// white (how window content and icons are captured), and the conversion of
// premultiplied pixels to straight alpha through a reciprocal table.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"

namespace cv {

// T[0] = 256, T[i] = 65280 div i: v·T[a] div 256 ≈ v·255 / a.
const uint32_t* ReciprocalTable();

// onBlack (A8R8G8B8 or A8r8g8b8) gets the alpha; its colour stays as
// rendered on black, premultiplied. onWhite is R8G8B8 and at least as large.
void AlphaFromTwoRenders(TSysBitmap* onBlack, TSysBitmap* onWhite);
// The same into straight colour; fully transparent pixels become colour
// (0xAARRGGBB).
void AlphaFromTwoRendersStraight(TSysBitmap* onBlack, TSysBitmap* onWhite, uint32_t colour);
void UnpremultiplyBitmap32(TSysBitmap* bitmap, uint32_t colour);
// True at the first pixel of non-zero alpha; allZero tells, after a False
// answer, whether every pixel was 0.
bool BitmapHasAlpha32(TSysBitmap* bitmap, bool& allZero);

}  // namespace cv
