/*
 * Checks the alpha arithmetic on tiny bitmaps whose results can be worked out by hand. Alpha is
 * recovered from one picture rendered on black and on white, colours are divided by alpha through
 * a fixed-point reciprocal table, and a bitmap is scanned for alpha. The conversions overwrite
 * their first argument, so the tests build fresh bitmaps and compare raw bytes in blue, green,
 * red, alpha order.
 */
#include "imaging/SysBitmapAlphaUtils.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/imaging/PictureTestUtils.h"

namespace cv {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes Bytes(TSysBitmap* bitmap, int32_t x, int32_t y) {
  uint8_t* p = PixelAt(bitmap, x, y);
  return {p, p + bitmap->GetBytesPerPixel()};
}

TEST(SysBitmapAlphaUtils, ReciprocalTable) {
  const uint32_t* t = ReciprocalTable();
  // Entries are 255 * 256 / alpha rounded down, so 65280 / 100 = 652.8 gives 652 below. Entry 0
  // has no quotient and holds 256, the factor that leaves a byte unchanged once divided by 256.
  EXPECT_EQ(t[0], 256u);
  EXPECT_EQ(t[1], 65280u);
  EXPECT_EQ(t[100], 652u);
  EXPECT_EQ(t[255], 256u);
}

TEST(SysBitmapAlphaUtils, AlphaFromTwoRenders) {
  struct Case {
    TBytes black, white, premultiplied, straight;
  } cases[] = {
      {{0, 0, 0}, {255, 255, 255}, {0, 0, 0, 0}, {0x44, 0x33, 0x22, 0x11}},
      {{10, 20, 30}, {10, 20, 30}, {10, 20, 30, 255}, {10, 20, 30, 255}},
      {{50, 50, 40}, {205, 205, 195}, {50, 50, 40, 100}, {127, 127, 101, 100}},
  };
  // Alpha is 255 - (white - black): 50 and 205 give 100. The straight result is then 50 * 652 /
  // 256 = 127, while a pixel with alpha 0 takes this colour, low byte first.
  const uint32_t colour = 0x11223344;
  for (const auto& c : cases) {
    for (bool straight : {false, true}) {
      // The fourth byte starts as 9, which no case expects, so an alpha left unwritten shows up.
      auto onBlack = MakeBitmap(1, 1, A8R8G8B8, [&](int32_t, int32_t, int32_t k) { return uint8_t(k < 3 ? c.black[k] : 9); });
      auto onWhite = MakeBitmap(1, 1, R8G8B8, [&](int32_t, int32_t, int32_t k) { return c.white[k]; });
      if (straight)
        AlphaFromTwoRendersStraight(onBlack.Get(), onWhite.Get(), colour);
      else
        AlphaFromTwoRenders(onBlack.Get(), onWhite.Get());
      EXPECT_EQ(Bytes(onBlack.Get(), 0, 0), straight ? c.straight : c.premultiplied) << int(c.black[0]) << straight;
    }
  }
  auto onBlack = Own(CreateSysBitmap(3, 3, A8R8G8B8));
  auto smallWhite = Own(CreateSysBitmap(2, 3, R8G8B8));
  EXPECT_EQ(AssertText([&] { AlphaFromTwoRenders(onBlack.Get(), smallWhite.Get()); }), u"");
  EXPECT_EQ(AssertText([&] { AlphaFromTwoRenders(smallWhite.Get(), smallWhite.Get()); }), u"");
}

TEST(SysBitmapAlphaUtils, UnpremultiplyAndAlphaScan) {
  const TBytes pixels[] = {{50, 50, 50, 100}, {7, 8, 9, 0}, {1, 2, 3, 255}, {1, 1, 1, 1}};
  auto bitmap = MakeBitmap(4, 1, A8R8G8B8, [&](int32_t x, int32_t, int32_t k) { return pixels[x][size_t(k)]; });
  UnpremultiplyBitmap32(bitmap.Get(), 0xFF0000FF);
  EXPECT_EQ(Bytes(bitmap.Get(), 0, 0), (TBytes{127, 127, 127, 100}));
  EXPECT_EQ(Bytes(bitmap.Get(), 1, 0), (TBytes{255, 0, 0, 255}));
  EXPECT_EQ(Bytes(bitmap.Get(), 2, 0), (TBytes{1, 2, 3, 255}));
  // 1 * 65280 / 256 = 255, so a colour equal to its alpha reaches full brightness without
  // overflowing the byte.
  EXPECT_EQ(Bytes(bitmap.Get(), 3, 0), (TBytes{255, 255, 255, 1}));

  bool allZero = false;
  auto zero = MakeBitmap(3, 2, A8r8g8b8, [](int32_t, int32_t, int32_t) { return uint8_t(0); });
  EXPECT_FALSE(BitmapHasAlpha32(zero.Get(), allZero));
  EXPECT_TRUE(allZero);
  // One pixel has colour without alpha, the other alpha 1 without colour. allZero is still true
  // from the scan above, so the call itself must clear it.
  auto mixed = MakeBitmap(2, 1, A8R8G8B8, [](int32_t x, int32_t, int32_t k) {
    return uint8_t((x == 0 && k == 0) ? 10 : (x == 1 && k == 3) ? 1 : 0);
  });
  EXPECT_TRUE(BitmapHasAlpha32(mixed.Get(), allZero));
  EXPECT_FALSE(allZero);
  auto rgb = Own(CreateSysBitmap(1, 1, R8G8B8));
  EXPECT_EQ(AssertText([&] { BitmapHasAlpha32(rgb.Get(), allZero); }), u"");
  EXPECT_EQ(AssertText([&] { UnpremultiplyBitmap32(zero.Get(), 0); }), u"");
}

}  // namespace
}  // namespace cv
