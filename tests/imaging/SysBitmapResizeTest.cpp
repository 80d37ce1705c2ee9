/*
 * Checks the interpolating resize of 32-bit bitmaps by drawing into a destination prefilled with a
 * marker colour. Pixels that keep the marker were not drawn, so the same comparison proves both
 * the scaled values and the clipping. Scaled results are compared with hand-worked values or with
 * a larger reference drawing, and results with alpha 0 must come out as the colour passed last.
 */
#include "imaging/SysBitmapResize.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/imaging/PictureTestUtils.h"

namespace cv {
namespace {

constexpr uint32_t kMarker = 0x12345678;
// Alpha 0 with a non-zero colour, so a substituted pixel can be told from a cleared one.
constexpr uint32_t kTransparent = 0x00ABCDEF;

uint32_t Pixel32(TSysBitmap* bitmap, int32_t x, int32_t y) {
  uint32_t value;
  // Copying the bytes avoids reading a byte pointer through a uint32_t pointer, which would break
  // the aliasing rules.
  std::memcpy(&value, PixelAt(bitmap, x, y), 4);
  return value;
}

TRef<TSysBitmap> Filled(int32_t w, int32_t h, uint32_t color) {
  auto bitmap = Own(CreateSysBitmap(w, h, A8R8G8B8));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) std::memcpy(PixelAt(bitmap.Get(), x, y), &color, 4);
  return bitmap;
}

TEST(SysBitmapResize, InterpolatesWithSixteenBitWeights) {
  auto source = MakeBitmap(2, 1, A8R8G8B8, [](int32_t x, int32_t, int32_t c) {
    return uint8_t(c == 3 ? 255 : x * 200);
  });
  auto dest = Filled(3, 2, kMarker);
  ResizeBitmapRect32(dest.Get(), source.Get(), {0, 0, 3, 2}, {0, 0, 2, 1}, kTransparent);
  for (int32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(Pixel32(dest.Get(), 0, y), 0xFF000000u);
    // Three columns over two pixels step by 0.5 with ends on ends: halfway between 0 and 200 is
    // 100, or 0x64. The single source row serves both destination rows.
    EXPECT_EQ(Pixel32(dest.Get(), 1, y), 0xFF646464u);
    EXPECT_EQ(Pixel32(dest.Get(), 2, y), 0xFFC8C8C8u);
  }
  auto same = NoiseBitmap(7, 5, A8R8G8B8, 11);
  for (int32_t y = 0; y < 5; ++y) PixelAt(same.Get(), 0, y)[3] = 255;
  auto copy = Filled(7, 5, 0);
  ResizeBitmapRect32(copy.Get(), same.Get(), {0, 0, 7, 5}, {0, 0, 7, 5}, kTransparent);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      // Noise outside column 0 may hold alpha 0, and such pixels take kTransparent even when
      // nothing is scaled.
      uint32_t expected = PixelAt(same.Get(), x, y)[3] == 0 ? kTransparent : Pixel32(same.Get(), x, y);
      EXPECT_EQ(Pixel32(copy.Get(), x, y), expected) << x << "," << y;
    }
}

TEST(SysBitmapResize, TransparentResultsTakeTheColour) {
  // The red under alpha 0 must not survive into the result.
  auto source = Filled(4, 4, 0x00FF0000);
  auto dest = Filled(6, 6, kMarker);
  ResizeBitmapRect32(dest.Get(), source.Get(), {1, 1, 5, 4}, {0, 0, 4, 4}, kTransparent);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      // Right and bottom are exclusive: {1, 1, 5, 4} covers columns 1 to 4 and rows 1 to 3.
      bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
      EXPECT_EQ(Pixel32(dest.Get(), x, y), inside ? kTransparent : kMarker) << x << "," << y;
    }
}

TEST(SysBitmapResize, RectangleOutsideTheBitmapDrawsItsVisiblePart) {
  auto source = NoiseBitmap(5, 5, A8R8G8B8, 4);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x) PixelAt(source.Get(), x, y)[3] = 255;
  // The whole rectangle drawn into a larger bitmap is the reference.
  auto whole = Filled(12, 12, kMarker);
  ResizeBitmapRect32(whole.Get(), source.Get(), {0, 0, 9, 8}, {0, 0, 5, 5}, kTransparent);
  auto cut = Filled(6, 5, kMarker);
  // This rectangle is also 9 x 8, moved by (-3, -2), so clipping must keep the scale and phase of
  // the whole drawing: cut (0, 0) equals whole (3, 2).
  ResizeBitmapRect32(cut.Get(), source.Get(), {-3, -2, 6, 6}, {0, 0, 5, 5}, kTransparent);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(Pixel32(cut.Get(), x, y), Pixel32(whole.Get(), x + 3, y + 2)) << x << "," << y;
    }
  auto untouched = Filled(3, 3, kMarker);
  // The first rectangle lies outside the 3 x 3 bitmap and the second call has an empty source;
  // both must leave the markers alone.
  ResizeBitmapRect32(untouched.Get(), source.Get(), {5, 5, 9, 9}, {0, 0, 5, 5}, kTransparent);
  ResizeBitmapRect32(untouched.Get(), source.Get(), {0, 0, 3, 3}, {0, 0, 0, 0}, kTransparent);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(Pixel32(untouched.Get(), x, y), kMarker);
}

TEST(SysBitmapResize, OnlyStraightAlphaBitmaps) {
  auto rgb = Own(CreateSysBitmap(2, 2, R8G8B8));
  auto rgba = Filled(2, 2, 0);
  EXPECT_EQ(AssertText([&] { ResizeBitmapRect32(rgba.Get(), rgb.Get(), {0, 0, 2, 2}, {0, 0, 2, 2}, 0); }), u"");
  EXPECT_EQ(AssertText([&] { ResizeBitmapRect32(rgb.Get(), rgba.Get(), {0, 0, 2, 2}, {0, 0, 2, 2}, 0); }), u"");
}

}  // namespace
}  // namespace cv
