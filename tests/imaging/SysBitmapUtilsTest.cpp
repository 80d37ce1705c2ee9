/*
 * Checks the whole-bitmap routines: halving, turning, tiling, alpha blending and colour changes.
 * Small noise or formula-made bitmaps go through a routine, and the result is compared with a slow
 * reference or with bytes worked out by hand. Expected values depend on the routines' exact
 * integer rounding, so a change of rounding or clamping breaks them. The halving and turning
 * routines take their progress callback from the source bitmap and return false when it refuses.
 */
#include "imaging/SysBitmapUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/imaging/PictureTestUtils.h"

namespace cv {
namespace {

// The 3 x 3 kernel in double precision, with clamped coordinates.
double ReferenceHalf(TSysBitmap* source, int32_t x, int32_t y, int32_t channel) {
  // The weights add up to 4 in each direction, 16 in total, which is the divisor at the end.
  const double kernel[3] = {1, 2, 1};
  double sum = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      // The kernel is centred on source pixel (2x, 2y). Clamping makes an edge pixel stand in for
      // its missing neighbour, so its weight grows instead of the edge darkening.
      int32_t sx = std::clamp(2 * x + dx, 0, source->Width - 1);
      int32_t sy = std::clamp(2 * y + dy, 0, source->Height - 1);
      sum += kernel[dx + 1] * kernel[dy + 1] * PixelAt(source, sx, sy)[channel];
    }
  return sum / 16.0;
}

TRef<TSysBitmap> Halved(TSysBitmap* source) {
  // Sizes round up, so an odd last column or row still gets its own pixel and a 1 x 1 bitmap stays
  // 1 x 1.
  auto dest = Own(CreateSysBitmap((source->Width + 1) / 2, (source->Height + 1) / 2, source->PixelFormat));
  bool done = source->GetBytesPerPixel() == 3 ? HalveBitmap24(source, dest.Get()) : HalveBitmap32(source, dest.Get());
  EXPECT_TRUE(done);
  return dest;
}

TEST(SysBitmapUtils, HalvingMatchesTheDoubleReference) {
  struct Case {
    int32_t w, h;
    TPixelFormat* format;
  } cases[] = {{1, 1, R8G8B8}, {2, 2, R8G8B8}, {5, 3, R8G8B8}, {16, 9, R8G8B8}, {33, 17, R8G8B8},
               {1, 7, A8R8G8B8}, {6, 1, A8R8G8B8}, {7, 5, A8r8g8b8}, {64, 40, A8R8G8B8}};
  // Odd sizes put the last centre on the last column, where the right neighbour is clamped; even
  // sizes do not. Single rows and columns clamp on both sides at once.
  for (const auto& c : cases) {
    auto source = NoiseBitmap(c.w, c.h, c.format, uint32_t(c.w * 31 + c.h));
    auto dest = Halved(source.Get());
    for (int32_t y = 0; y < dest->Height; ++y)
      for (int32_t x = 0; x < dest->Width; ++x)
        for (int32_t k = 0; k < c.format->BytesPerPixel; ++k) {
          double exact = ReferenceHalf(source.Get(), x, y, k);
          int got = PixelAt(dest.Get(), x, y)[k];
          // The result is the exact average cut down, not rounded: 89.9 must give 89. Alpha is
          // averaged like the colour bytes.
          ASSERT_EQ(got, static_cast<int>(std::floor(exact))) << c.w << "x" << c.h << " at " << x << "," << y;
          ASSERT_LT(std::abs(got - exact), 1.0);
        }
  }
}

TEST(SysBitmapUtils, HalvingEdgeCases) {
  auto corner = MakeBitmap(2, 2, R8G8B8, [](int32_t x, int32_t y, int32_t) { return uint8_t(x == 0 && y == 0 ? 160 : 0); });
  // Clamping gives the corner a weight of 1 + 2 = 3 in both directions, so 160 * 9 / 16 = 90.
  EXPECT_EQ(PixelAt(Halved(corner.Get()).Get(), 0, 0)[0], 90);

  auto single = MakeBitmap(1, 1, A8R8G8B8, [](int32_t, int32_t, int32_t c) { return uint8_t(40 + c); });
  auto one = Halved(single.Get());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(PixelAt(one.Get(), 0, 0)[k], 40 + k);

  // Five columns give three; the last is centred on column 4, whose clamped
  // neighbour counts twice.
  const uint8_t columns[5] = {0, 0, 0, 64, 128};
  auto row = MakeBitmap(5, 1, R8G8B8, [&](int32_t x, int32_t, int32_t) { return columns[x]; });
  auto half = Halved(row.Get());
  EXPECT_EQ(half->Width, 3);
  // In a single row the three vertical neighbours are the same pixel, so the divisor 16 shrinks to
  // 4: 448 / 4 = 112.
  EXPECT_EQ(PixelAt(half.Get(), 2, 0)[0], (64 + 2 * 128 + 128) / 4);
}

// Accepts the first allow calls and refuses the next one. Brace lists set calls first, then allow,
// so {0, 2} lets two calls through.
struct ProgressStop {
  int calls = 0;
  int allow;
  static bool Answer(void* data, float) {
    auto* stop = static_cast<ProgressStop*>(data);
    return ++stop->calls <= stop->allow;
  }
};

TEST(SysBitmapUtils, CancelledProgressStops) {
  auto source = NoiseBitmap(8, 8, R8G8B8, 9);
  ProgressStop stop{0, 2};
  source->Progress = {ProgressStop::Answer, &stop};
  auto dest = Own(CreateSysBitmap(4, 4, R8G8B8));
  EXPECT_FALSE(HalveBitmap24(source.Get(), dest.Get()));
  // Two accepted calls and the refused one: after a refusal the routine must not ask again.
  EXPECT_EQ(stop.calls, 3);
  // The source still points at this object, so assigning it resets the counter for the next
  // routine.
  stop = {0, 1};
  EXPECT_FALSE(Rotate180Bitmap24(source.Get()));
  auto turned = Own(CreateSysBitmap(8, 8, R8G8B8));
  stop = {0, 0};
  EXPECT_FALSE(RotateBitmap90CW24(source.Get(), turned.Get()));
}

TEST(SysBitmapUtils, QuarterAndHalfTurns) {
  for (TPixelFormat* format : {R8G8B8, A8R8G8B8}) {
    auto source = NoiseBitmap(3, 2, format, 21);
    int32_t n = format->BytesPerPixel;
    // Quarter turns swap the sides, so a 3 x 2 source needs a 2 x 3 destination.
    auto cw = Own(CreateSysBitmap(2, 3, format));
    auto ccw = Own(CreateSysBitmap(2, 3, format));
    bool is32 = n == 4;
    ASSERT_TRUE(is32 ? RotateBitmap90CW32(source.Get(), cw.Get()) : RotateBitmap90CW24(source.Get(), cw.Get()));
    ASSERT_TRUE(is32 ? RotateBitmap90CCW32(source.Get(), ccw.Get()) : RotateBitmap90CCW24(source.Get(), ccw.Get()));
    EXPECT_EQ(std::memcmp(PixelAt(cw.Get(), 1, 0), PixelAt(source.Get(), 0, 0), size_t(n)), 0) << "top-left to top-right";
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) {
        // Clockwise, source (x, y) lands at (height - 1 - y, x); the other way it lands at (y,
        // width - 1 - x). For a 3 x 2 source that is (1 - y, x) and (y, 2 - x).
        EXPECT_EQ(std::memcmp(PixelAt(cw.Get(), 1 - y, x), PixelAt(source.Get(), x, y), size_t(n)), 0);
        EXPECT_EQ(std::memcmp(PixelAt(ccw.Get(), y, 2 - x), PixelAt(source.Get(), x, y), size_t(n)), 0);
      }
    auto back = Own(CreateSysBitmap(3, 2, format));
    is32 ? RotateBitmap90CCW32(cw.Get(), back.Get()) : RotateBitmap90CCW24(cw.Get(), back.Get());
    EXPECT_TRUE(SamePixels(back.Get(), source.Get()));

    // With height 3 the middle row has no partner and must be reversed within itself; with height
    // 4 the rows pair off.
    for (int32_t h : {3, 4}) {
      auto original = NoiseBitmap(5, h, format, uint32_t(h));
      // The half turn works in place, so the same seed is used again to get a second, equal bitmap
      // to turn.
      auto turned = NoiseBitmap(5, h, format, uint32_t(h));
      ASSERT_TRUE(is32 ? Rotate180Bitmap32(turned.Get()) : Rotate180Bitmap24(turned.Get()));
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < 5; ++x)
          EXPECT_EQ(std::memcmp(PixelAt(turned.Get(), 4 - x, h - 1 - y), PixelAt(original.Get(), x, y), size_t(n)), 0);
    }
  }
  auto source = NoiseBitmap(3, 2, R8G8B8, 1);
  // A destination with unswapped sides must be refused; so must a mixed pixel size, and a 24-bit
  // bitmap given to the 32-bit half turn.
  auto wrong = Own(CreateSysBitmap(3, 2, R8G8B8));
  EXPECT_EQ(AssertText([&] { RotateBitmap90CW24(source.Get(), wrong.Get()); }), u"");
  auto deep = Own(CreateSysBitmap(2, 3, A8R8G8B8));
  EXPECT_EQ(AssertText([&] { RotateBitmap90CW24(source.Get(), deep.Get()); }), u"");
  EXPECT_EQ(AssertText([&] { Rotate180Bitmap32(source.Get()); }), u"");
}

