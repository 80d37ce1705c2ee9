/*
 * Checks nine-patch drawing pixel by pixel, from the grid positions up to whole pictures on a
 * target. Source pictures come from a function of x and y, so the expected colour of a pixel is
 * computed, not stored. The usual path is MakePicture, then T9Patch::Assign, which copies the
 * picture and sets Flags, then DrawNinePatch onto a prefilled target that PixelAt or AllPixels
 * reads back. Both readers use 32-bit rows, so they suit A8R8G8B8 bitmaps only.
 */
#include "engine/cvNinePatchUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "core/cxExceptions.h"
#include "imaging/cvColorUtils.h"

namespace cv {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
// Fill colour for targets: a pixel that still has it was not drawn. Its blue, 0x56, differs from
// the blue 7 of SeparablePicture.
constexpr uint32_t kMarker = 0xFF123456;

using TPixelFunc = std::function<uint32_t(int32_t x, int32_t y)>;

// Calls pixel once for each position, row by row. A8R8G8B8 keeps the alpha; another format is
// written through Rows24, so it must have three bytes per pixel.
TRef<TDirectBitmap> MakePicture(int32_t w, int32_t h, const TPixelFunc& pixel, TPixelFormat* format = A8R8G8B8) {
  auto bitmap = TRef<TDirectBitmap>::Adopt(New<TDirectBitmap>(w, h, format));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (format == A8R8G8B8) {
        bitmap->Rows32[y][x] = Color32ToFColorA(pixel(x, y));
      } else {
        uint32_t c = pixel(x, y);
        // Lowest byte first, top byte dropped: 0x00C86401 is stored as 0x01, 0x64, 0xC8.
        bitmap->Rows24[y][x] = TFColor{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
      }
    }
  return bitmap;
}

TRef<TDirectBitmap> Filled(int32_t w, int32_t h, uint32_t colour) {
  return MakePicture(w, h, [=](int32_t, int32_t) { return colour; });
}

// Indexes the rows directly, so x and y must lie inside the bitmap.
uint32_t PixelAt(TDirectBitmap* bitmap, int32_t x, int32_t y) { return FColorAToColor32(bitmap->Rows32[y][x]); }

// Lists the pixels row by row, so two bitmaps of one size compare with a single ==.
std::vector<uint32_t> AllPixels(TDirectBitmap* bitmap) {
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) pixels.push_back(PixelAt(bitmap, x, y));
  return pixels;
}

// Counts only EAssertionFailed; an exception of another type passes through and fails the calling
// test.
bool RaisesAssertion(const std::function<void()>& action) {
  try {
    action();
  } catch (const EAssertionFailed&) {
    return true;
  }
  return false;
}

// A 6 x 6 skin picture whose red depends on the column and green on the
// row only, so that every drawn pixel is (red of its column, green of its
// row). Its 2 x 2 middle holds 0 and 200 across and 0 and 100 down.
constexpr uint8_t kRedOfColumn[6] = {10, 20, 0, 200, 30, 40};
constexpr uint8_t kGreenOfRow[6] = {11, 21, 0, 100, 31, 41};

TRef<TDirectBitmap> SeparablePicture() {
  return MakePicture(6, 6, [](int32_t x, int32_t y) { return MakeColor32(kRedOfColumn[x], kGreenOfRow[y], 7, 255); });
}

