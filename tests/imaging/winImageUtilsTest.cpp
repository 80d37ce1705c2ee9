/*
 * Checks how a picture is scaled into a box and turned into a device independent bitmap. Noise or
 * two-coloured bitmaps are wrapped as images, fitted, and the result is wrapped again as a bitmap
 * so that its pixels can be read back. The depth of the result follows from the source's alpha
 * channel and the flag that forces 24 bits.
 */
#include "imaging/winImageUtils.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/SysImage.h"
#include "tests/imaging/PictureTestUtils.h"

namespace cv {
namespace {

TRef<TImage> ImageOf(TSysBitmap* bitmap) { return Own(WrapBitmapAsImage(bitmap, false, u"picture")); }

// The tighter side of the box decides and the other is rounded to nearest: 3 by 2 in a box of 7 by
// 7 gives 7 wide and 7 × 2 / 3 = 4.67, so 5 high. Small sizes are enlarged too.
TEST(winImageUtils, FitSizeKeepAspect) {
  struct Case {
    int32_t w, h, boxW, boxH, fitW, fitH;
  } cases[] = {{400, 300, 100, 100, 100, 75}, {300, 400, 100, 100, 75, 100}, {100, 100, 50, 20, 20, 20},
               {5, 2, 10, 10, 10, 4},         {3, 2, 7, 7, 7, 5}};
  for (const auto& c : cases) {
    TSize fit = FitSizeKeepAspect(c.w, c.h, c.boxW, c.boxH);
    EXPECT_EQ(fit.cx, c.fitW) << c.w << "x" << c.h;
    EXPECT_EQ(fit.cy, c.fitH) << c.w << "x" << c.h;
  }
}

TEST(winImageUtils, OwnSizeIsPixelForPixel) {
  auto source = NoiseBitmap(29, 17, R8G8B8, 3);
  auto image = ImageOf(source.Get());
  for (bool force24 : {false, true}) {
    auto dib = Own(CreateFittedDib(image.Get(), 29, 17, {1, 2, 3}, true, force24));
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->Depth(), 24);
    auto view = Own(WrapFastDIB(dib.Get(), false));
    EXPECT_TRUE(SamePixels(view.Get(), source.Get()));
  }
  // A small picture keeps its size with keepSmall and fills the box without.
  auto kept = Own(CreateFittedDib(image.Get(), 300, 300, {0, 0, 0}, true, false));
  EXPECT_EQ(kept->Width(), 29);
  auto grown = Own(CreateFittedDib(image.Get(), 87, 200, {0, 0, 0}, false, false));
  EXPECT_EQ(grown->Width(), 87);
  // The width allows a factor of 87 / 29 = 3 and the height more than 11, so the smaller gives 17
  // × 3 = 51 rows.
  EXPECT_EQ(grown->AbsHeight, 51);
  // Enlarged three times, the corners repeat the source's corner pixels.
  auto view = Own(WrapFastDIB(grown.Get(), false));
  for (int32_t y : {0, 50})
    for (int32_t x : {0, 86})
      EXPECT_EQ(std::memcmp(PixelAt(view.Get(), x, y), PixelAt(source.Get(), x / 3, y / 3), 3), 0) << x << "," << y;
  EXPECT_EQ(CreateFittedDib(nullptr, 10, 10, {0, 0, 0}, true, false), nullptr);
  EXPECT_EQ(AssertText([&] { CreateFittedDib(image.Get(), 0, 10, {0, 0, 0}, true, false); }), u"");
}

TEST(winImageUtils, PicturesWithAlpha) {
  // Left half transparent, right half opaque red.
  auto source = MakeBitmap(8, 4, A8R8G8B8, [](int32_t x, int32_t, int32_t c) {
    // Channel bytes are in the order blue, green, red, alpha, so 2 and 3 make opaque red.
    if (x < 4) return uint8_t(0);
    return uint8_t(c == 2 || c == 3 ? 255 : 0);
  });
  auto image = ImageOf(source.Get());
  const TFColor background = {10, 20, 30};
  auto dib = Own(CreateFittedDib(image.Get(), 8, 4, background, true, false));
  EXPECT_EQ(dib->Depth(), 32);
  auto view = Own(WrapFastDIB(dib.Get(), false));
  // A fully transparent pixel takes the background's colour but keeps alpha 0.
  EXPECT_EQ(std::vector<uint8_t>(PixelAt(view.Get(), 0, 1), PixelAt(view.Get(), 0, 1) + 4),
            (std::vector<uint8_t>{10, 20, 30, 0}));
  EXPECT_EQ(std::vector<uint8_t>(PixelAt(view.Get(), 7, 1), PixelAt(view.Get(), 7, 1) + 4),
            (std::vector<uint8_t>{0, 0, 255, 255}));

  // Forcing 24 bits drops the alpha, so the background must already be mixed into the colour
  // bytes.
  auto flat = Own(CreateFittedDib(image.Get(), 8, 4, background, true, true));
  EXPECT_EQ(flat->Depth(), 24);
  auto flatView = Own(WrapFastDIB(flat.Get(), false));
  EXPECT_EQ(std::vector<uint8_t>(PixelAt(flatView.Get(), 0, 1), PixelAt(flatView.Get(), 0, 1) + 3),
            (std::vector<uint8_t>{10, 20, 30}));
  EXPECT_EQ(std::vector<uint8_t>(PixelAt(flatView.Get(), 7, 1), PixelAt(flatView.Get(), 7, 1) + 3),
            (std::vector<uint8_t>{0, 0, 255}));
}

TEST(winImageUtils, BoxesUseTheMipLevelThatFits) {
  auto source = NoiseBitmap(400, 300, R8G8B8, 8);
  auto image = ImageOf(source.Get());
  auto dib = Own(CreateFittedDib(image.Get(), 90, 90, {0, 0, 0}, true, false));
  EXPECT_EQ(dib->Width(), 90);
  // 90 × 300 / 400 is 67.5, which rounds up to 68.
  EXPECT_EQ(dib->AbsHeight, 68);
  EXPECT_EQ(image->Store->Levels[1].Count, 1);
  // A long thin picture still gets one row.
  auto line = NoiseBitmap(1000, 1, R8G8B8, 9);
  auto thin = Own(CreateFittedDib(ImageOf(line.Get()).Get(), 100, 100, {0, 0, 0}, false, false));
  // 100 × 1 / 1000 is 0.1 row, which rounding alone would turn into none.
  EXPECT_EQ(thin->AbsHeight, 1);
}

}  // namespace
}  // namespace cv
