/*
 * The pixel loops walk raw scan lines, so the bytes per pixel of a bitmap are checked before they
 * start. Halving and quarter turns read one bitmap and write another; half turns, alpha fills and
 * grey looks change the bitmap in place. Loops that report progress ask before each row, or pair
 * of rows, and stop when the answer is false, leaving the rows already done as they are.
 * Compositing runs from BlendBitmap32, which clips, to BlendRow32, which takes its weights from a
 * table built on first use.
 */
#include "imaging/SysBitmapUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"SysBitmapUtils";
constexpr int32_t kAlphaIndex = 3;
constexpr int32_t kColorChannels = 3;
constexpr uint32_t kOpaque = 255;
constexpr int32_t kBlendTableSide = 256;
constexpr double kRecipScale = 1048576.0;  // 2^20
constexpr int32_t kRecipShift = 20;
// Round(2^20 / 255) comes out as 4112, one short of making full-scale sums
// reach 255.
constexpr uint32_t kShortFullScaleRecip = 4112;
// With alpha and channel both at 255 the sum is 65025: times 4112 and shifted by 20 it gives 254,
// times 4113 it gives 255.
constexpr uint32_t kFullScaleRecip = 4113;
constexpr uint32_t kWhiteCubed = 16581375;  // 255³
constexpr int32_t kHalvingShift = 4;

void CheckBytes(TSysBitmap* bitmap, int32_t bytes, int line) {
  if (!bitmap || !bitmap->PixelFormat || bitmap->GetBytesPerPixel() != bytes) AssertFailure(u"", kUnit, line);
}

void CheckFormat(TSysBitmap* bitmap, TPixelFormat* format, int line) {
  if (!bitmap || bitmap->PixelFormat != format) AssertFailure(u"", kUnit, line);
}

inline int32_t ClampIndex(int32_t i, int32_t size) { return i < 0 ? 0 : (i >= size ? size - 1 : i); }

template <int N>
bool Halve(TSysBitmap* source, TSysBitmap* dest) {
  int32_t sw = source->Width, sh = source->Height, dw = dest->Width, dh = dest->Height;
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return true;
  // Below n the right neighbour 2x + 1 is still inside the source, so those columns need no
  // clamping. A source 5 wide and a destination 3 wide give n = 2; x = 2 wants column 5 and gets
  // column 4.
  int32_t n = std::min(dw, sw / 2);
  int32_t m = std::min(dh, sh / 2);
  // The filter is separable: the vertical 1-2-1 sums of a row triple are
  // formed once per source column, then combined 1-2-1 horizontally.
  int32_t columns = static_cast<int32_t>(std::min<int64_t>(sw, 2 * int64_t(dw)));
  // A vertical sum reaches 4 · 255 = 1020, too much for a byte. The horizontal pass brings the
  // total weight to 16, which the shift by 4 takes out again.
  std::vector<uint16_t> sums(size_t(columns) * N);
  float fraction = 0;
  float step = 1.0f / static_cast<float>(dh + m);
  for (int32_t y = 0; y < dh; ++y) {
    if (!ReportProgress(source, fraction)) return false;
    fraction += step;
    const uint8_t* above = source->ScanLines[static_cast<size_t>(ClampIndex(2 * y - 1, sh))];
    const uint8_t* middle = source->ScanLines[static_cast<size_t>(ClampIndex(2 * y, sh))];
    const uint8_t* below = source->ScanLines[static_cast<size_t>(ClampIndex(2 * y + 1, sh))];
    for (size_t i = 0; i < sums.size(); ++i)
      sums[i] = static_cast<uint16_t>(above[i] + 2 * middle[i] + below[i]);
    uint8_t* out = dest->ScanLines[static_cast<size_t>(y)];
    auto combine = [&](int32_t x, int32_t left, int32_t centre, int32_t right) {
      const uint16_t* l = &sums[size_t(left) * N];
      const uint16_t* c = &sums[size_t(centre) * N];
      const uint16_t* r = &sums[size_t(right) * N];
      uint8_t* pixel = out + size_t(x) * N;
      for (int k = 0; k < N; ++k) pixel[k] = static_cast<uint8_t>((l[k] + 2 * c[k] + r[k]) >> kHalvingShift);
    };
    auto combineClamped = [&](int32_t x) {
      combine(x, ClampIndex(2 * x - 1, columns), ClampIndex(2 * x, columns), ClampIndex(2 * x + 1, columns));
    };
    combineClamped(0);
    for (int32_t x = 1; x < n; ++x) combine(x, 2 * x - 1, 2 * x, 2 * x + 1);
    // Starts at 1 even when n is 0, as with a source one pixel wide, because column 0 is already
    // written.
    for (int32_t x = std::max(n, 1); x < dw; ++x) combineClamped(x);
  }
  ReportProgress(source, 1.0f);
  return true;
}