TEST(SysBitmapUtils, TilingFollowsThePhase) {
  // A 3 x 2 tile whose pixels are numbered 1 .. 6.
  auto tile = MakeBitmap(5, 4, Y8, [](int32_t x, int32_t y, int32_t) { return uint8_t(10 * y + x); });
  // The tile is columns 1 to 3 of rows 1 and 2, so it holds 11, 12, 13 and 21, 22, 23. The pixels
  // around it must not show up in the result.
  const TRect srcRect = {1, 1, 4, 3};
  struct Case {
    TRect destRect, clip;
  } cases[] = {{{0, 0, 10, 7}, {0, 0, 10, 7}}, {{-4, -1, 10, 7}, {0, 0, 10, 7}}, {{2, 1, 9, 6}, {3, 2, 8, 7}},
               {{-40, -9, 10, 7}, {0, 0, 10, 7}}};
  for (const auto& c : cases) {
    auto dest = MakeBitmap(10, 7, Y8, [](int32_t, int32_t, int32_t) { return uint8_t(255); });
    TileBitmapRect(dest.Get(), tile.Get(), c.destRect, srcRect, c.clip);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        // A pixel is drawn when it lies in both rectangles: {2, 1, 9, 6} with clip {3, 2, 8, 7}
        // leaves columns 3 to 7 and rows 2 to 5.
        bool inside = x >= std::max(c.destRect.Left, c.clip.Left) && x < std::min(c.destRect.Right, c.clip.Right) &&
                      y >= std::max(c.destRect.Top, c.clip.Top) && y < std::min(c.destRect.Bottom, c.clip.Bottom);
        // The phase counts from the corner of destRect, even off the bitmap: with Left -4 and Top
        // -1, pixel (0, 0) is tile column 1, row 1, value 22. The second modulo keeps the index
        // from going negative, as % keeps the sign in C++.
        int32_t tx = ((x - c.destRect.Left) % 3 + 3) % 3, ty = ((y - c.destRect.Top) % 2 + 2) % 2;
        int expected = inside ? 10 * (ty + 1) + tx + 1 : 255;
        EXPECT_EQ(PixelAt(dest.Get(), x, y)[0], expected) << x << "," << y << " of case " << c.destRect.Left;
      }
  }
  auto dest = MakeBitmap(4, 4, Y8, [](int32_t, int32_t, int32_t) { return uint8_t(255); });
  // The source rectangle has no width, so there is nothing to repeat and the destination must stay
  // as it was.
  TileBitmap(dest.Get(), tile.Get(), {0, 0, 4, 4}, {2, 2, 2, 3}, {0, 0});
  EXPECT_EQ(PixelAt(dest.Get(), 0, 0)[0], 255);
}

