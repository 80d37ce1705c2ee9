/*
 * Checks the generators that draw box backgrounds, the views that share those pictures, and the
 * blending and framing helpers on bitmaps. A generator hands out a reference-counted view for each
 * size, and the view makes its picture on first request and answers hit tests. The tests compare
 * exact pixels and formats, since scale, frame width, radius and translucency decide how a box is
 * drawn. They also follow the references, because a view is shared while it is held and may
 * outlive its generator.
 */
#include "ui/toolkit/cvStageGenerators.h"

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <string>
#include <vector>

#include "imaging/cvBitmap.h"
#include "imaging/cvImage.h"
#include "imaging/cvPixelFormat.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "ui/toolkit/cvDrawFrameUtils.h"
#include "ui/toolkit/cvDrawSurface.h"

namespace cv {
namespace {

// Both colours have three different channel values, so swapped channels would show up in the
// comparisons.
constexpr uint32_t kFill = 0xFF204060;
constexpr uint32_t kFrame = 0xFFC08040;

// The lowest byte comes first, so 0xFF204060 becomes {0x60, 0x40, 0x20} in blue, green, red order;
// the alpha is dropped.
TFColor Rgb(uint32_t c) {
  return TFColor{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)};
}

// Reads through the bitmap's own conversion, so the caller need not know its format.
TFColor Pixel24(TBitmap* bitmap, int32_t x, int32_t y) {
  TFColor p{};
  bitmap->GetPixels24(std::span<TFColor>(&p, 1), 0, x, y, 1);
  return p;
}

bool SameRgb(TFColor a, TFColor b) { return a.R == b.R && a.G == b.G && a.B == b.B; }

// Every pixel of level 0 as straight bytes, for comparing two pictures.
std::vector<uint8_t> PixelBytes(TImage* image) {
  TBitmap* bitmap = image->GetBitmap();
  // Holds exactly one row without padding and is reused for every row, so two pictures of equal
  // size and format compare byte by byte.
  std::vector<uint8_t> bytes(static_cast<size_t>(bitmap->Width * bitmap->GetBytesPerPixel()));
  std::vector<uint8_t> all;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    bitmap->GetPixels(bytes, 0, 0, y, bitmap->Width);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
}

TEST(BoxGenerator, WholeFramesTakeTheFastPathAndRoundTheScaledPen) {
  // The arguments are scale, fill, frame colour, frame width and radius. The width is multiplied
  // by the scale before it is rounded.
  auto generator = Own(New<TBoxGenerator>(1.5f, kFill, kFrame, 1.0f, 0.0f));
  auto view = Own(generator->GetView(10, 8));
  ASSERT_TRUE(view->Solid);
  TImage* image = view->GetImage();
  ASSERT_NE(image, nullptr);
  TBitmap* bitmap = image->GetBitmap();
  EXPECT_EQ(bitmap->PixelFormat, R8G8B8);
  // round(1.5) = 2 pixels of frame on every side.
  for (int32_t x : {0, 1, 8, 9}) EXPECT_TRUE(SameRgb(Pixel24(bitmap, x, 4), Rgb(kFrame))) << x;
  for (int32_t y : {0, 1, 6, 7}) EXPECT_TRUE(SameRgb(Pixel24(bitmap, 5, y), Rgb(kFrame))) << y;
  // With a frame of 2 in a 10 x 8 box the fill covers x from 2 to 7 and y from 2 to 5; these are
  // its opposite corners.
  EXPECT_TRUE(SameRgb(Pixel24(bitmap, 2, 2), Rgb(kFill)));
  EXPECT_TRUE(SameRgb(Pixel24(bitmap, 7, 5), Rgb(kFill)));
}

TEST(BoxGenerator, PathChoiceAndTransparency) {
  // A8R8G8B8 and A8r8g8b8 are two formats that differ only in letter case; the lower-case one
  // holds premultiplied colour. An opaque box with a whole frame and no radius would get R8G8B8
  // instead.
  struct Case {
    float frame, radius;
    uint32_t fill, frameColor;
    TPixelFormat** format;  // nil: no picture
  } cases[] = {
      {1.5f, 0.0f, kFill, kFrame, &A8R8G8B8},       // fraction 0.5: vector path
      {1.0f, 2.0f, kFill, kFrame, &A8R8G8B8},       // rounded
      {1.0f, 0.0f, 0x80204060, kFrame, &A8r8g8b8},  // translucent fill: premultiplied
      {1.0f, 0.0f, 0x00204060, 0x00000000, nullptr},
  };
  for (const Case& c : cases) {
    auto generator = Own(New<TBoxGenerator>(1.0f, c.fill, c.frameColor, c.frame, c.radius));
    auto view = Own(generator->GetView(12, 12));
    TImage* image = view->GetImage();
    if (!c.format) {
      EXPECT_EQ(image, nullptr);
      // Nothing to draw, yet a square state is still hit everywhere.
      EXPECT_TRUE(view->Solid);
      EXPECT_TRUE(view->HitTest(5, 5));
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetBitmap()->PixelFormat, *c.format) << c.frame << " " << c.radius;
  }
}

TEST(BoxGenerator, TranslucentFillIsStoredPremultiplied) {
  auto generator = Own(New<TBoxGenerator>(1.0f, 0x80FF0000, 0x00000000, 0.0f, 0.0f));
  auto view = Own(generator->GetView(4, 4));
  TBitmap* bitmap = view->GetImage()->GetBitmap();
  EXPECT_EQ(bitmap->PixelFormat, A8r8g8b8);
  uint32_t p = 0;
  bitmap->GetPixels32(std::span<uint32_t>(&p, 1), 0, 1, 1, 1);
  // Red is stored as 0xFF * 0x80 / 255 = 0x80; straight alpha would give 0x80FF0000.
  EXPECT_EQ(p, 0x80800000u);
}

TEST(BoxGenerator, TheHeightAloneLimitsTheRadius) {
  // Radius 100 on a 20-pixel control with a 1.2 frame is (20 - 1.2) / 2.
  for (int32_t width : {24, 80, 200}) {
    auto pill = Own(New<TBoxGenerator>(1.0f, kFill, kFrame, 1.2f, 100.0f));
    // Asks for the limit itself, so equal bytes mean that 100 was cut to exactly 9.4. Even the
    // narrowest width, 24, would allow (24 - 1.2) / 2 = 11.4, so the height is the tighter bound
    // throughout.
    auto exact = Own(New<TBoxGenerator>(1.0f, kFill, kFrame, 1.2f, 9.4f));
    auto a = Own(pill->GetView(width, 20));
    auto b = Own(exact->GetView(width, 20));
    ASSERT_NE(a->GetImage(), nullptr);
    ASSERT_NE(b->GetImage(), nullptr);
    EXPECT_EQ(PixelBytes(a->GetImage()), PixelBytes(b->GetImage())) << width;
  }
}

TEST(BoxGenerator, HostileFramesAndRadiiDrawWithinTheBox) {
  // Converting a huge, infinite or NaN float to an integer is undefined in C++, so such sizes have
  // to be limited before any pixel arithmetic. The test asks only for a picture of the requested
  // width, not for particular pixels.
  const float values[] = {1e30f, -1e30f, -3.0f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (float frame : values) {
    for (float radius : {0.0f, 3.0f, 1e30f}) {
      auto generator = Own(New<TBoxGenerator>(1.5f, kFill, kFrame, frame, radius));
      auto view = Own(generator->GetView(80, 24));
      TImage* image = view->GetImage();
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->GetBitmap()->Width, 80);
    }
  }
}

class TCountingGenerator : public TBoxGenerator {
 public:
  TCountingGenerator() : TBoxGenerator(1.0f, kFill, kFrame, 1.0f, 0.0f) {}
  // Counts how often a picture is really made, then leaves the drawing to the base class.
  TImage* Generate(int32_t w, int32_t h) override {
    ++Made;
    return TBoxGenerator::Generate(w, h);
  }
  int32_t Made = 0;
};

TEST(StageViews, EqualSizesShareOneViewUntilTheLastHolderLetsGo) {
  auto generator = Own(New<TCountingGenerator>());
  TStageView* first = generator->GetView(80, 24);
  TStageView* second = generator->GetView(80, 24);
  EXPECT_EQ(first, second);
  // Each GetView call gives the caller a reference, even when the view is shared, so each needs
  // its own Free.
  EXPECT_EQ(first->RefCount(), 2);
  // Same bucket, other size: its own view.
  auto other = Own(generator->GetView(24, 80));
  EXPECT_NE(other.Get(), first);
  first->GetImage();
  second->GetImage();
  // The picture is made on the first GetImage and then kept in the shared view.
  EXPECT_EQ(generator->Made, 1);
  first->Free();
  second->Free();
  auto again = Own(generator->GetView(80, 24));
  EXPECT_EQ(again->RefCount(), 1);
  again->GetImage();
  // The old view went with its last reference, so nothing is left to reuse and the same size is
  // drawn a second time.
  EXPECT_EQ(generator->Made, 2);
}

TEST(StageViews, RoundedViewsAreHitOnlyInsideTheirShape) {
  auto rounded = Own(New<TBoxGenerator>(1.0f, kFill, kFrame, 1.0f, 6.0f));
  auto square = Own(New<TBoxGenerator>(1.0f, kFill, kFrame, 1.0f, 0.0f));
  auto r = Own(rounded->GetView(40, 20));
  auto s = Own(square->GetView(40, 20));
  // The corner pixel lies outside a curve of radius 6, while the square box accepts it.
  EXPECT_FALSE(r->HitTest(0, 0));
  EXPECT_TRUE(s->HitTest(0, 0));
  EXPECT_TRUE(r->HitTest(20, 10));
  // x = 40 is one past the last column, and -1 below is one before the first: the box bounds apply
  // to both shapes.
  EXPECT_FALSE(r->HitTest(40, 10));
  EXPECT_FALSE(s->HitTest(-1, 10));
}

TEST(StageViews, AViewOutlivingItsGeneratorStaysUsable) {
  TBoxGenerator* generator = New<TBoxGenerator>(1.0f, kFill, kFrame, 1.0f, 0.0f);
  TStageView* view = generator->GetView(8, 8);
  ASSERT_NE(view->GetImage(), nullptr);
  // The view holds its own reference and already has its picture, so it must not need the
  // generator from here on.
  generator->Free();
  EXPECT_TRUE(view->HitTest(1, 1));
  view->Free();
}

// Records the pictures drawn at a point.
class TPointSurface : public TDrawSurface {
 public:
  // The other drawing calls leave no trace, so the log shows DrawImageAt alone.
  void FillRect(const TRect&, uint32_t) override {}
  void DrawText(TTextElement*, TPoint, const TRect&) override {}
  void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) override {
    Log += std::to_string(image->GetBitmap()->Width) + "@" + std::to_string(x) + "," + std::to_string(y) + " in " +
           std::to_string(clip.Right) + " ";
  }
  void DrawImage(TImage*, const TRect&, TDrawTransform&) override {}
  std::string Log;
};

