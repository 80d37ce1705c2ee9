/*
 * Checks bilinear resizing from its parts up to whole bitmaps. BuildBilinearMap turns a pair of
 * sizes into a source index and a weight for each destination position, LerpRow8 applies such a
 * map along a row, and BlendRows mixes two rows. ResizeBitmapBilinear is the entry point for
 * bitmaps and returns false for pairs it does not handle. The row views, which describe pixels by
 * their row pointers, are tested last. Expected values are exact, because the horizontal and
 * vertical steps round negative differences differently.
 */
#include "imaging/SysBilinearUtils.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/SysImage.h"
#include "tests/imaging/PictureTestUtils.h"

namespace cv {
namespace {

using SysBilinearUtils::TMap;

// Copies one row, at one byte per pixel, so it suits Y8 bitmaps only.
std::vector<uint8_t> Row8(TSysBitmap* bitmap, int32_t y) {
  uint8_t* row = bitmap->ScanLines[static_cast<size_t>(y)];
  return {row, row + bitmap->Width};
}

TEST(SysBilinearUtils, FourToSevenWeightMapAndRow) {
  std::vector<TMap> map;
  BuildBilinearMap(map, 7, 4);
  std::vector<std::pair<int, int>> got;
  for (const TMap& m : map) got.emplace_back(m.Index, m.Weight);
  // End points map to end points: position i is i * (4 - 1) / (7 - 1), or half a pixel per step.
  // The last entry is index 2 with the full weight of 256 rather than index 3 with weight 0, so
  // reading Index + 1 stays within the four pixels.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 0}, {0, 128}, {1, 0}, {1, 128}, {2, 0}, {2, 128}, {2, 256}}));

  const uint8_t values[] = {0, 100, 200, 255};
  auto source = MakeBitmap(4, 1, Y8, [&](int32_t x, int32_t, int32_t) { return values[x]; });
  auto dest = Own(CreateSysBitmap(7, 3, Y8));
  ASSERT_TRUE(ResizeBitmapBilinear(dest.Get(), source.Get()));
  // The single source row fills all three destination rows. Between 200 and 255 the middle is
  // 227.5, cut to 227.
  for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(Row8(dest.Get(), y), (std::vector<uint8_t>{0, 50, 100, 150, 200, 227, 255}));
}

TEST(SysBilinearUtils, VerticalBlendTruncatesAndHorizontalFloors) {
  // Five bytes: one 32-bit word blended two channels at a time, then a
  // single byte. The borrow of a lower channel reaches the one above it.
  const uint8_t a[] = {10, 10, 10, 10, 10};
  const uint8_t b[] = {3, 3, 3, 3, 3};
  uint8_t out[5];
  BlendRows(out, a, b, 5, 128);
  // Each byte should move by (3 - 10) * 128 / 256 = -3.5. Truncation to -3 gives 7 for bytes 0 and
  // 1, the lower channels of their pairs, and for the single byte 4. The borrow takes one more
  // from bytes 2 and 3, which gives 6.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{7, 7, 6, 6, 7}));

  TMap step = {0, 128};
  uint8_t pair[] = {10, 3}, lerped;
  LerpRow8(&lerped, pair, &step, 1);
  // The same -3.5 floors to -4 here, so the horizontal step gives 10 - 4 = 6.
  EXPECT_EQ(lerped, 6);

  // Weights run from 0, all a, to 256, all b, so a weight does not fit in a byte. A weight of 64
  // is a quarter: 100 + 100 / 4 = 125.
  struct Case {
    uint8_t a, b;
    int32_t w;
    uint8_t blended;
  } cases[] = {{0, 255, 256, 255}, {255, 0, 256, 0}, {200, 100, 0, 200}, {100, 200, 64, 125}};
  for (const auto& c : cases) {
    uint8_t result;
    BlendRows(&result, &c.a, &c.b, 1, c.w);
    EXPECT_EQ(result, c.blended) << int(c.a) << " " << int(c.b) << " " << c.w;
  }
}

TEST(SysBilinearUtils, DegenerateSizes) {
  auto source = NoiseBitmap(5, 4, R8G8B8, 7);
  struct Case {
    int32_t w, h;
    const char* what;
  } cases[] = {{1, 4, "one column"}, {5, 1, "one row"}, {1, 1, "one pixel"}};
  for (const auto& c : cases) {
    auto dest = Own(CreateSysBitmap(c.w, c.h, R8G8B8));
    ASSERT_TRUE(ResizeBitmapBilinear(dest.Get(), source.Get())) << c.what;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        // One column takes the source's last column, one row its first row.
        int32_t sx = c.w == 1 ? 4 : x, sy = c.h == 1 ? 0 : y;
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(PixelAt(dest.Get(), x, y)[k], PixelAt(source.Get(), sx, sy)[k]) << c.what << " " << x << "," << y;
      }
  }

  // With one source pixel there is no neighbour in either direction, so it has to fill the whole
  // destination.
  auto single = MakeBitmap(1, 1, A8R8G8B8, [](int32_t, int32_t, int32_t c) { return uint8_t(10 + c); });
  auto filled = Own(CreateSysBitmap(6, 3, A8R8G8B8));
  ASSERT_TRUE(ResizeBitmapBilinear(filled.Get(), single.Get()));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 6; ++x)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(PixelAt(filled.Get(), x, y)[k], 10 + k);

