// The compound bitmap: rows are read from the parts that cross them, later
// parts over earlier ones and transparent elsewhere; parts in another
// format are converted; each part's picture is placed at its centre moved
// by -5 to +4 pixels.

#include "text/cvCompoundBitmap.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/cvSharedRandom.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvImage.h"

namespace cv {
namespace {

// The colour is read as 0xAARRGGBB. The 24-bit branch drops the top byte and stores the lowest
// first, so 0x00FF00 becomes {0x00, 0xFF, 0x00}.
TSysBitmap* Filled(int32_t w, int32_t h, TPixelFormat* format, uint32_t colour) {
  TSysBitmap* b = CreateSysBitmap(w, h, format);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (format == A8R8G8B8)
        reinterpret_cast<uint32_t*>(b->ScanLines[size_t(y)])[x] = colour;
      else
        b->Lines24(y)[x] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)};
  return b;
}

TEST(CompoundBitmap, RowsComeFromThePartsThatCrossThem) {
  TRef<TCompoundBitmap> c = TRef<TCompoundBitmap>::Adopt(New<TCompoundBitmap>(10, 4, A8R8G8B8));
  // The three parts cover columns 1 to 4 of rows 1 and 2, columns 3 to 5 from row 2 down, and
  // columns 8 and 9 of row 0. The last two reach past the 10 by 4 bitmap.
  c->AddPart(Filled(4, 2, A8R8G8B8, 0xFF0000FFu), {1, 1});
  c->AddPart(Filled(3, 3, R8G8B8, 0x00FF00u), {3, 2});
  c->AddPart(Filled(5, 1, A8R8G8B8, 0xFFFF0000u), {8, 0});
  struct Case {
    int32_t x, y, count;
    std::vector<uint32_t> pixels;
  } cases[] = {
      {0, 0, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF0000u, 0xFFFF0000u}},
      {0, 1, 7, {0, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0, 0}},
      {2, 2, 5, {0xFF0000FFu, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0}},
      {5, 3, 5, {0xFF00FF00u, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    // One extra element in front shows that the offset of 1 is counted in pixels and that the
    // element before it stays untouched.
    std::vector<uint32_t> row(size_t(k.count) + 1, 0xDEADBEEFu);
    c->GetPixels32(row, 1, k.x, k.y, k.count);
    EXPECT_EQ(row[0], 0xDEADBEEFu) << "nothing before the offset";
    EXPECT_EQ(std::vector<uint32_t>(row.begin() + 1, row.end()), k.pixels) << k.x << "," << k.y;
  }
  // From column 8 only two of the ten columns are left, so five requested pixels give 2 * 4 = 8
  // bytes, just what the buffer holds.
  std::vector<uint8_t> bytes(8);
  EXPECT_EQ(c->GetPixels(bytes, 0, 8, 0, 5), 8) << "a read is cut at the bitmap's width";
}

TEST(CompoundBitmap, PartsArePlacedAtTheirCentresWithASmallRandomOffset) {
  TRef<TCompoundBitmap> c = TRef<TCompoundBitmap>::Adopt(New<TCompoundBitmap>(100, 100, A8R8G8B8));
  for (int i = 0; i < 20; ++i) c->AddPart(Filled(10, 6, A8R8G8B8, 0xFFFFFFFFu), {i * 4, i * 2});
  RandomSeed(7);
  c->PlaceParts();
  for (int i = 0; i < c->PartCount(); ++i) {
    // A 10 by 6 part has its centre 5 right of and 3 below its corner. Part 3 sits at (12, 6), so
    // X must fall in 12 to 21 and Y in 4 to 13.
    const TFloatPoint p = c->Part(i)->PicturePosition;
    EXPECT_GE(p.X, i * 4 + 5 - 5);
    EXPECT_LE(p.X, i * 4 + 5 + 4);
    EXPECT_GE(p.Y, i * 2 + 3 - 5);
    EXPECT_LE(p.Y, i * 2 + 3 + 4);
  }
  TImage* picture = c->Part(0)->GetPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(c->Part(0)->GetPicture(), picture) << "made once";
  EXPECT_EQ(picture->Params.Size.cx, 10);
}

}  // namespace
}  // namespace cv