TEST(NinePatchUtils, GridEdgesKeepMarginsOrMeetAtTheSplit) {
  struct Case {
    int32_t a, b, m1, m2;
    // Grid lines in order: a, a + m1, b - m2, b. When the inner two would cross, both move to
    // their midpoint: 5 .. 17 with margins of 10 gives 15 and 7, so both become 22 div 2 = 11.
    // With margins of kMin the third line, 10 - kMin, does not fit 32 bits and is held at kMax.
    int32_t edges[4];
  } cases[] = {
      {0, 100, 10, 10, {0, 10, 90, 100}},
      {0, 12, 10, 10, {0, 6, 6, 12}},  // split (0 + 10 + 12 - 10) div 2 = 6
      {0, 30, 0, 0, {0, 0, 30, 30}},
      {5, 17, 10, 10, {5, 11, 11, 17}},
      {0, 7, 10, 10, {0, 3, 3, 7}},
      {-7, 0, 10, 10, {-7, -3, -3, 0}},  // -7 div 2 truncates to -3
      {0, 10, kMax, kMax, {0, 5, 5, 10}},
      {0, 10, kMin, kMin, {0, kMin, kMax, 10}},
      {0, 10, -5, 20, {0, -5, 0, 10}},
  };
  for (const auto& c : cases) {
    for (int32_t i = 0; i < 4; ++i)
      EXPECT_EQ(NinePatchEdge(i, c.a, c.b, c.m1, c.m2), c.edges[i]) << c.a << ".." << c.b << " edge " << i;
    TRect span{c.a, c.a, c.b, c.b};
    TRect margins{c.m1, c.m1, c.m2, c.m2};
    // Column k is paired with row 2 - k, so swapped axes would show: cell (0, 2) must take its
    // left side from edge 0 and its top from edge 2.
    for (int32_t k = 0; k < 3; ++k) {
      TRect cell = NinePatchCellRect(k, 2 - k, span, margins);
      EXPECT_EQ(cell.Left, c.edges[k]);
      EXPECT_EQ(cell.Right, c.edges[k + 1]);
      EXPECT_EQ(cell.Top, c.edges[2 - k]);
      EXPECT_EQ(cell.Bottom, c.edges[3 - k]);
    }
  }
}

TEST(NinePatchUtils, CornersAreCopiedEdgesAndCentreStretched) {
  T9Patch patch;
  T9Patch::Assign(patch, SeparablePicture().Get(), 2, 2, 2, 2);
  EXPECT_EQ(patch.Flags, 0);
  auto target = Filled(12, 9, kMarker);
  DrawNinePatch(target.Get(), {1, 1, 11, 8}, patch);

  // Across: columns 0 .. 1 and 8 .. 9 copied, the middle two source columns
  // (0 and 200) stretched over six: p = k/5, weight frac(p) x 65536 - 0.5.
  const uint8_t red[10] = {10, 20, 0, 39, 79, 119, 159, 200, 30, 40};
  // Down: rows 0 .. 1 and 5 .. 6 copied, the middle two (0 and 100) over three.
  const uint8_t green[7] = {11, 21, 0, 50, 100, 31, 41};
  // The second stretched column samples at 1/5 between 0 and 200: the weight rounds to 13107, and
  // 200 x 13107 / 65536 is just under 40, hence 39. The one-pixel frame around the drawn rectangle
  // must keep the marker.
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      bool inside = x >= 1 && x < 11 && y >= 1 && y < 8;
      uint32_t expected = inside ? MakeColor32(red[x - 1], green[y - 1], 7, 255) : kMarker;
      EXPECT_EQ(PixelAt(target.Get(), x, y), expected) << x << "," << y;
    }
}

TEST(NinePatchUtils, StretchLerpsAlphaAndLeavesTransparentSamples) {
  T9Patch patch;
  // Both pixels share one colour and differ in alpha alone, so a change of red, green or blue on
  // the way would show.
  auto picture = MakePicture(2, 1, [](int32_t x, int32_t) { return MakeColor32(100, 50, 25, x ? 200 : 0); });
  T9Patch::Assign(patch, picture.Get(), 0, 0, 0, 0);
  // The target starts at alpha 0, so a blended sample comes out with its own colour and alpha and
  // can be compared directly.
  auto target = Filled(6, 1, 0);
  DrawNinePatch(target.Get(), {0, 0, 6, 1}, patch);
  const uint8_t alpha[6] = {0, 39, 79, 119, 159, 200};
  EXPECT_EQ(PixelAt(target.Get(), 0, 0), 0u);  // an alpha-0 sample leaves the target
  for (int32_t x = 1; x < 6; ++x) EXPECT_EQ(PixelAt(target.Get(), x, 0), MakeColor32(100, 50, 25, alpha[x])) << x;
}