template <int N>
void SwapPixels(uint8_t* a, uint8_t* b) {
  uint8_t t[N];
  std::memcpy(t, a, N);
  std::memcpy(a, b, N);
  std::memcpy(b, t, N);
}

template <int N>
bool Rotate180(TSysBitmap* bitmap) {
  int32_t w = bitmap->Width, h = bitmap->Height;
  float fraction = 0;
  float step = h > 0 ? 2.0f / static_cast<float>(h) : 0.0f;
  // Rows are exchanged from both ends inwards, each pixel with its mirror image in the other row,
  // so no second bitmap is needed.
  for (int32_t top = 0, bottom = h - 1; top <= bottom; ++top, --bottom) {
    if (!ReportProgress(bitmap, fraction)) return false;
    fraction += step;
    uint8_t* a = bitmap->ScanLines[static_cast<size_t>(top)];
    uint8_t* b = bitmap->ScanLines[static_cast<size_t>(bottom)];
    // The middle row of an odd height is its own partner; a full-width exchange would swap each
    // pair twice and undo itself, so the walk stops at the centre.
    if (top == bottom) {
      for (int32_t x = 0, r = w - 1; x < r; ++x, --r) SwapPixels<N>(a + size_t(x) * N, a + size_t(r) * N);
    } else {
      for (int32_t x = 0; x < w; ++x) SwapPixels<N>(a + size_t(x) * N, b + size_t(w - 1 - x) * N);
    }
  }
  ReportProgress(bitmap, 1.0f);
  return true;
}

// Quarter turn: source (x, y) goes to destination column (clockwise ?
// H - 1 - y : y), row (clockwise ? x : W - 1 - x).
template <int N>
bool Rotate90(TSysBitmap* source, TSysBitmap* dest, bool clockwise, int line) {
  CheckBytes(source, N, line);
  CheckBytes(dest, N, line);
  int32_t w = source->Width, h = source->Height;
  if (dest->Width != h || dest->Height != w) AssertFailure(u"", kUnit, line);
  float fraction = 0;
  float step = h > 0 ? 1.0f / static_cast<float>(h) : 0.0f;
  for (int32_t y = 0; y < h; ++y) {
    if (!ReportProgress(source, fraction)) return false;
    fraction += step;
    const uint8_t* row = source->ScanLines[static_cast<size_t>(y)];
    // One source row fills one destination column, so this byte offset holds for the whole row.
    // Clockwise, a 3 × 2 source sends (0, 0) to column 1, row 0, and (2, 1) to column 0, row 2.
    size_t column = size_t(clockwise ? h - 1 - y : y) * N;
    for (int32_t x = 0; x < w; ++x) {
      int32_t target = clockwise ? x : w - 1 - x;
      std::memcpy(dest->ScanLines[static_cast<size_t>(target)] + column, row + size_t(x) * N, N);
    }
  }
  ReportProgress(source, 1.0f);
  return true;
}

