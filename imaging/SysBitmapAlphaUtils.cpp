/*
 * Recovers alpha from two renderings of one picture, on black and on white, and turns
 * premultiplied pixels into straight ones. The work is done in place on 4-byte pixels with alpha
 * in the last byte; the white rendering is only read. Both straight forms divide through one
 * shared reciprocal table. Formats are checked before any pixel is read, and onBlack before the
 * pair, since CheckPair reads its size.
 */
#include "imaging/SysBitmapAlphaUtils.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"SysBitmapAlphaUtils";
constexpr int32_t kAlphaIndex = 3;
constexpr int32_t kColorChannels = 3;
constexpr int32_t kOpaque = 255;
constexpr uint32_t kReciprocalOfZero = 256;
// This is 255 * 256, so a table entry is 255 / alpha in steps of 1/256.
constexpr uint32_t kReciprocalNumerator = 65280;
constexpr size_t kReciprocalEntries = 256;
constexpr int32_t kReciprocalShift = 8;

void CheckFormat(TSysBitmap* bitmap, TPixelFormat* a, TPixelFormat* b, int line) {
  if (!bitmap || (bitmap->PixelFormat != a && bitmap->PixelFormat != b)) AssertFailure(u"", kUnit, line);
}

// Reading onWhite over onBlack's size must stay inside onWhite.
void CheckPair(TSysBitmap* onBlack, TSysBitmap* onWhite, int line) {
  CheckFormat(onWhite, R8G8B8, R8G8B8, line);
  if (onWhite->Width < onBlack->Width || onWhite->Height < onBlack->Height) AssertFailure(u"", kUnit, line);
}

// 255 minus the smallest amount by which the white rendering is brighter.
int32_t CoverageOf(const uint8_t* black, const uint8_t* white) {
  // A channel that reads 50 on black and 178 on white gives 127. The result is never below 0, but
  // exceeds 255 where some channel is darker on white.
  int32_t m = black[0] - white[0] + kOpaque;
  for (int c = 1; c < kColorChannels; ++c) m = std::max(m, black[c] - white[c] + kOpaque);
  return m;
}

template <class F>
void ForEachPair(TSysBitmap* onBlack, TSysBitmap* onWhite, F&& f) {
  for (int32_t y = 0; y < onBlack->Height; ++y) {
    uint8_t* black = onBlack->ScanLines[static_cast<size_t>(y)];
    const uint8_t* white = onWhite->ScanLines[static_cast<size_t>(y)];
    for (int32_t x = 0; x < onBlack->Width; ++x, black += 4, white += 3) f(black, CoverageOf(black, white));
  }
}

void Unpremultiply(uint8_t* p, uint32_t alpha, const uint32_t* table) {
  // At alpha 128 the entry is 510, so 64 becomes 64 * 510 >> 8 = 127. A channel should not exceed
  // alpha, or the quotient can outgrow the byte.
  for (int c = 0; c < kColorChannels; ++c) p[c] = static_cast<uint8_t>((p[c] * table[alpha]) >> kReciprocalShift);
}

}  // namespace

const uint32_t* ReciprocalTable() {
  static const std::array<uint32_t, kReciprocalEntries> table = [] {
    std::array<uint32_t, kReciprocalEntries> t{};
    // Entry 0 leaves a channel as it is, a factor of 256 / 256.
    t[0] = kReciprocalOfZero;
    for (uint32_t i = 1; i < kReciprocalEntries; ++i) t[i] = kReciprocalNumerator / i;
    return t;
  }();
  return table.data();
}

// A rendering on black already holds premultiplied colour, so partly covered pixels need only
// their alpha byte written.
void AlphaFromTwoRenders(TSysBitmap* onBlack, TSysBitmap* onWhite) {
  CheckFormat(onBlack, A8R8G8B8, A8r8g8b8, __LINE__);
  CheckPair(onBlack, onWhite, __LINE__);
  ForEachPair(onBlack, onWhite, [](uint8_t* p, int32_t m) {
    if (m >= kOpaque)
      p[kAlphaIndex] = kOpaque;
    else if (m < 1)
      std::memset(p, 0, 4);
    else
      p[kAlphaIndex] = static_cast<uint8_t>(m);
  });
}

void AlphaFromTwoRendersStraight(TSysBitmap* onBlack, TSysBitmap* onWhite, uint32_t colour) {
  CheckFormat(onBlack, A8R8G8B8, A8R8G8B8, __LINE__);
  CheckPair(onBlack, onWhite, __LINE__);
  const uint32_t* table = ReciprocalTable();
  ForEachPair(onBlack, onWhite, [&](uint8_t* p, int32_t m) {
    if (m >= kOpaque) {
      p[kAlphaIndex] = kOpaque;
    } else if (m < 1) {
      // All four bytes are replaced, so the alpha of such a pixel comes from colour too.
      std::memcpy(p, &colour, 4);
    } else {
      // No channel of p exceeds m, because white is at most 255, so the quotient fits a byte.
      Unpremultiply(p, static_cast<uint32_t>(m), table);
      p[kAlphaIndex] = static_cast<uint8_t>(m);
    }
  });
}

void UnpremultiplyBitmap32(TSysBitmap* bitmap, uint32_t colour) {
  CheckFormat(bitmap, A8R8G8B8, A8R8G8B8, __LINE__);
  const uint32_t* table = ReciprocalTable();
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    uint8_t* p = bitmap->ScanLines[static_cast<size_t>(y)];
    for (int32_t x = 0; x < bitmap->Width; ++x, p += 4) {
      uint32_t alpha = p[kAlphaIndex];
      if (alpha == 0)
        std::memcpy(p, &colour, 4);
      else if (alpha < kOpaque)
        Unpremultiply(p, alpha, table);
    }
  }
}

bool BitmapHasAlpha32(TSysBitmap* bitmap, bool& allZero) {
  CheckFormat(bitmap, A8R8G8B8, A8r8g8b8, __LINE__);
  allZero = true;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    const uint8_t* p = bitmap->ScanLines[static_cast<size_t>(y)];
    for (int32_t x = 0; x < bitmap->Width; ++x, p += 4) {
      uint32_t value;
      std::memcpy(&value, p, 4);
      // Tested before the return, so allZero is false whenever the result is true. An empty bitmap
      // gives false with allZero true.
      if (value != 0) allZero = false;
      if (p[kAlphaIndex] != 0) return true;
    }
  }
  return false;
}

}  // namespace cv