TEST(NinePatchUtils, OnePixelWideTargetSamplesTheCellsFirstColumn) {
  auto picture = MakePicture(30, 3, [](int32_t x, int32_t y) { return MakeColor32(x * 8, y * 50, 1, 255); });
  T9Patch patch;
  T9Patch::Assign(patch, picture.Get(), 10, 0, 10, 0);
  auto target = Filled(3, 3, kMarker);
  // The rectangle is one pixel wide and the margins are 10 each, so both inner lines fall on (11 -
  // 8) div 2 = 1. The left and middle cells are empty and the right cell gets the pixel; its
  // source starts at 30 - 10 = 20.
  DrawNinePatch(target.Get(), {1, 0, 2, 3}, patch);
  for (int32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(PixelAt(target.Get(), 1, y), PixelAt(picture.Get(), 20, y));
    EXPECT_EQ(PixelAt(target.Get(), 0, y), kMarker);
    EXPECT_EQ(PixelAt(target.Get(), 2, y), kMarker);
  }
}

TEST(NinePatchUtils, UniformCentreIsFoundOnceAndNeverReadOutside) {
  const uint32_t flat = 0xFF405060;
  struct Case {
    const char* name;
    TPixelFunc pixel;
    int32_t margin;
    int32_t flags;
  } cases[] = {
      {"flat centre", [&](int32_t x, int32_t y) { return x >= 2 && x < 4 && y >= 2 && y < 4 ? flat : x * 9 + y; }, 2,
       kNinePatchUniformCentre},
      {"one centre pixel differs", [&](int32_t x, int32_t y) { return x == 3 && y == 3 ? flat + 1 : flat; }, 2, 0},
      {"no margins, one colour", [&](int32_t, int32_t) { return flat; }, 0, kNinePatchUniformCentre},
      {"centre squeezed away", [&](int32_t, int32_t) { return flat; }, 3, 0},
      {"centre reaching outside", [&](int32_t, int32_t) { return flat; }, -1, 0},
  };
  for (const auto& c : cases) {
    T9Patch patch;
    // On the 6 x 6 picture a margin of 2 leaves columns and rows 2 and 3 as the centre, 3 leaves
    // none, and -1 makes it reach from -1 to 7.
    T9Patch::Assign(patch, MakePicture(6, 6, c.pixel).Get(), c.margin, c.margin, c.margin, c.margin);
    EXPECT_EQ(patch.Flags, c.flags) << c.name;
  }
  auto picture = Filled(2, 2, flat);
  // An empty rectangle counts as uniform here, yet the squeezed-away centre above gets no flag:
  // Assign has to rule out an empty centre separately.
  EXPECT_TRUE(IsUniformRect(picture.Get(), {1, 1, 1, 1}));
  EXPECT_FALSE(IsUniformRect(picture.Get(), {1, 1, 3, 2}));
  EXPECT_FALSE(IsUniformRect(picture.Get(), {-1, 0, 1, 1}));
}

TEST(NinePatchUtils, UniformCentreOpaqueReplacesSemiTransparentComposites) {
  const uint32_t border = 0xFF00FF00, background = 0xFF0000FF;
  for (uint32_t centre : {0xFFFF0000u, 0x80FF0000u}) {
    auto picture = MakePicture(3, 3, [&](int32_t x, int32_t y) { return x == 1 && y == 1 ? centre : border; });
    T9Patch patch;
    T9Patch::Assign(patch, picture.Get(), 1, 1, 1, 1);
    // Makes sure the drawing below works on a patch with the flag set; a centre of one pixel is
    // uniform by nature.
    ASSERT_EQ(patch.Flags, kNinePatchUniformCentre);
    auto target = Filled(7, 7, background);
    DrawNinePatch(target.Get(), {0, 0, 7, 7}, patch);
    // BlendPixel32 serves as the reference for one pixel. With an opaque centre it must return the
    // centre itself, so replacing and compositing agree there.
    uint32_t blended = background;
    BlendPixel32(blended, centre);
    if (centre >> 24 == 255) {
      EXPECT_EQ(blended, centre);
    }
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 7; ++x) {
        bool middle = x >= 1 && x < 6 && y >= 1 && y < 6;
        EXPECT_EQ(PixelAt(target.Get(), x, y), middle ? blended : border) << std::hex << centre << " " << x << "," << y;
      }
  }
  auto target = Filled(2, 2, background);
  // The rectangle reaches past all four sides of the target and the colour has alpha 0, so no
  // pixel may change.
  FillBlendRect(target.Get(), {-5, -5, 50, 50}, 0x00FFFFFF);
  EXPECT_EQ(AllPixels(target.Get()), std::vector<uint32_t>(4, background));
}

