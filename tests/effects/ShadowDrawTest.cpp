// A shadow drawn through the scene drawer on the software device: where the
// distance and angle put it, the blur border centred on the object, the
// in-plane move along turned axes, normalised axes, the colour, and nothing
// at an opacity of 0.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/ShadowGenerator2.h"
#include "tests/render3d/DrawerTestUtils.h"

namespace cv::effects {
namespace {

using r3dtest::DrawerTest;
using r3dtest::Pixels;

constexpr uint32_t kBlack = 0xFF000000u;

class ShadowDrawTest : public DrawerTest {
 protected:
  // A shadow of a 20 x 20 object whose shadow picture is side x side of
  // opaque white (the blur border is (side - 20) / 2 on each side).
  TShadow* Shadow(int32_t side, bool inPlane = false, bool normalised = false) {
    auto* shadow = New<TShadow>();
    shadow->Params.Rect = {0, 0, 20, 20};
    shadow->Params.InPlane = inPlane;
    shadow->Normalised = normalised;
    shadow->SizeRef = 20;
    shadow->Picture = r3dtest::PictureOf(side, side, [](int32_t, int32_t) { return 0xFFFFFFFFu; });
    return shadow;
  }
  Pixels Draw(TShadow* shadow, T3DPoint origin, T3DPoint axisX, T3DPoint axisY, float distance, float angle,
              float opacity) {
    auto* item = Item([&](T3DDrawer* d) {
      shadow->Draw(d, origin, {0, 0}, axisX, axisY, distance, angle, opacity, TFColor{0, 0, 255});
    });
    return Frame({item}, kBlack);
  }
  // The bounds of the red pixels.
  static TRect RedArea(const Pixels& p) {
    TRect r{int32_t(p.width), int32_t(p.height), 0, 0};
    for (uint32_t y = 0; y < p.height; ++y)
      for (uint32_t x = 0; x < p.width; ++x)
        if ((p.At(x, y) & 0xFFFFFF) == 0xFF0000u) {
          r.Left = std::min(r.Left, int32_t(x));
          r.Top = std::min(r.Top, int32_t(y));
          r.Right = std::max(r.Right, int32_t(x) + 1);
          r.Bottom = std::max(r.Bottom, int32_t(y) + 1);
        }
    return r;
  }
};

TEST_F(ShadowDrawTest, DistanceAngleAndTheBlurBorderPlaceTheShadow) {
  Open(64, 64);
  const T3DPoint x{1, 0, 0}, y{0, 1, 0};
  struct Case {
    const char* what;
    int32_t side;
    float distance, angle;
    TRect expected;
  } cases[] = {
      // d = sqrt(1 x 1) x 50 x 20 / 100 = 10 pixels.
      {"to the right", 20, 50, 0, {20, 10, 40, 30}},
      {"down, the screen's y", 20, 50, 90, {10, 20, 30, 40}},
      {"no distance", 20, 0, 45, {10, 10, 30, 30}},
      // A 30 x 30 picture for a 20 x 20 object is centred on it.
      {"blur border", 30, 0, 0, {5, 5, 35, 35}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TShadow* shadow = Shadow(c.side);
    TRect red = RedArea(Draw(shadow, {10, 10, 0}, x, y, c.distance, c.angle, 100));
    EXPECT_EQ(red.Left, c.expected.Left);
    EXPECT_EQ(red.Top, c.expected.Top);
    EXPECT_EQ(red.Right, c.expected.Right);
    EXPECT_EQ(red.Bottom, c.expected.Bottom);
    shadow->Free();
  }
}

TEST_F(ShadowDrawTest, InPlaneMovesAlongTheObjectsAxesAndNormalisedAxesSpanThePaddedSize) {
  Open(64, 64);
  // The object turned a quarter: its x axis points down the screen. In the
  // plane the shadow moves along it; without, along the screen's x.
  TShadow* turned = Shadow(20, true);
  TRect red = RedArea(Draw(turned, {40, 10, 0}, {0, 1, 0}, {-1, 0, 0}, 50, 0, 100));
  EXPECT_EQ(red.Left, 20);
  EXPECT_EQ(red.Top, 20);
  EXPECT_EQ(red.Right, 40);
  EXPECT_EQ(red.Bottom, 40);
  turned->Free();

  // Normalised: the axes given span the whole object, 40 x 40 pixels here.
  TShadow* normalised = Shadow(20, false, true);
  red = RedArea(Draw(normalised, {10, 10, 0}, {40, 0, 0}, {0, 40, 0}, 0, 0, 100));
  EXPECT_EQ(red.Left, 10);
  EXPECT_EQ(red.Top, 10);
  EXPECT_EQ(red.Right, 50);
  EXPECT_EQ(red.Bottom, 50);
  normalised->Free();
}

TEST_F(ShadowDrawTest, OpacityZeroDrawsNothingAndAReleasedTextureDrawsAgain) {
  Open(32, 32);
  TShadow* shadow = Shadow(20);
  for (float opacity : {0.0f, -5.0f, NAN}) {
    Pixels p = Draw(shadow, {5, 5, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0, opacity);
    EXPECT_EQ(p.At(15, 15), kBlack) << opacity;
  }
  Pixels half = Draw(shadow, {5, 5, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0, 50);
  EXPECT_NEAR(int(half.At(15, 15) >> 16 & 0xFF), 128, 2);
  // After a release the texture is made again at the next draw.
  shadow->ReleaseTexture(drawer);
  Pixels again = Draw(shadow, {5, 5, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0, 100);
  EXPECT_EQ(again.At(15, 15) & 0xFFFFFF, 0xFF0000u);
  shadow->Free();
}

}  // namespace
}  // namespace cv::effects