TEST(StageViews, DrawPutsThePictureAtThePointWithinTheClip) {
  auto surface = Own(New<TPointSurface>());
  auto box = Own(New<TBoxGenerator>(1.0f, kFill, kFrame, 1.0f, 0.0f));
  // Fill and frame are both fully transparent, so this view has no picture and its Draw must add
  // nothing to the log.
  auto none = Own(New<TBoxGenerator>(1.0f, 0, 0, 1.0f, 0.0f));
  auto view = Own(box->GetView(30, 20));
  auto empty = Own(none->GetView(30, 20));
  view->Draw(surface.Get(), 5, 6, {0, 0, 99, 99});
  empty->Draw(surface.Get(), 5, 6, {0, 0, 99, 99});
  EXPECT_EQ(surface->Log, "30@5,6 in 99 ");
}

// Catches rounding losses: dividing by 256 instead of 255 would turn 255 * 255 into 254. Alpha 0
// and 255 are left out here, as they need no mixing.
TEST(BlendRect, WhiteOverWhiteStaysWhiteAtEveryAlpha) {
  for (uint32_t a = 1; a < 255; ++a) {
    auto bitmap = Own(NewStageBitmap(2, 1, false));
    bitmap->FillRect({0, 0, 2, 1}, 0xFFFFFFFF);
    BlendRect(bitmap.Get(), {0, 0, 1, 1}, (a << 24) | 0xFFFFFF);
    const TFColor p = bitmap->Rows24[0][0];
    ASSERT_EQ(p.R, 255) << a;
    ASSERT_EQ(p.G, 255) << a;
    ASSERT_EQ(p.B, 255) << a;
  }
}

