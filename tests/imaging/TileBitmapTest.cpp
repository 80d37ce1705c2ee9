/*
 * Checks how a bitmap cut into tiles reads back when the tiles carry a border one pixel wide.
 * Source pixels are numbered by position, so a value read shows which source pixel it came from.
 * The two numbers after the source count columns and rows: 4 x 2 pixels with 2 and 1 give two
 * tiles of 2 x 2, so the result is 2 * (2 + 2) = 8 wide and 2 + 2 = 4 high. Row reads come first,
 * then bounds and ownership of the source.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/SysImage.h"
#include "tests/imaging/PictureTestUtils.h"

namespace cv {
namespace {

// Source pixel (x, y) carries 10·y + x in every colour byte and 200 + x as
// alpha.
TRef<TSysBitmap> Numbered(int32_t w, int32_t h, TPixelFormat* format) {
  return MakeBitmap(w, h, format, [](int32_t x, int32_t y, int32_t c) { return uint8_t(c == 3 ? 200 + x : 10 * y + x); });
}

TEST(TileBitmap, BordersRepeatTheTileEdges) {
  auto tiles = Own(New<TTileBitmap>(Numbered(4, 2, R8G8B8).Detach(), 2, 1, true));
  EXPECT_EQ(tiles->Width, 8);
  EXPECT_EQ(tiles->Height, 4);
  EXPECT_EQ(tiles->ColumnIsBorder, (std::vector<uint8_t>{1, 0, 0, 1, 1, 0, 0, 1}));
  const std::vector<uint8_t> rowValues[4] = {
      {0, 0, 1, 1, 2, 2, 3, 3}, {0, 0, 1, 1, 2, 2, 3, 3}, {10, 10, 11, 11, 12, 12, 13, 13}, {10, 10, 11, 11, 12, 12, 13, 13}};
  for (int32_t y = 0; y < 4; ++y) {
    std::vector<TFColor> row(8);
    tiles->GetPixels24(row, 0, 0, y, 8);
    std::vector<uint8_t> blue;
    for (const TFColor& p : row) blue.push_back(p.B);
    EXPECT_EQ(blue, rowValues[y]) << y;
  }
  std::vector<TFColor> part(3);
  // Reads across the seam into part[1] and part[2]: x 3 is the right border of the first tile
  // (11), x 4 the left border of the second (12).
  tiles->GetPixels24(part, 1, 3, 2, 2);
  EXPECT_EQ(part[1].B, 11);
  EXPECT_EQ(part[2].B, 12);
}

TEST(TileBitmap, ThirtyTwoBitBordersAreTransparent) {
  auto tiles = Own(New<TTileBitmap>(Numbered(4, 2, A8R8G8B8).Detach(), 2, 1, true));
  for (int32_t y = 0; y < 4; ++y) {
    std::vector<uint32_t> row(8);
    tiles->GetPixels32(row, 0, 0, y, 8);
    for (int32_t x = 0; x < 8; ++x) {
      bool border = x == 0 || x == 3 || x == 4 || x == 7 || y == 0 || y == 3;
      EXPECT_EQ(row[size_t(x)] >> 24, border ? 0u : 200u + uint32_t(x <= 3 ? x - 1 : x - 3)) << x << "," << y;
    }
  }
  std::vector<uint8_t> bytes(12);
  EXPECT_EQ(tiles->GetPixels(bytes, 0, 1, 1, 3), 12);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 200}));
  // The third pixel, x 3, is a border: it repeats the colour 1 of its neighbour but has alpha 0.
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(bytes[11], 0);
}

TEST(TileBitmap, GenericReadsAndChecks) {
  auto tiles = Own(New<TTileBitmap>(Numbered(4, 4, R8G8B8).Detach(), 2, 2, true));
  std::vector<uint8_t> bytes(15, 0xEE);
  EXPECT_EQ(tiles->GetPixels(bytes, 0, tiles->Width - 1, 0, 5), 3);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[3], 0xEE);
  EXPECT_EQ(tiles->GetPixels(bytes, 0, 2, 2, 0), 0);
  EXPECT_EQ(AssertText([&] { tiles->GetPixels(bytes, 0, 8, 0, 1); }), u"TTileBitmap.GetPixels (X,Y) out of Bitmap.Size");
  EXPECT_EQ(AssertText([&] { tiles->GetPixels(bytes, -1, 0, 0, 1); }), u"TTileBitmap.GetPixels - Offset out of Bounds");
  // Three pixels of 3 bytes from offset 9 end at 18, past the 15 bytes given.
  EXPECT_EQ(AssertText([&] { tiles->GetPixels(bytes, 9, 0, 0, 3); }),
            u"TTileBitmap.GetPixels - Not Enought Pixel Buffer Space");
  std::vector<TFColor> row(4);
  // The typed reads do not clip as GetPixels does; here 2 + 3 exceeds the 4 entries of row, and
  // below 6 + 3 exceeds the width of 8.
  EXPECT_EQ(AssertText([&] { tiles->GetPixels24(row, 2, 0, 0, 3); }), u"");
  EXPECT_EQ(AssertText([&] { tiles->GetPixels24(row, 0, 6, 0, 3); }), u"");
  EXPECT_EQ(AssertText([&] { tiles->GetPixels24(row, 0, 0, 8, 1); }), u"");
  std::vector<uint32_t> wide(4);
  EXPECT_EQ(AssertText([&] { tiles->GetPixels32(wide, 0, 0, 0, 1); }), u"");

  auto source = Numbered(3, 3, R8G8B8);
  EXPECT_EQ(AssertText([&] { New<TTileBitmap>(source.Get(), 0, 1, false); }), u"");
  EXPECT_EQ(AssertText([&] { New<TTileBitmap>(source.Get(), 4, 1, false); }), u"");
  auto lent = Own(New<TTileBitmap>(source.Get(), 3, 3, false));
  EXPECT_EQ(lent->Clone(), nullptr);
  // Passing false lends the source, so the count must be back at 1 once the tiles are gone,
  // refused constructions included.
  lent.Reset();
  EXPECT_EQ(source->RefCount(), 1);
}

}  // namespace
}  // namespace cv