template <class F>
void ForEachPixel32(TSysBitmap* bitmap, F&& f) {
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    uint8_t* p = bitmap->ScanLines[static_cast<size_t>(y)];
    for (int32_t x = 0; x < bitmap->Width; ++x, p += 4) f(p);
  }
}

void GreyPixel(uint8_t* p) {
  // A plain mean, rounded down, with no weights for perceived brightness: 255, 0, 0 gives 85.
  auto grey = static_cast<uint8_t>((p[0] + p[1] + p[2]) / kColorChannels);
  p[0] = p[1] = p[2] = grey;
}

std::vector<TBlendEntry> BuildBlendTable() {
  std::vector<TBlendEntry> table(size_t(kBlendTableSide) * kBlendTableSide);
  for (uint32_t b = 0; b < kBlendTableSide; ++b) {
    for (uint32_t a = 0; a < kBlendTableSide; ++a) {
      TBlendEntry& e = table[b * kBlendTableSide + a];
      // For a = b = 128 the entry is Alpha 255 - 63 = 192, DestWeight 63 and Recip20 5461.
      // DestWeight is rounded down and Alpha up, so a + DestWeight never exceeds Alpha, which
      // keeps blended channels within 255.
      uint32_t alpha = kOpaque - ((kOpaque - a) * (kOpaque - b) / kOpaque);
      e.Alpha = static_cast<uint8_t>(alpha);
      e.DestWeight = static_cast<uint8_t>(b * (kOpaque - a) / kOpaque);
      // Alpha is 0 only when both inputs are 0; that entry keeps a zero reciprocal instead of
      // dividing by 0.
      if (alpha > 0) {
        auto recip = static_cast<uint32_t>(std::nearbyint(kRecipScale / alpha));
        e.Recip20 = recip == kShortFullScaleRecip ? kFullScaleRecip : recip;
      }
    }
  }
  return table;
}

}  // namespace

bool HalveBitmap24(TSysBitmap* source, TSysBitmap* dest) {
  CheckBytes(source, 3, __LINE__);
  CheckBytes(dest, 3, __LINE__);
  return Halve<3>(source, dest);
}

bool HalveBitmap32(TSysBitmap* source, TSysBitmap* dest) {
  CheckBytes(source, 4, __LINE__);
  CheckBytes(dest, 4, __LINE__);
  return Halve<4>(source, dest);
}

bool Rotate180Bitmap32(TSysBitmap* bitmap) {
  if (!bitmap || !bitmap->PixelFormat || bitmap->PixelFormat->BitsPerPixel != 32) AssertFailure(u"", kUnit, __LINE__);
  CheckBytes(bitmap, 4, __LINE__);
  return Rotate180<4>(bitmap);
}

bool Rotate180Bitmap24(TSysBitmap* bitmap) {
  CheckBytes(bitmap, 3, __LINE__);
  return Rotate180<3>(bitmap);
}

bool RotateBitmap90CW24(TSysBitmap* source, TSysBitmap* dest) { return Rotate90<3>(source, dest, true, __LINE__); }
bool RotateBitmap90CW32(TSysBitmap* source, TSysBitmap* dest) { return Rotate90<4>(source, dest, true, __LINE__); }
bool RotateBitmap90CCW24(TSysBitmap* source, TSysBitmap* dest) { return Rotate90<3>(source, dest, false, __LINE__); }
bool RotateBitmap90CCW32(TSysBitmap* source, TSysBitmap* dest) { return Rotate90<4>(source, dest, false, __LINE__); }

void SetAlphaRect(TSysBitmap* bitmap, const TRect& rect, uint8_t alpha) {
  CheckBytes(bitmap, 4, __LINE__);
  TRect r;
  // Past this check the clipped rectangle has at least one row, so the step below cannot divide by
  // 0.
  if (!IntersectRect(r, rect, {0, 0, bitmap->Width, bitmap->Height})) return;
  float fraction = 0;
  float step = 1.0f / static_cast<float>(r.Bottom - r.Top);
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    if (!ReportProgress(bitmap, fraction)) return;
    fraction += step;
    uint8_t* p = bitmap->ScanLines[static_cast<size_t>(y)] + size_t(r.Left) * 4;
    for (int32_t x = r.Left; x < r.Right; ++x, p += 4) p[kAlphaIndex] = alpha;
  }
}