TEST(NinePatchUtils, AssignCopiesConvertsAndEmpties) {
  auto picture = MakePicture(4, 4, [](int32_t x, int32_t y) { return MakeColor32(x, y, 1, 255); });
  T9Patch patch;
  // A rectangle reaching beyond the picture: the rest stays transparent.
  T9Patch::AssignRect(patch, picture.Get(), {2, 2, 6, 6}, 1, 2, 3, 4);
  ASSERT_NE(patch.Bitmap, nullptr);
  EXPECT_EQ(patch.Bitmap->PixelFormat, A8R8G8B8);
  EXPECT_EQ(patch.SourceRect.Right, 4);
  EXPECT_EQ(patch.SourceRect.Bottom, 4);
  EXPECT_EQ(patch.Margins.Left, 1);
  EXPECT_EQ(patch.Margins.Top, 2);
  EXPECT_EQ(patch.Margins.Right, 3);
  EXPECT_EQ(patch.Margins.Bottom, 4);
  // The requested 4 x 4 area overlaps the picture in 2 x 2 pixels only: patch pixel (1, 1) is
  // picture pixel (3, 3), and patch pixel (2, 2) has no source and stays 0.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(patch.Bitmap, x, y), x < 2 && y < 2 ? MakeColor32(x + 2, y + 2, 1, 255) : 0u);

  // Three-byte pixels carry no alpha, so the copy has to become opaque although the function
  // passes 0.
  auto rgb = MakePicture(2, 1, [](int32_t x, int32_t) { return MakeColor32(200, 100, x, 0); }, R8G8B8);
  T9Patch::Assign(patch, rgb.Get(), 0, 0, 0, 0);
  EXPECT_EQ(PixelAt(patch.Bitmap, 1, 0), MakeColor32(200, 100, 1, 255));

  // A rectangle that cannot be copied fails and leaves the patch empty.
  EXPECT_TRUE(RaisesAssertion([&] { T9Patch::AssignRect(patch, picture.Get(), {1, 1, 1, 3}, 0, 0, 0, 0); }));
  // The patch still held the previous copy when the call failed, so this shows that the old
  // content is dropped too.
  EXPECT_EQ(patch.Bitmap, nullptr);
  EXPECT_EQ(patch.SourceRect.Right, 0);
  EXPECT_EQ(patch.Flags, 0);

  T9Patch::Assign(patch, picture.Get(), 0, 0, 0, 0);
  T9Patch moved = std::move(patch);
  // A move leaves the source without a bitmap, so only one patch refers to it.
  EXPECT_EQ(patch.Bitmap, nullptr);
  ASSERT_NE(moved.Bitmap, nullptr);
  // A null picture empties the patch, and the margins passed along with it are not kept.
  T9Patch::Assign(moved, nullptr, 1, 1, 1, 1);
  EXPECT_EQ(moved.Bitmap, nullptr);
  EXPECT_EQ(moved.Margins.Left, 0);

  // An empty patch draws nothing.
  auto target = Filled(3, 3, kMarker);
  DrawNinePatch(target.Get(), {0, 0, 3, 3}, moved);
  EXPECT_EQ(AllPixels(target.Get()), std::vector<uint32_t>(9, kMarker));
}

