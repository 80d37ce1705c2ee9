/*
 * Draws drop shadows of small generated masks and checks their sizes, grey levels and colours. The
 * shadow tests set a blur, render an 8-bit mask and read back the radius, the reduced mask and the
 * result, which exceeds the mask by a border on each side. One test compares the blur with a
 * reference computed in doubles. The last test goes one layer up, where a producer turns a whole
 * image into a coloured shadow bitmap.
 */
#include "effects/DropShadow2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "effects/ContourPresets.h"
#include "effects/cxShadowProducer2.h"
#include "imaging/cvImage.h"
#include "tests/effects/ShadowTestTools.h"

namespace cv::effects {
namespace {

using shadowtest::Plane;

template <class T>
TRef<T> Own(T* object) {
  return TRef<T>::Adopt(object);
}

// A w x h 8-bit mask with an opaque rectangle and a ramp beside it.
TRef<TSysBitmap> Mask(int w, int h, Plane& plane) {
  auto mask = Own(CreateSysBitmap(w, h, A8));
  plane = {w, h, std::vector<double>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The left third is opaque. Beside it even columns stay 0 and odd ones rise from 0 to 255
      // down the mask: with h = 20, row 10 gives 2550 / 19 = 134. A height of 1 would divide by
      // zero.
      uint8_t v = x < w / 3 ? 255 : static_cast<uint8_t>((y * 255) / (h - 1) * (x % 2));
      mask->ScanLines[static_cast<size_t>(y)][x] = v;
      plane.at(x, y) = v;
    }
  return mask;
}

TEST(DropShadow, BlurSizeGivesRadiusBorderAndSmallMask) {
  struct Case {
    double blur;
    double radius;
    int border;
  } cases[] = {{2, 3, 8}, {0, 1, 3}, {7, 8, 20}, {-5, 1, 3}, {NAN, 1, 3}, {1e9, TDropShadow::kMaxRadius, 320}};
  for (const Case& c : cases) {
    auto shadow = Own(New<TDropShadow>(TAbortProgress{}));
    // The case with blur 2 sets nothing, so it checks the default of a new object, radius 3.
    if (c.blur != 2) shadow->SetBlur(c.blur);
    Plane plane;
    auto mask = Mask(30, 20, plane);
    shadow->Render(mask.Get());
    EXPECT_EQ(shadow->Radius, c.radius) << c.blur;
    const int cw = 30 + 2 * c.border, ch = 20 + 2 * c.border;
    EXPECT_EQ(shadow->Result->Width, cw) << c.blur;
    EXPECT_EQ(shadow->Result->Height, ch) << c.blur;
    // With border 8 the canvas is 46 wide; 46 / 3 rounds to 15, and one extra column makes 16.
    EXPECT_EQ(shadow->SmallMask->Width, static_cast<int>(std::nearbyint(cw / c.radius)) + 1) << c.blur;
    EXPECT_EQ(shadow->SmallMask->Height, static_cast<int>(std::nearbyint(ch / c.radius)) + 1) << c.blur;
  }
}

TEST(DropShadow, PlainBlurOfAMaskMatchesTheDoubleReference) {
  for (double blur : {0.0, 2.5, 7.0}) {
    auto shadow = Own(New<TDropShadow>(TAbortProgress{}));
    shadow->SetBlur(blur);
    Plane plane;
    auto mask = Mask(37, 23, plane);
    shadow->Render(mask.Get());
    // The reference takes the radius, which is the blur plus one.
    Plane expected = shadowtest::ReferenceBlur(plane, blur + 1);
    ASSERT_EQ(shadow->Result->Width, expected.width);
    int worst = 0;
    for (int y = 0; y < expected.height; ++y)
      for (int x = 0; x < expected.width; ++x)
        worst = std::max(worst, static_cast<int>(std::fabs(shadow->Result->ScanLines[static_cast<size_t>(y)][x] -
                                                           expected.at(x, y))));
    // The cast above drops the fraction, so a difference just below 2 grey levels still passes.
    EXPECT_LE(worst, 1) << blur;
  }
}

TEST(DropShadow, ContourTableInterpolatesTheCurveAndOtherFormatsAreRefused) {
  auto shadow = Own(New<TDropShadow>(TAbortProgress{}));
  uint8_t table[TDropShadow::kValueTableLast + 1];
  shadow->BuildValueTable(table);
  EXPECT_EQ(table[0], 0);
  // The default curve is a straight line: 2048 * 255 / 4095 = 127.5, rounded to 128.
  EXPECT_EQ(table[2048], 128);
  EXPECT_EQ(table[4095], 255);
  LoadContourPreset(*shadow->Curves, 1);
  shadow->BuildValueTable(table);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[4095], 0);
  // The index works out as 2056, about the middle of the table, where this contour is near its
  // peak.
  EXPECT_GE(table[128 * 4095 / 255 + 1], 254);

  // Full opacity keeps the curve's last value: an opaque area under "Cove -
  // Deep" stays opaque instead of falling through the interpolation to 0.
  LoadContourPreset(*shadow->Curves, 3);
  shadow->BuildValueTable(table);
  EXPECT_EQ(table[4095], 255);
  EXPECT_EQ(table[0], 63);

  auto colour = Own(CreateSysBitmap(4, 4, R8G8B8));
  EXPECT_ANY_THROW(shadow->Render(colour.Get()));
}

TEST(ShadowProducer, MaskValuesBecomeTheColourWithTheirAlpha) {
  struct Case {
    uint32_t colour;
    uint8_t alpha;
    // The mask value scales the colour's own alpha, 0x80 * 128 / 255 = 0x40, while red, green and
    // blue stay unscaled even at alpha 0.
    uint32_t expected;
  } cases[] = {
      {0xFFFFFFFFu, 255, 0xFFFFFFFFu}, {0xFFFFFFFFu, 128, 0x80FFFFFFu}, {0xFFFFFFFFu, 0, 0x00FFFFFFu},
      {0x80102030u, 255, 0x80102030u}, {0x80102030u, 128, 0x40102030u},
  };
  for (const Case& c : cases) {
    // A large flat canvas blurs to its own value in the middle.
    auto canvas = Own(CreateSysBitmap(64, 64, A8R8G8B8));
    canvas->FillRect({0, 0, 64, 64}, uint32_t(c.alpha) << 24);
    auto image = Own(BitmapToImage(canvas.Detach(), true, u"Shadow: test"));
    auto producer = Own(New<TShadowProducer>(TAbortProgress{}));
    producer->Color = c.colour;
    producer->BlurSize = 0;
    auto shadow = Own(producer->Produce(image.Get()));
    EXPECT_EQ(shadow->Params.FileName, u"Shadow: test");
    auto* b = static_cast<TSysBitmap*>(shadow->GetBitmap());
    TFColorA p = b->Lines32(35)[35];
    uint32_t got = uint32_t(p.A) << 24 | uint32_t(p.R) << 16 | uint32_t(p.G) << 8 | p.B;
    EXPECT_EQ(got, c.expected) << std::hex << c.colour << " " << int(c.alpha);
  }
}

}  // namespace
}  // namespace cv::effects