bool IsOpaqueBitmap(TSysBitmap* bitmap) {
  if (!bitmap || !bitmap->PixelFormat) return false;
  if (!bitmap->PixelFormat->HasAlpha) return true;
  // Only the 4-byte layouts keep alpha in a byte of their own.
  if (bitmap->GetBytesPerPixel() != 4) return false;
  bool opaque = true;
  ForEachPixel32(bitmap, [&](uint8_t* p) { opaque = opaque && p[kAlphaIndex] == kOpaque; });
  return opaque;
}

void GrayscaleBitmap32(TSysBitmap* bitmap) {
  if (!bitmap || !bitmap->PixelFormat || bitmap->GetBytesPerPixel() != 4) return;
  ForEachPixel32(bitmap, GreyPixel);
}

void DisabledLookBitmap32(TSysBitmap* bitmap) {
  if (!bitmap || !bitmap->PixelFormat || bitmap->GetBytesPerPixel() != 4) return;
  ForEachPixel32(bitmap, [](uint8_t* p) {
    GreyPixel(p);
    // A quarter of the alpha is kept, rounded down: 255 becomes 63, and values below 4 become 0.
    p[kAlphaIndex] = static_cast<uint8_t>(p[kAlphaIndex] >> 2);
  });
}

bool BrightnessToAlpha32(TSysBitmap* bitmap) {
  CheckFormat(bitmap, A8R8G8B8, __LINE__);
  float fraction = 0;
  float step = bitmap->Height > 0 ? 1.0f / static_cast<float>(bitmap->Height) : 0.0f;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    if (!ReportProgress(bitmap, fraction)) return false;
    fraction += step;
    uint8_t* p = bitmap->ScanLines[static_cast<size_t>(y)];
    for (int32_t x = 0; x < bitmap->Width; ++x, p += 4) {
      uint32_t e0 = p[0], e1 = p[1], e2 = p[2];
      // Alpha has to be taken first, from the colours as they were, because the steps below
      // lighten them.
      p[kAlphaIndex] = static_cast<uint8_t>(std::max({e0, e1, e2}));
      // Greys become pure white, so their brightness lives in alpha alone; black ends up as white
      // with alpha 0.
      if (e0 == e1 && e1 == e2) {
        p[0] = p[1] = p[2] = kOpaque;
        continue;
      }
      uint32_t d1 = static_cast<uint32_t>(std::abs(int32_t(e1) - int32_t(e0)));
      uint32_t d2 = static_cast<uint32_t>(std::abs(int32_t(e2) - int32_t(e1)));
      uint32_t d3 = static_cast<uint32_t>(std::abs(int32_t(e0) - int32_t(e2)));
      // The weight falls from 255³ for a nearly grey pixel to 0 once two channels differ by 255.
      // Channels 200, 200, 100 give 255 · 155 · 155 = 6126375, which lifts 200 to 220 and 100 to
      // 157. The product with the channel's distance to 255 stays below 255⁴ and so fits 32 bits.
      uint32_t w = (kOpaque - d1) * (kOpaque - d2) * (kOpaque - d3);
      for (int c = 0; c < kColorChannels; ++c) p[c] = static_cast<uint8_t>(p[c] + w * (kOpaque - p[c]) / kWhiteCubed);
    }
  }
  return true;
}

void TileBitmapRect(TSysBitmap* dest, TBitmap* source, const TRect& destRect, const TRect& srcRect,
                    const TRect& clip) {
  TRect area;
  if (!IntersectRect(area, destRect, clip)) return;
  // The grid stays anchored to destRect although only the visible part is drawn: a left edge of 10
  // cut to 25 gives phase -15.
  TileBitmap(dest, source, area, srcRect, {destRect.Left - area.Left, destRect.Top - area.Top});
}