TEST(NinePatchUtils, OnlyA8R8G8B8IsDrawn) {
  T9Patch patch;
  T9Patch::Assign(patch, SeparablePicture().Get(), 2, 2, 2, 2);
  auto rgbTarget = MakePicture(4, 4, [](int32_t, int32_t) { return 0u; }, R8G8B8);
  EXPECT_TRUE(RaisesAssertion([&] { DrawNinePatch(rgbTarget.Get(), {0, 0, 4, 4}, patch); }));
  T9Patch empty;
  // The target's format is checked even when the patch is empty and there would be nothing to
  // draw.
  EXPECT_TRUE(RaisesAssertion([&] { DrawNinePatch(rgbTarget.Get(), {0, 0, 4, 4}, empty); }));

  auto target = Filled(4, 4, kMarker);
  // Filled in by hand, because Assign turns its copy into A8R8G8B8 and could not produce this
  // patch.
  T9Patch rgbPatch;
  rgbPatch.Bitmap = New<TDirectBitmap>(2, 2, R8G8B8);
  rgbPatch.SourceRect = {0, 0, 2, 2};
  EXPECT_TRUE(RaisesAssertion([&] { DrawNinePatch(target.Get(), {0, 0, 4, 4}, rgbPatch); }));
}

// Margins and rectangles from a damaged skin: the drawing stays inside the
// target and the copy, and a clip larger than the target draws exactly what
// the target's own extent does.
TEST(NinePatchUtils, DamagedGeometryStaysInsideBothBitmaps) {
  struct Case {
    TRect rect;
    TRect margins;
    // False where a negative margin puts an inner grid line outside the rectangle: a left margin
    // of -3 on a rectangle starting at 1 gives -2. Drawing may then leave the rectangle, though
    // not the target.
    bool outsideUntouched;
  } cases[] = {
      {{-3, -3, 11, 11}, {2, 2, 2, 2}, true},
      {{kMin, kMin, kMax, kMax}, {2, 2, 2, 2}, true},
      {{kMin, 0, kMax, 4}, {kMax, kMax, kMax, kMax}, true},
      {{1, 1, 7, 7}, {100, 100, 100, 100}, true},
      {{1, 1, 7, 7}, {kMin, kMin, kMin, kMin}, false},
      {{1, 1, 7, 7}, {-5, 0, 20, 0}, false},
      {{1, 1, 7, 7}, {-3, -3, -3, -3}, false},
      {{2, 2, 2, 8}, {0, 0, 0, 0}, true},
  };
  auto picture = SeparablePicture();
  for (const auto& c : cases) {
    T9Patch patch;
    T9Patch::Assign(patch, picture.Get(), c.margins.Left, c.margins.Top, c.margins.Right, c.margins.Bottom);
    auto own = Filled(8, 8, kMarker);
    auto wide = Filled(8, 8, kMarker);
    DrawNinePatch(own.Get(), c.rect, patch);
    DrawNinePatchClipped(wide.Get(), c.rect, {kMin, kMin, kMax, kMax}, patch);
    EXPECT_EQ(AllPixels(own.Get()), AllPixels(wide.Get())) << c.rect.Left << " " << c.margins.Left;
    if (!c.outsideUntouched) continue;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x)
        if (x < c.rect.Left || x >= c.rect.Right || y < c.rect.Top || y >= c.rect.Bottom) {
          EXPECT_EQ(PixelAt(own.Get(), x, y), kMarker) << x << "," << y;
        }
  }

  // The painters themselves keep inside both bitmaps.
  auto target = Filled(4, 4, kMarker);
  // No result is compared from here on; the calls have to cope with rectangles that reach far
  // beyond both bitmaps, or lie wholly at negative coordinates, without touching memory outside.
  StretchBlendRect(target.Get(), picture.Get(), {-10, -10, 20, 20}, {-5, -5, 20, 20}, {kMin, kMin, kMax, kMax});
  StretchBlendRect(target.Get(), picture.Get(), {0, 0, 4, 4}, {-9, -9, -2, -2}, {0, 0, 4, 4});
  CopyBlendRect(target.Get(), picture.Get(), -3, -3, 20, 20, -1, -1, {kMin, kMin, kMax, kMax});
  FillBlendRect(target.Get(), {kMin, kMin, kMax, kMax}, 0x80FFFFFF);
}

}  // namespace
}  // namespace cv