TEST(BlendRect, FormatsAndPlainCases) {
  auto rgb = Own(NewStageBitmap(4, 4, false));
  rgb->FillRect({0, 0, 4, 4}, 0xFF000000);
  BlendRect(rgb.Get(), {-5, -5, 2, 2}, 0x80FFFFFF);  // clipped to the bitmap
  // White at alpha 0x80 over black gives 255 * 128 / 255 = 128.
  EXPECT_EQ(rgb->Rows24[1][1].R, 128);
  EXPECT_EQ(rgb->Rows24[2][2].R, 0);
  BlendRect(rgb.Get(), {0, 0, 4, 4}, 0x00FFFFFF);  // alpha 0: nothing
  EXPECT_EQ(rgb->Rows24[3][3].R, 0);
  BlendRect(rgb.Get(), {3, 3, 4, 4}, 0xFF0000FF);  // opaque: a plain fill
  EXPECT_EQ(rgb->Rows24[3][3].B, 255);

  auto pre = Own(NewStageBitmap(2, 1, true));
  // The members run blue, green, red, alpha, so this pixel has red 100 and alpha 200; its
  // neighbour stays fully transparent.
  pre->Rows32[0][1] = TFColorA{0, 0, 100, 200};
  BlendRect(pre.Get(), {0, 0, 2, 1}, 0x80FF0000);
  // A transparent pixel takes the premultiplied colour as it is.
  EXPECT_EQ(pre->Rows32[0][0].A, 0x80);
  EXPECT_EQ(pre->Rows32[0][0].R, 0x80);
  // The old value keeps the weight 255 - 128 = 127, rounded by adding 127: alpha becomes 100 + 128
  // = 228, and red below becomes 50 + 128 = 178.
  EXPECT_EQ(pre->Rows32[0][1].A, (127 * 200 + 127) / 255 + 128);
  EXPECT_EQ(pre->Rows32[0][1].R, (127 * 100 + 127) / 255 + 128);

  // Straight alpha is neither of the two formats NewStageBitmap makes here, and BlendRect asserts
  // on it.
  auto other = Own(New<TDirectBitmap>(2, 2, A8R8G8B8));
  EXPECT_EQ(AssertText([&] { BlendRect(other.Get(), {0, 0, 2, 2}, 0x80FFFFFF); }), u"Unsupported format");
}

TEST(FrameRect, FourBandsOfTheirOwnThickness) {
  auto bitmap = Own(NewStageBitmap(6, 6, false));
  bitmap->FillRect({0, 0, 6, 6}, 0xFF000000);
  // The first thickness is for the left and right bands, the second for top and bottom, so rows 0,
  // 1, 4 and 5 are solid and the two between have one pixel at each end.
  FrameRect(bitmap.Get(), {0, 0, 6, 6}, 1, 2, 0xFFFFFFFF);
  std::string rows;
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 6; ++x) rows += bitmap->Rows24[static_cast<size_t>(y)][static_cast<size_t>(x)].R ? '#' : '.';
    rows += '/';
  }
  EXPECT_EQ(rows, "######/######/#....#/#....#/######/######/");
}

}  // namespace
}  // namespace cv
