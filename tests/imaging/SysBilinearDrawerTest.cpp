/*
 * Checks the pixels TBilinearDrawer produces, from single samples up to whole pictures. The Draw
 * helper runs the usual sequence: set the opacity and the image, set the transform, then draw onto
 * a flat R8G8B8 background. Inner and edge cells take different fill paths with different
 * rounding, so tests probe a pixel of each kind. TOpenDrawer exposes the inner fills so that they
 * can be given cells made by hand.
 */
#include "imaging/SysBilinearDrawer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging/SysBitmapUtils.h"
#include "tests/imaging/PictureTestUtils.h"

namespace cv {
namespace {

// Opens the fill procedures for hand-made cells.
class TOpenDrawer : public TBilinearDrawer {
 public:
  using TBilinearDrawer::TBilinearDrawer;
  using TBilinearDrawer::FillInner24;
  using TBilinearDrawer::FillInner32;
};

// Converts to 16.16 fixed point, rounding to the nearest step: 0.5 becomes 32768.
TFixedPos Fixed(double u, double v) {
  return {static_cast<int32_t>(std::lround(u * 65536)), static_cast<int32_t>(std::lround(v * 65536))};
}

// The axes give the destination step for one source pixel, and origin is where the source's top
// left corner lands. The clip is the whole destination.
TRef<TSysBitmap> Draw(TSysBitmap* source, TSize size, TFloatPoint origin, TFlatVector x, TFlatVector y,
                      int32_t opacity = 255, uint8_t background = 0) {
  auto dest = MakeBitmap(size.cx, size.cy, R8G8B8, [&](int32_t, int32_t, int32_t) { return background; });
  auto drawer = Own(New<TBilinearDrawer>(8, 8));
  drawer->Opacity = opacity;
  drawer->SetImage(source, false);
  drawer->SetTransform({0, 0, size.cx, size.cy}, origin, x, y);
  drawer->Draw(dest.Get());
  return dest;
}

// Whole coordinates are pixel centres, so a source two pixels wide reaches half a pixel beyond
// centres 0 and 1: -0.4 and 1.4 are inside and repeat the border pixel, while -0.6 and 1.5 are
// outside. Halfway between 0 and 255 gives 127.5, cut to 127.
TEST(SysBilinearDrawer, SamplesAndTheInsideTest) {
  auto source = MakeBitmap(2, 1, R8G8B8, [](int32_t x, int32_t, int32_t) { return uint8_t(x * 255); });
  auto drawer = Own(New<TBilinearDrawer>(8, 8));
  drawer->SetImage(source.Get(), false);
  struct Case {
    double u;
    bool inside;
    uint8_t value;
  } cases[] = {{0.5, true, 127}, {-0.4, true, 0}, {-0.6, false, 0}, {1.5, false, 0}, {1.4, true, 255}, {0, true, 0}};
  for (const auto& c : cases) {
    uint8_t out[3] = {};
    EXPECT_EQ(drawer->SampleBilinear24(Fixed(c.u, 0), out), c.inside) << c.u;
    if (c.inside) {
      EXPECT_EQ(out[0], c.value) << c.u;
    }
  }
  auto alpha = MakeBitmap(2, 1, A8R8G8B8, [](int32_t x, int32_t, int32_t k) { return uint8_t(k == 3 ? x * 255 : 9); });
  drawer->SetImage(alpha.Get(), false);
  uint8_t out[4];
  // A false result also covers a position inside the source whose alpha is 0, so a caller cannot
  // take it to mean outside.
  EXPECT_FALSE(drawer->SampleBilinear32(Fixed(0, 0), out));
  EXPECT_TRUE(drawer->SampleBilinear32(Fixed(0.5, 0), out));
  EXPECT_EQ(out[3], 127);
}

TEST(SysBilinearDrawer, IdentityAndQuarterTurnsAreExact) {
  for (TPixelFormat* format : {R8G8B8, A8R8G8B8}) {
    auto source = NoiseBitmap(37, 21, format, 5);
    // Noise would also fill the alpha channel and blend the picture with the background, so it is
    // made opaque before the exact comparison.
    if (format == A8R8G8B8)
      for (int32_t y = 0; y < 21; ++y)
        for (int32_t x = 0; x < 37; ++x) PixelAt(source.Get(), x, y)[3] = 255;
    auto rgb = Own(CreateSysBitmap(37, 21, R8G8B8));
    rgb->CopyFrom(source.Get());
    EXPECT_TRUE(SamePixels(Draw(source.Get(), {37, 21}, {0, 0}, {1, 0}, {0, 1}).Get(), rgb.Get())) << format->Name;

    auto cw = Own(CreateSysBitmap(21, 37, R8G8B8));
    RotateBitmap90CW24(rgb.Get(), cw.Get());
    // Clockwise, source x runs down and source y runs left, so the source's top left corner lands
    // at the top right, x = 21. The counterclockwise case below starts at the bottom left instead.
    EXPECT_TRUE(SamePixels(Draw(source.Get(), {21, 37}, {21, 0}, {0, 1}, {-1, 0}).Get(), cw.Get())) << format->Name;
    auto ccw = Own(CreateSysBitmap(21, 37, R8G8B8));
    RotateBitmap90CCW24(rgb.Get(), ccw.Get());
    EXPECT_TRUE(SamePixels(Draw(source.Get(), {21, 37}, {0, 37}, {0, -1}, {1, 0}).Get(), ccw.Get())) << format->Name;
    // Turns the reference in place, so this step has to come after the comparisons that need it
    // upright.
    Rotate180Bitmap24(rgb.Get());
    EXPECT_TRUE(SamePixels(Draw(source.Get(), {37, 21}, {37, 21}, {-1, 0}, {0, -1}).Get(), rgb.Get())) << format->Name;
  }
}

TEST(SysBilinearDrawer, OpacityAndAlpha) {
  // 24 pixels square: the cell (8, 8)-(16, 16) is an inner one.
  auto grey = MakeBitmap(24, 24, R8G8B8, [](int32_t, int32_t, int32_t) { return uint8_t(200); });
  auto alpha = MakeBitmap(24, 24, A8R8G8B8, [](int32_t, int32_t, int32_t k) { return uint8_t(k == 3 ? 128 : 200); });
  struct Case {
    TSysBitmap* source;
    int32_t opacity;
    uint8_t inner, edge;
  } cases[] = {
      {grey.Get(), 255, 200, 200},
      {grey.Get(), 128, 150, 150},
      {grey.Get(), 0, 100, 100},
      {alpha.Get(), 255, 150, 150},
      {alpha.Get(), 128, 125, 125},
  };
  // Opacity and alpha multiply: 128 of each leaves about a quarter, and 100 + (200 - 100) / 4 =
  // 125.
  for (const auto& c : cases) {
    auto dest = Draw(c.source, {24, 24}, {0, 0}, {1, 0}, {0, 1}, c.opacity, 100);
    EXPECT_EQ(PixelAt(dest.Get(), 8, 8)[0], c.inner) << c.opacity;
    EXPECT_EQ(PixelAt(dest.Get(), 0, 0)[0], c.edge) << c.opacity;
  }
  // Below the destination, a blend that falls back toward it: the inner
  // cells floor, the edge cells of an R8G8B8 source truncate.
  auto dark = MakeBitmap(24, 24, R8G8B8, [](int32_t, int32_t, int32_t) { return uint8_t(3); });
  auto dest = Draw(dark.Get(), {24, 24}, {0, 0}, {1, 0}, {0, 1}, 128, 10);
  // The change is (3 - 10) / 2 = -3.5. Floored to -4 it gives 6 here, and truncated to -3 it gives
  // 7 in the edge cell below.
  EXPECT_EQ(PixelAt(dest.Get(), 8, 8)[0], 6);
  EXPECT_EQ(PixelAt(dest.Get(), 0, 0)[0], 7);
}

TEST(SysBilinearDrawer, InnerFillsStayInsideTheSource) {
  // A cell that starts on the last column and row: the right and lower
  // neighbours do not exist, and the border pixel repeats instead.
  for (TPixelFormat* format : {R8G8B8, A8R8G8B8}) {
    auto source = MakeBitmap(3, 3, format, [](int32_t x, int32_t y, int32_t k) { return uint8_t(k == 3 ? 255 : 20 * x + 70 * y + k); });
    auto drawer = Own(New<TOpenDrawer>(8, 8));
    drawer->SetImage(source.Get(), false);
    drawer->SetTransform({0, 0, 3, 3}, {0, 0}, {1, 0}, {0, 1});
    auto dest = Own(CreateSysBitmap(2, 2, R8G8B8));
    // The cell starts at source position (2, 2), the last pixel, and is marked inner by hand, so
    // the grid's own sorting of cells does not protect the fill from the border.
    TMarker cell{{0, 0, 2, 2}, {2, 2}, Fixed(2, 2), kCellInner};
    // Set after SetTransform, which computes the steps itself and would replace these. The half
    // steps give positions 2 and 2.5, and the second one needs a neighbour at 3.
    drawer->StepX = Fixed(0.5, 0);
    drawer->StepY = Fixed(0, 0.5);
    if (format == R8G8B8)
      drawer->FillInner24(cell, dest.Get());
    else
      drawer->FillInner32(cell, dest.Get());
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 2; ++x)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(PixelAt(dest.Get(), x, y)[k], PixelAt(source.Get(), 2, 2)[k]);
  }
  // Enlarged, the last column and row repeat the source's corner pixel.
  auto source = NoiseBitmap(13, 11, R8G8B8, 12);
  for (float scale : {1.0f, 2.0f, 3.0f, 4.5f}) {
    // The cast cuts fractions off: 13 * 4.5 = 58.5 gives 58 columns and 11 * 4.5 = 49.5 gives 49
    // rows.
    TSize size = {int32_t(13 * scale), int32_t(11 * scale)};
    auto dest = Draw(source.Get(), size, {0, 0}, {scale, 0}, {0, scale});
    for (TPoint p : {TPoint{0, 0}, TPoint{size.cx - 1, size.cy - 1}}) {
      TPoint s = {p.X == 0 ? 0 : 12, p.Y == 0 ? 0 : 10};
      EXPECT_EQ(std::memcmp(PixelAt(dest.Get(), p.X, p.Y), PixelAt(source.Get(), s.X, s.Y), 3), 0) << scale;
    }
  }
}

TEST(SysBilinearDrawer, OnlySystemBitmapsInKnownFormats) {
  auto drawer = Own(New<TBilinearDrawer>(8, 8));
  auto grey = Own(CreateSysBitmap(2, 2, Y8));
  EXPECT_EQ(AssertText([&] { drawer->SetImage(grey.Get(), false); }), u"Unsupported PixelFormat");
  auto direct = Own(New<TDirectBitmap>(2, 2, R8G8B8));
  EXPECT_EQ(AssertText([&] { drawer->SetImage(direct.Get(), false); }), u"");
  auto owned = CreateSysBitmap(4, 4, R8G8B8);
  // This bitmap has no Own holder in the test, and it is passed with true where the borrowed
  // sources above pass false.
  drawer->SetImage(owned, true);
  drawer->SetTransform({0, 0, 4, 4}, {0, 0}, {1, 0}, {0, 1});
  // The source, the transform and the 4 x 4 size all fit, so the destination's pixel format is the
  // one thing that differs from a normal draw.
  auto rgba = Own(CreateSysBitmap(4, 4, A8R8G8B8));
  EXPECT_EQ(AssertText([&] { drawer->Draw(rgba.Get()); }), u"");
}

}  // namespace
}  // namespace cv