  auto column = MakeBitmap(1, 3, Y8, [](int32_t, int32_t y, int32_t) { return uint8_t(y * 100); });
  auto wide = Own(CreateSysBitmap(4, 5, Y8));
  ASSERT_TRUE(ResizeBitmapBilinear(wide.Get(), column.Get()));
  // Three rows spread over five advance by (3 - 1) / (5 - 1) = 0.5, so row 1 is halfway between 0
  // and 100, and row 4 is exactly the last source row. The single column repeats across the width.
  EXPECT_EQ(Row8(wide.Get(), 1), (std::vector<uint8_t>(4, 50)));
  EXPECT_EQ(Row8(wide.Get(), 4), (std::vector<uint8_t>(4, 200)));
}

TEST(SysBilinearUtils, EqualSizesCopyAndStretchInterpolates) {
  for (TPixelFormat* format : {Y8, R8G8B8, A8R8G8B8}) {
    auto source = NoiseBitmap(9, 6, format, 3);
    auto dest = Own(CreateSysBitmap(9, 6, format));
    ASSERT_TRUE(ResizeBitmapBilinear(dest.Get(), source.Get()));
    EXPECT_TRUE(SamePixels(dest.Get(), source.Get())) << format->Name;
  }
  // 2 x 2 to 3 x 3: the centre is the vertical blend, truncated, of the
  // two horizontal midpoints.
  const uint8_t corners[2][2] = {{0, 100}, {200, 51}};
  auto source = MakeBitmap(2, 2, Y8, [&](int32_t x, int32_t y, int32_t) { return corners[y][x]; });
  auto dest = Own(New<TDirectBitmap>(3, 3, Y8));
  ASSERT_TRUE(ResizeBitmapBilinear(dest.Get(), source.Get()));
  EXPECT_EQ(dest->Rows8[0], (std::vector<uint8_t>{0, 50, 100}));
  EXPECT_EQ(dest->Rows8[1], (std::vector<uint8_t>{100, 88, 76}));
  // The middle of this row is 200 + (51 - 200) / 2, where -74.5 floors to -75 and gives 125. In
  // the row above, the last value blends 100 and 51 vertically, where -24.5 truncates to -24 and
  // gives 76.
  EXPECT_EQ(dest->Rows8[2], (std::vector<uint8_t>{200, 125, 51}));
}

TEST(SysBilinearUtils, RefusesMismatchedBitmaps) {
  auto source = NoiseBitmap(4, 4, Y8, 1);
  auto rgba = MakeBitmap(3, 3, A8R8G8B8, [](int32_t, int32_t, int32_t) { return uint8_t(77); });
  // A refusal must come before the first write, so the destination keeps its 77s.
  EXPECT_FALSE(ResizeBitmapBilinear(rgba.Get(), source.Get()));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(rgba.Get(), x, y)[0], 77);

  auto rgb565 = Own(CreateSysBitmap(4, 4, B5G6R5));
  auto rgb565Dest = Own(CreateSysBitmap(2, 2, B5G6R5));
  // Equal formats are not enough: this one is refused although source and destination match.
  EXPECT_FALSE(ResizeBitmapBilinear(rgb565Dest.Get(), rgb565.Get()));

  // Detach gives up the holder's reference, so the raw pointer passes to the tile bitmap and is
  // not released here.
  auto tiled = Own(New<TTileBitmap>(NoiseBitmap(4, 4, Y8, 2).Detach(), 1, 1, true));
  auto dest = Own(CreateSysBitmap(3, 3, Y8));
  EXPECT_FALSE(ResizeBitmapBilinear(dest.Get(), tiled.Get()));

  TBitmapParams view8, view24;
  GetBitmapRows(view8, source.Get());
  GetBitmapRows(view24, NoiseBitmap(2, 2, R8G8B8, 5).Get());
  EXPECT_EQ(AssertText([&] { ResizeRows24Bilinear(view24, view8); }), u"");
  EXPECT_EQ(AssertText([&] { ResizeRows32Bilinear(view24, view24); }), u"");
}

TEST(SysBilinearUtils, RowViewsOfBuffersAndDirectBitmaps) {
  std::vector<uint8_t> buffer;
  TBitmapParams view;
  NewBitmapRows(view, 3, 2, 24, buffer);
  EXPECT_EQ(buffer.size(), 18u);
  // Rows are packed without padding: 3 pixels of 24 bits take 9 bytes, so row 1 starts at byte 9
  // and two rows take 18.
  EXPECT_EQ(view.Rows[1], buffer.data() + 9);
  // A negative width counts as 0 and a depth of 0 becomes 1. The buffer is reused and emptied, so
  // row pointers taken from the earlier view must not be used any more.
  NewBitmapRows(view, -2, 4, 0, buffer);
  EXPECT_EQ(view.Width, 0);
  EXPECT_EQ(view.BitsPerPixel, 1);
  EXPECT_TRUE(buffer.empty());

  auto direct = Own(New<TDirectBitmap>(4, 3, A8R8G8B8));
  ASSERT_TRUE(GetAnyBitmapRows(view, direct.Get()));
  // The view points into the bitmap's own storage rather than a copy. Each row is a separate
  // vector, so a row must be reached through its own pointer and not by a fixed stride from the
  // first.
  EXPECT_EQ(view.Rows[2], reinterpret_cast<uint8_t*>(direct->Rows32[2].data()));
  EXPECT_EQ(view.BytesPerPixel(), 4);

  // Resizing into an empty view writes nothing.
  TBitmapParams empty;
  NewBitmapRows(empty, 0, 0, 32, buffer);
  ResizeRows32Bilinear(empty, view);
}

}  // namespace
}  // namespace cv