TEST(SysBitmapUtils, BlendTableAndStraightAlphaOver) {
  const TBlendEntry* table = InitBlendTable();
  EXPECT_EQ(table, InitBlendTable());
  // The index is destination alpha * 256 + source alpha. Here an opaque destination lies under
  // source alpha 128 and keeps the weight 255 - 128 = 127.
  const TBlendEntry& full = table[255 * 256 + 128];
  EXPECT_EQ(full.Alpha, 255);
  EXPECT_EQ(full.DestWeight, 127);
  // 2^20 / 255 is 4112.06, but this entry is 4113: 65025 * 4112 / 2^20 falls just short of 255 and
  // would turn white into 254.
  EXPECT_EQ(full.Recip20, 4113u);
  const TBlendEntry& half = table[128 * 256 + 128];
  // 127 * 127 / 255 = 63, so the joint alpha is 192; the destination weight is 128 * 127 / 255 =
  // 63.
  EXPECT_EQ(half.Alpha, 255 - (127 * 127) / 255);
  EXPECT_EQ(half.DestWeight, 128 * 127 / 255);
  EXPECT_EQ(half.Recip20, static_cast<uint32_t>(std::nearbyint(1048576.0 / half.Alpha)));

  struct Case {
    uint8_t dest[4], source[4], result[4];
  } cases[] = {
      {{100, 100, 100, 255}, {200, 200, 200, 128}, {150, 150, 150, 255}},
      {{1, 2, 3, 4}, {9, 9, 9, 0}, {1, 2, 3, 4}},
      {{1, 2, 3, 4}, {9, 8, 7, 255}, {9, 8, 7, 255}},
      {{1, 2, 3, 0}, {9, 8, 7, 20}, {9, 8, 7, 20}},
  };
  // The first case works out as (200 * 128 + 100 * 127) / 255 = 150. The others are the limits:
  // source alpha 0 keeps the destination, while an opaque source or an empty destination takes the
  // source bytes as they are.
  for (const auto& c : cases) {
    uint8_t d[4];
    std::memcpy(d, c.dest, 4);
    BlendRow32(d, c.source, 1);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 4), std::vector<uint8_t>(c.result, c.result + 4));
  }
  // White over opaque white stays white at every source alpha.
  for (int a = 1; a < 255; ++a) {
    uint8_t d[4] = {255, 255, 255, 255};
    uint8_t s[4] = {255, 255, 255, static_cast<uint8_t>(a)};
    BlendRow32(d, s, 1);
    ASSERT_EQ(d[0], 255) << a;
  }

  auto dest = MakeBitmap(4, 3, A8R8G8B8, [](int32_t, int32_t, int32_t c) { return uint8_t(c == 3 ? 255 : 100); });
  auto source = MakeBitmap(3, 3, A8R8G8B8, [](int32_t, int32_t, int32_t c) { return uint8_t(c == 3 ? 128 : 200); });
  // The 3 x 3 block at (2, 1) is cut to columns 2 and 3 and rows 1 and 2 of the 4 x 3 destination.
  EXPECT_TRUE(BlendBitmap32(dest.Get(), 2, 1, 3, 3, source.Get(), 0, 0));
  EXPECT_EQ(PixelAt(dest.Get(), 1, 1)[0], 100);
  EXPECT_EQ(PixelAt(dest.Get(), 2, 1)[0], 150);
  EXPECT_EQ(PixelAt(dest.Get(), 3, 2)[0], 150);
  EXPECT_EQ(PixelAt(dest.Get(), 2, 0)[0], 100);
  // Column 4 is past the last one, so nothing is left to blend and the call returns false.
  EXPECT_FALSE(BlendBitmap32(dest.Get(), 4, 0, 3, 3, source.Get(), 0, 0));
}

