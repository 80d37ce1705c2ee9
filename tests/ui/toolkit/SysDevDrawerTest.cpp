/*
 * Draws into bitmaps in memory and reads single pixels back, so the drawer is tested without a
 * window. Each test sets up a surface with a known ground, draws on it and compares pixels just
 * inside and just outside the expected edges. The expected colours are worked out from the source,
 * the ground and the opacity, with fractions cut off.
 */
#include "ui/toolkit/SysDevDrawer.h"

#include <gtest/gtest.h>

#include "core/cxExceptions.h"
#include "tests/ui/toolkit/DrawerTestUtils.h"

namespace cv {
namespace {

using drawertest::PixelOf;
using drawertest::Rgb;

// Back buffers of plain system bitmaps in a format the test chooses.
class TMemoryDrawer : public TSysDevDrawer {
 public:
  TSysBitmap* CreateBackBuffer(int32_t width, int32_t height) override {
    ++made;
    return CreateSysBitmap(width, height, format);
  }
  TPixelFormat* format = R8G8B8;
  int made = 0;
};

struct Fixture {
  TMemoryDrawer* drawer = New<TMemoryDrawer>();
  // The format has to be set before SetBounds, which makes the back buffer through
  // CreateBackBuffer. A surface without area gets no buffer, hence the check before the fill. On
  // the black ground a blended colour is simply the source times its weight.
  explicit Fixture(int32_t w = 20, int32_t h = 10, TPixelFormat* format = R8G8B8) {
    drawer->format = format;
    drawer->SetBounds(nullptr, {0, 0, w, h});
    if (drawer->BackBuffer) drawer->BackBuffer->FillRect({0, 0, w, h}, 0xFF000000u);
    drawer->InvalidateRect({0, 0, w, h});
  }
  ~Fixture() { drawer->Free(); }
  Rgb At(int32_t x, int32_t y) { return PixelOf(drawer->BackBuffer, x, y); }
};

TEST(SysDevDrawer, BackBuffersFollowTheSizeAndOnlyInTheTwoLayouts) {
  Fixture f(0, 10);
  EXPECT_EQ(f.drawer->BackBuffer, nullptr) << "a surface of width 0 has none";
  f.drawer->SetBounds(nullptr, {0, 0, 30, 10});
  ASSERT_NE(f.drawer->BackBuffer, nullptr);
  f.drawer->SetBounds(nullptr, {0, 0, 30, 10});
  // One buffer in all: neither the width of 0 nor the repeated bounds called CreateBackBuffer.
  EXPECT_EQ(f.drawer->made, 1) << "the same bounds keep the buffer";
  Fixture alpha(4, 4, B8G8R8);
  EXPECT_NE(alpha.drawer->BackBuffer, nullptr);
  auto* wrong = New<TMemoryDrawer>();
  wrong->format = A8R8G8B8;
  try {
    wrong->SetBounds(nullptr, {0, 0, 4, 4});
    ADD_FAILURE() << "a 32-bit back buffer is refused";
  } catch (const EAssertionFailed& e) {
    // The message is matched letter for letter, so this spelling must stay the same as the
    // drawer's.
    EXPECT_NE(std::u16string(e.Message()).find(u"Usupported Pixel Format"), std::u16string::npos);
  }
  wrong->Free();
}

TEST(SysDevDrawer, FillsAreOpaqueNothingOrBlendedTowardZero) {
  struct Case {
    uint32_t color;
    TPixelFormat* format;
    Rgb expected;
  } cases[] = {
      {0x00FFFFFFu, R8G8B8, {0, 0, 0}},
      {0xFF102030u, R8G8B8, {0x10, 0x20, 0x30}},
      {0x80FF4000u, R8G8B8, {127, 32, 0}},
      {0x80FF4000u, B8G8R8, {127, 32, 0}},
  };
  // Alpha 0x80 weighs 128/256: 255 gives 127.5, cut to 127, and 0x40 gives 32. Both layouts must
  // give the same RGB, which catches swapped channels.
  for (const Case& c : cases) {
    Fixture f(4, 4, c.format);
    // The rectangle begins outside the surface and must be clipped. Its right and bottom are
    // exclusive, so (1,1) is the last pixel filled.
    f.drawer->FillRect({-5, -5, 2, 2}, c.color);
    EXPECT_EQ(f.At(1, 1), c.expected) << std::hex << c.color;
    EXPECT_EQ(f.At(2, 2), (Rgb{0, 0, 0})) << "outside the rectangle";
  }
}

TEST(SysDevDrawer, PicturesAreScaledMirroredIntoPlaceAndBlendedByOpacity) {
  Fixture f(20, 10);
  TImage* picture = drawertest::SolidImage(4, 2, 0xFFC86432u);
  TDrawTransform t;
  t.Tx = 10;
  // Mirrored about Tx = 10, the picture 4 wide covers columns 6 to 9, so 5 and 10 stay black.
  t.SetMatrix(-1, 0, 0, 1);
  f.drawer->DrawImage(picture, {0, 0, 20, 10}, t);
  EXPECT_EQ(f.At(6, 0), (Rgb{200, 100, 50})) << "M11 = -1 ends the picture at Tx";
  EXPECT_EQ(f.At(9, 1), (Rgb{200, 100, 50}));
  EXPECT_EQ(f.At(10, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(f.At(5, 0), (Rgb{0, 0, 0}));

  t.Tx = 0;
  t.Ty = 4;
  // Doubled, the 4 x 2 picture covers columns 0 to 7 and rows 4 to 7, clear of the mirrored one
  // above.
  t.SetMatrix(2, 0, 0, 2);
  t.Opacity = 0.5f;
  f.drawer->DrawImage(picture, {0, 0, 20, 10}, t);
  EXPECT_EQ(f.At(7, 7), (Rgb{100, 50, 25})) << "twice the size at half opacity";
  EXPECT_EQ(f.At(8, 7), (Rgb{0, 0, 0}));
  TRefObject* cache = t.Cache;
  ASSERT_NE(cache, nullptr) << "the scaled copy stays with the transform";
  f.drawer->DrawImage(picture, {0, 0, 20, 10}, t);
  EXPECT_EQ(t.Cache, cache);
  // The second draw blends over the first: 100 goes half way to 200, giving 150, and 25 half way
  // to 50, giving 37.5, cut to 37.
  EXPECT_EQ(f.At(7, 7), (Rgb{150, 75, 37}));
  picture->Free();
}

TEST(SysDevDrawer, ARotatedPictureIsTurnedNotDrawnAsIfUpright) {
  Fixture f(10, 10);
  // Left half red, right half blue.
  TSysBitmap* bitmap = CreateSysBitmap(8, 4, R8G8B8);
  bitmap->FillRect({0, 0, 4, 4}, 0xFFFF0000u);
  bitmap->FillRect({4, 0, 8, 4}, 0xFF0000FFu);
  TImage* picture = WrapBitmapAsImage(bitmap, true, u"halves");
  TDrawTransform t;
  // A quarter turn: (x, y) goes to (4 - y, x).
  t.Tx = 4;
  // The 8 x 4 picture becomes 4 wide and 8 high, red in rows 0 to 3 and blue in rows 4 to 7. Drawn
  // upright from Tx = 4 it would cover (6,1), which must stay black.
  t.SetMatrix(0, 1, -1, 0);
  f.drawer->DrawImage(picture, {0, 0, 10, 10}, t);
  EXPECT_EQ(f.At(2, 1), (Rgb{255, 0, 0})) << "the left half is on top";
  EXPECT_EQ(f.At(2, 6), (Rgb{0, 0, 255})) << "the right half below";
  EXPECT_EQ(f.At(6, 1), (Rgb{0, 0, 0})) << "nothing right of the turned picture";
  picture->Free();
}

TEST(SysDevDrawer, PicturesWithAlphaBlendByTheirAlphaAndTheOpacity) {
  Fixture f(4, 4);
  // The ground is 100 and the picture 200 with alpha 128, so the result lies half way, at 150. The
  // transform's default opacity takes nothing off.
  f.drawer->BackBuffer->FillRect({0, 0, 4, 4}, 0xFF646464u);
  TImage* picture = drawertest::SolidImage(4, 4, 0x80C8C8C8u, true);
  TDrawTransform t;
  f.drawer->DrawImage(picture, {0, 0, 4, 4}, t);
  EXPECT_EQ(f.At(0, 0), (Rgb{150, 150, 150}));
  picture->Free();
}

}  // namespace
}  // namespace cv