void TileBitmap(TSysBitmap* dest, TBitmap* source, const TRect& area, const TRect& srcRect, TPoint phase) {
  int64_t tw = int64_t(srcRect.Right) - srcRect.Left;
  int64_t th = int64_t(srcRect.Bottom) - srcRect.Top;
  // A tile of no width or height would never advance.
  if (tw <= 0 || th <= 0) return;
  // Reduces the phase to 0..size without moving the grid: with size 10, -15 becomes 5 and 23
  // becomes 3. C++ remainders keep the sign of the dividend, hence the added size for negative
  // values.
  auto bring = [](int64_t p, int64_t size) {
    if (p < 0) return -p <= size ? p + size : p % size + size;
    return p > size ? p % size : p;
  };
  int64_t px = bring(phase.X, tw), py = bring(phase.Y, th);
  // Starting one tile before the phase fills the strip that a positive phase leaves at the top and
  // left; tiles wholly outside the area are skipped.
  for (int64_t y = area.Top + py - th; y < area.Bottom; y += th) {
    for (int64_t x = area.Left + px - tw; x < area.Right; x += tw) {
      auto fit = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
      TRect tile = {fit(x), fit(y), fit(x + tw), fit(y + th)};
      TRect r;
      if (!IntersectRect(r, tile, area)) continue;
      // A tile cut at its left or top is read from that far into srcRect: with x at area.Left - 5,
      // copying starts at srcRect.Left + 5.
      dest->CopyRect(r, source,
                     {static_cast<int32_t>(srcRect.Left + r.Left - x), static_cast<int32_t>(srcRect.Top + r.Top - y)},
                     0);
    }
  }
}

const TBlendEntry* InitBlendTable() {
  // A local static is initialised once even when several threads arrive together.
  static const std::vector<TBlendEntry> table = BuildBlendTable();
  return table.data();
}

bool BlendBitmap32(TSysBitmap* dest, int32_t x, int32_t y, int32_t width, int32_t height, TSysBitmap* source,
                   int32_t srcX, int32_t srcY) {
  CheckBytes(dest, 4, __LINE__);
  CheckBytes(source, 4, __LINE__);
  InitBlendTable();
  // BlendRow32 knows no bounds, so the rows below depend on the clipped position and size.
  if (!ClipCopyRect(x, y, width, height, srcX, srcY, {dest->Width, dest->Height}, {source->Width, source->Height}))
    return false;
  for (int32_t i = 0; i < height; ++i)
    BlendRow32(dest->ScanLines[static_cast<size_t>(y + i)] + size_t(x) * 4,
               source->ScanLines[static_cast<size_t>(srcY + i)] + size_t(srcX) * 4, width);
  return true;
}

void BlendRow32(uint8_t* dest, const uint8_t* source, int32_t count) {
  const TBlendEntry* table = InitBlendTable();
  for (int32_t i = 0; i < count; ++i, dest += 4, source += 4) {
    uint32_t a = source[kAlphaIndex];
    if (a == 0) continue;
    uint32_t b = dest[kAlphaIndex];
    // Neither case needs the table: an opaque source hides the destination, and a fully
    // transparent destination adds nothing, so all four bytes are copied, alpha included.
    if (a == kOpaque || b == 0) {
      std::memcpy(dest, source, 4);
      continue;
    }
    const TBlendEntry& e = table[b * kBlendTableSide + a];
    // Destination 100 and source 200, both with alpha 128, give (100 · 63 + 128 · 200) · 5461 >>
    // 20 = 166. The product stays below 2^28, so 32 bits are enough.
    for (int c = 0; c < kColorChannels; ++c)
      dest[c] = static_cast<uint8_t>(((dest[c] * uint32_t(e.DestWeight) + a * source[c]) * e.Recip20) >> kRecipShift);
    dest[kAlphaIndex] = e.Alpha;
  }
}

}  // namespace cv