TEST(SysBitmapUtils, AlphaGreyAndBrightness) {
  auto bitmap = MakeBitmap(4, 3, A8R8G8B8, [](int32_t x, int32_t, int32_t c) { return uint8_t(c == 3 ? 255 : 30 * x + 10 * c); });
  // Clipping leaves columns 2 and 3 of rows 0 and 1.
  SetAlphaRect(bitmap.Get(), {2, -1, 9, 2}, 7);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(bitmap.Get(), x, y)[3], x >= 2 && y < 2 ? 7 : 255);
  EXPECT_FALSE(IsOpaqueBitmap(bitmap.Get()));
  SetAlphaRect(bitmap.Get(), {0, 0, 4, 3}, 255);
  EXPECT_TRUE(IsOpaqueBitmap(bitmap.Get()));
  // A null bitmap does not count as opaque, but one without an alpha channel does, whatever its
  // bytes.
  EXPECT_FALSE(IsOpaqueBitmap(nullptr));
  EXPECT_TRUE(IsOpaqueBitmap(NoiseBitmap(2, 2, R8G8B8, 1).Get()));

  GrayscaleBitmap32(bitmap.Get());
  // Grey is the plain average of the three colour bytes, 120 / 3 = 40, without weights for
  // brightness.
  EXPECT_EQ(PixelAt(bitmap.Get(), 1, 0)[0], (30 + 40 + 50) / 3);
  EXPECT_EQ(PixelAt(bitmap.Get(), 1, 0)[2], (30 + 40 + 50) / 3);
  DisabledLookBitmap32(bitmap.Get());
  EXPECT_EQ(PixelAt(bitmap.Get(), 1, 0)[3], 63);
  GrayscaleBitmap32(nullptr);
  DisabledLookBitmap32(nullptr);

  const uint8_t pixels[3][3] = {{80, 80, 80}, {0, 0, 255}, {100, 110, 120}};
  // The test for c == 3 must come first, because the rows of pixels have just three entries.
  auto colours = MakeBitmap(3, 1, A8R8G8B8, [&](int32_t x, int32_t, int32_t c) { return uint8_t(c == 3 ? 0 : pixels[x][c]); });
  // Alpha becomes the largest colour byte. Equal bytes give the full lift, so 80 rises by 175 to
  // 255 and keeps its old brightness as alpha.
  EXPECT_TRUE(BrightnessToAlpha32(colours.Get()));
  EXPECT_EQ(std::vector<uint8_t>(PixelAt(colours.Get(), 0, 0), PixelAt(colours.Get(), 0, 0) + 4),
            (std::vector<uint8_t>{255, 255, 255, 80}));
  // Pure blue: every difference is large, so the colour barely lifts.
  EXPECT_EQ(std::vector<uint8_t>(PixelAt(colours.Get(), 1, 0), PixelAt(colours.Get(), 1, 0) + 4),
            (std::vector<uint8_t>{0, 0, 255, 255}));
  // Near grey: w = 245·245·235, each byte lifted by w·(255 − v) div 255³.
  uint32_t w = 245u * 245u * 235u;
  // The product 14105875 * 155 = 2186410625 fits in 32 bits only when unsigned. The lift is 131,
  // so the byte becomes 231.
  EXPECT_EQ(PixelAt(colours.Get(), 2, 0)[0], 100 + w * 155 / 16581375);
  EXPECT_EQ(PixelAt(colours.Get(), 2, 0)[3], 120);
  auto rgb = NoiseBitmap(2, 2, R8G8B8, 1);
  EXPECT_EQ(AssertText([&] { BrightnessToAlpha32(rgb.Get()); }), u"");
  EXPECT_EQ(AssertText([&] { SetAlphaRect(rgb.Get(), {0, 0, 1, 1}, 0); }), u"");
}

}  // namespace
}  // namespace cv
