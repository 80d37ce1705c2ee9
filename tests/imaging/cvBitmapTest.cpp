/*
 * Tests the bitmap classes through their rows, reads, fills, copies and makers. A TDirectBitmap
 * keeps its pixels in one of four row arrays chosen by pixel size, and the rows of big bitmaps
 * outlive it in a store shared by later bitmaps, which two tests probe by making and freeing
 * bitmaps in a set order. Further tests check how rectangles are clipped against source and
 * destination, and how alpha is multiplied in. The last two go through BitmapMaker and
 * CreateBitmapFrom, where the class asked for decides what is made.
 */
#include "imaging/cvBitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cxExceptions.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "imaging/FastDIB.h"
#include "imaging/SysBitmap.h"

namespace cv {
namespace {

// One array has a row for each line and the other three stay empty. A pixel size without an array
// of its own falls back to bytes: A16R16G16B16 has 8 bytes a pixel, so 5 pixels make a Rows8 row
// of 40.
TEST(DirectBitmap, RowsByPixelSize) {
  struct Case {
    TPixelFormat* format;
    size_t rows8, rows16, rows24, rows32, rowBytes;
  } cases[] = {
      {Y8, 4, 0, 0, 0, 5},     {B5G6R5, 0, 4, 0, 0, 0},       {R8G8B8, 0, 0, 4, 0, 0},
      {A8R8G8B8, 0, 0, 0, 4, 0}, {A16R16G16B16, 4, 0, 0, 0, 40},
  };
  for (const auto& c : cases) {
    auto bitmap = Own(New<TDirectBitmap>(5, 4, c.format));
    EXPECT_EQ(bitmap->Rows8.size(), c.rows8);
    EXPECT_EQ(bitmap->Rows16.size(), c.rows16);
    EXPECT_EQ(bitmap->Rows24.size(), c.rows24);
    EXPECT_EQ(bitmap->Rows32.size(), c.rows32);
    // The row length is checked for the byte rows alone; the table leaves rowBytes at 0 for the
    // others.
    if (c.rows8) {
      EXPECT_EQ(bitmap->Rows8[0].size(), c.rowBytes);
    }
  }
  EXPECT_THROW(New<TDirectBitmap>(0, 1, Y8), EAssertionFailed);
  EXPECT_THROW(New<TDirectBitmap>(1, 1, nullptr), EAssertionFailed);
}

// A big bitmap's rows are kept when it goes and make the next bitmap of
// about its size; that bitmap is as a fresh one: its own size, every row
// of its width and zero. Each case makes a bitmap, writes all of it, frees
// it, then makes the next.
TEST(DirectBitmap, KeptRowsComeBackAsFreshOnes) {
  struct Case {
    TPixelFormat* format;
    int32_t w1, h1, w2, h2;
  };
  const Case cases[] = {
      {A8R8G8B8, 1920, 1080, 1920, 1080},  // the same size
      {A8R8G8B8, 1920, 1080, 1500, 1000},  // smaller, within the rows kept
      {A8R8G8B8, 1000, 700, 1920, 1080},   // bigger: new rows
      {R8G8B8, 2000, 900, 2000, 600},      {B5G6R5, 1024, 768, 1024, 769},
      {Y8, 4000, 3000, 3999, 2999},        {A16R16G16B16, 800, 600, 700, 600},
      {A8R8G8B8, 1920, 1080, 100, 50},     // small: from the heap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w1) + "x" + std::to_string(c.h1) + " then " + std::to_string(c.w2) + "x" +
                 std::to_string(c.h2) + ", " + std::to_string(c.format->BytesPerPixel) + " bytes");
    const size_t bpp = size_t(c.format->BytesPerPixel);
    {
      // The inner block ends the life of this bitmap before the second is made; otherwise its rows
      // could not be handed on. The 0xA5 fill makes a row that was reused without clearing show up
      // as non-zero.
      auto first = Own(New<TDirectBitmap>(c.w1, c.h1, c.format));
      for (int32_t y = 0; y < c.h1; ++y) std::memset(first->RowAddress(y), 0xA5, size_t(c.w1) * bpp);
    }
    auto second = Own(New<TDirectBitmap>(c.w2, c.h2, c.format));
    EXPECT_EQ(second->Width, c.w2);
    EXPECT_EQ(second->Height, c.h2);
    // Three of the four arrays are empty, so the sum is the row count whichever array the format
    // uses.
    const size_t rows = second->Rows8.size() + second->Rows16.size() + second->Rows24.size() + second->Rows32.size();
    EXPECT_EQ(rows, size_t(c.h2));
    size_t wrongWidths = 0, nonZero = 0;
    for (int32_t y = 0; y < c.h2; ++y) {
      const size_t i = size_t(y);
      size_t elements = 0;
      switch (bpp) {
        case 2: elements = second->Rows16[i].size(); break;
        case 3: elements = second->Rows24[i].size(); break;
        case 4: elements = second->Rows32[i].size(); break;
        // Rows8 counts bytes, so they are divided by the pixel size: 700 pixels of A16R16G16B16
        // are 5600 bytes and count as 700 again.
        default: elements = second->Rows8[i].size() / bpp; break;
      }
      // Mismatches are summed up and checked after the loop, as one expectation per byte would be
      // slow and would flood the output with millions of lines.
      wrongWidths += elements != size_t(c.w2);
      const uint8_t* row = second->RowAddress(y);
      for (size_t x = 0; x < size_t(c.w2) * bpp; ++x) nonZero += row[x] != 0;
    }
    EXPECT_EQ(wrongWidths, 0u);
    EXPECT_EQ(nonZero, 0u);
    const TKeptRowsCount n = CountKeptRows(c.format->BytesPerPixel);
    EXPECT_LE(n.Used + n.Kept, n.Peak);
  }
}

// Kept rows stay within their bounds: at most 8 sets and 64 MB per row
// array, and never more than big bitmaps' rows took at their most.
TEST(DirectBitmap, KeptRowsStayWithinTheirBounds) {
  struct Step {
    int32_t count, w, h;
  };
  // The steps press on different bounds. Twelve bitmaps of 2 MB exceed the 8 sets but not the
  // bytes, three of 32 MB exceed 64 MB with few sets, and one of 6000 x 4000 x 4 = 96,000,000
  // bytes is too big to keep at all.
  const Step steps[] = {{12, 1024, 512}, {2, 3000, 2500}, {3, 4096, 2048}, {1, 6000, 4000}, {10, 800, 600}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.count) + " of " + std::to_string(step.w) + "x" + std::to_string(step.h));
    std::vector<TRef<TDirectBitmap>> bitmaps;
    for (int32_t i = 0; i < step.count; ++i) bitmaps.push_back(Own(New<TDirectBitmap>(step.w, step.h, A8R8G8B8)));
    // Counted while the bitmaps of this step are alive, so kept rows of earlier steps and rows in
    // use have to fit under the peak together.
    TKeptRowsCount n = CountKeptRows(4);
    EXPECT_LE(n.Used + n.Kept, n.Peak);
    // Frees the whole step at once, which is when rows move from used to kept and the limits on
    // sets and bytes come into play.
    bitmaps.clear();
    n = CountKeptRows(4);
    EXPECT_LE(n.Sets, kKeptRowSets);
    EXPECT_LE(n.Kept, kKeptRowBytes);
    EXPECT_LE(n.Used + n.Kept, n.Peak);
  }
}

TEST(DirectBitmap, ReadsAndTheirAssertions) {
  auto bitmap = Own(New<TDirectBitmap>(10, 2, R8G8B8));
  bitmap->Rows24[1][9] = TFColor{1, 2, 3};
  std::vector<uint8_t> buffer(64);
  // Ten pixels are asked for from x 7, but the row has three left, so the count is cut and 3 * 3 =
  // 9 bytes come back. Pixel 9 is the third, at bytes 6 to 8 in the order blue, green, red.
  EXPECT_EQ(bitmap->GetPixels(buffer, 0, 7, 1, 10), 9);
  EXPECT_EQ(buffer[6], 1);
  EXPECT_EQ(buffer[8], 3);
  EXPECT_EQ(AssertText([&] { bitmap->GetPixels(buffer, 0, 10, 0, 1); }),
            u"TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size");
  EXPECT_EQ(AssertText([&] { bitmap->GetPixels(buffer, -1, 0, 0, 1); }), u"TDirectBitmap.GetPixels - Offset out of Bounds");
  // 40 + 10 * 3 = 70 is past the 64 bytes of the buffer.
  EXPECT_EQ(AssertText([&] { bitmap->GetPixels(buffer, 40, 0, 0, 10); }),
            u"TDirectBitmap.GetPixels - Not Enought Pixel Buffer Space");

  auto grey = Own(New<TDirectBitmap>(10, 1, Y8));
  EXPECT_EQ(grey->GetPixels(buffer, 0, 7, 0, 10), 3);
  // GetPixels shortened the same request to 3 pixels in the line above; the typed GetPixels8
  // asserts instead, so its callers must clip first.
  EXPECT_EQ(AssertText([&] { grey->GetPixels8(buffer, 0, 7, 0, 10); }), u"TDirectBitmap.GetPixels8 out of Bitmap.Size");
  EXPECT_EQ(AssertText([&] { grey->GetPixels8(std::span<uint8_t>(buffer.data(), 2), 0, 0, 0, 3); }),
            u"TDirectBitmap.GetPixels8 - Out of Pixel Buffer Bounds");
  std::vector<uint16_t> words(4);
  EXPECT_EQ(AssertText([&] { grey->GetPixels16(words, 0, 0, 0, 1); }), u"");

  auto sixteen = Own(New<TDirectBitmap>(2, 1, B5G6R5));
  sixteen->Rows16[0][1] = 0xABCD;
  // The offset and the result count bytes, not pixels. The 16-bit value is stored low byte first,
  // so 0xCD comes before 0xAB.
  EXPECT_EQ(sixteen->GetPixels(buffer, 1, 1, 0, 1), 2);
  EXPECT_EQ(buffer[1], 0xCD);
  EXPECT_EQ(buffer[2], 0xAB);
}

// The colour is given as ARGB and converted to each format. Full red becomes 31 << 11 = 0xF800 in
// B5G6R5, and grey is the plain mean, (48 + 96 + 192) / 3 = 112. A16R16G16B16 is expected to stay
// zero.
TEST(DirectBitmap, FillRect) {
  struct Case {
    TPixelFormat* format;
    uint32_t color;
    uint64_t expected;
  } cases[] = {
      {B5G6R5, 0xFFFF0000, 0xF800},
      {B5G5R5X1, 0xFFFF0000, 0x7C00},
      {Y8, 0xFF3060C0, (0x30 + 0x60 + 0xC0) / 3},
      {R8G8B8, 0xFF112233, 0x112233},
      {A8R8G8B8, 0x80112233, 0x80112233},
      {A16R16G16B16, 0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) {
    auto bitmap = Own(New<TDirectBitmap>(4, 3, c.format));
    // The rectangle is left, top, right, bottom and reaches out on three sides. Clipped to 4 x 3
    // it covers x 0 to 1 and y 1 to 2, which is the condition tested below.
    bitmap->FillRect({-5, 1, 2, 10}, c.color);
    std::vector<uint8_t> row(64);
    for (int y = 0; y < 3; ++y) {
      bitmap->GetPixels(row, 0, 0, y, 4);
      for (int x = 0; x < 4; ++x) {
        uint64_t v = 0;
        for (int b = 0; b < std::min(8, c.format->BytesPerPixel); ++b)
          v |= uint64_t(row[static_cast<size_t>(x * c.format->BytesPerPixel + b)]) << (8 * b);
        EXPECT_EQ(v, (y >= 1 && x < 2) ? c.expected : 0) << c.format->Name << " " << x << "," << y;
      }
    }
  }
}

TEST(DirectBitmap, CopyRectClipsAndConverts) {
  auto source = Own(New<TDirectBitmap>(4, 4, R8G8B8));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) source->Rows24[static_cast<size_t>(y)][static_cast<size_t>(x)] = TFColor{uint8_t(x), uint8_t(y), 9};
  auto same = Own(New<TDirectBitmap>(4, 4, R8G8B8));
  // A destination starting at (-1, -2) moves the source point by (1, 2).
  same->CopyRect({-1, -2, 3, 2}, source.Get(), {0, 0});
  EXPECT_EQ(same->Rows24[0][0].B, 1);
  EXPECT_EQ(same->Rows24[0][0].G, 2);
  // Destination x 2 takes source x 2 + 1 = 3. Destination x 3 lies on the exclusive right edge, so
  // it keeps its 0 where the source has a 9.
  EXPECT_EQ(same->Rows24[0][2].B, 3);
  EXPECT_EQ(same->Rows24[0][3].R, 0);
  auto wide = Own(New<TDirectBitmap>(4, 4, A8R8G8B8));
  wide->CopyFrom(source.Get());
  EXPECT_EQ(wide->Rows32[3][2].B, 2);
  EXPECT_EQ(wide->Rows32[3][2].G, 3);
  // The source has no alpha, so the copy is made opaque.
  EXPECT_EQ(wide->Rows32[3][2].A, 255);
  auto untouched = Own(New<TDirectBitmap>(4, 4, R8G8B8));
  // Neither copy has any overlap left: the first starts right of the bitmap, the second reads the
  // columns -4 to -1 of the source.
  untouched->CopyRect({4, 0, 8, 4}, source.Get(), {0, 0});
  untouched->CopyRect({0, 0, 4, 4}, source.Get(), {-4, 0});
  EXPECT_EQ(untouched->Rows24[0][0].R, 0);
}

TEST(Clipping, ClipCopyRectTable) {
  struct Case {
    int32_t dx, dy, w, h, sx, sy;
    bool result;
    int32_t rdx, rdy, rw, rh, rsx, rsy;
  } cases[] = {
      {0, 0, 10, 10, 0, 0, true, 0, 0, 10, 10, 0, 0},
      {-2, -3, 10, 10, 0, 0, true, 0, 0, 8, 7, 2, 3},
      {5, 5, 10, 10, 0, 0, true, 5, 5, 5, 5, 0, 0},
      {0, 0, 10, 10, -4, 1, true, 4, 0, 6, 9, 0, 1},
      {10, 0, 1, 1, 0, 0, false, 0, 0, 0, 0, 0, 0},
      {-5, 0, 5, 5, 0, 0, false, 0, 0, 0, 0, 0, 0},
      {0, 0, 5, 5, 10, 0, false, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 5, 0, 0, false, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The function changes its arguments in place, so each case works on copies. Cutting 2 columns
    // off the left at dx -2 also moves sx to 2 and shrinks w from 10 to 8; a negative sx shifts
    // the destination in the same way.
    int32_t dx = c.dx, dy = c.dy, w = c.w, h = c.h, sx = c.sx, sy = c.sy;
    bool result = ClipCopyRect(dx, dy, w, h, sx, sy, {10, 10}, {10, 10});
    EXPECT_EQ(result, c.result) << c.dx << "," << c.dy << " " << c.sx << "," << c.sy;
    // After a false result the coordinates mean nothing and are not compared.
    if (result && c.result) {
      EXPECT_EQ(dx, c.rdx);
      EXPECT_EQ(dy, c.rdy);
      EXPECT_EQ(w, c.rw);
      EXPECT_EQ(h, c.rh);
      EXPECT_EQ(sx, c.rsx);
      EXPECT_EQ(sy, c.rsy);
    }
  }
}

// The two versions differ in the divisor: 255 * 128 / 255 = 128, but 255 * 128 / 256 is 127.5 and
// is cut to 127. Dividing by 255 leaves a pixel with alpha 255 unchanged.
TEST(Premultiply, RowsBy255And256) {
  uint8_t pixels[8] = {255, 128, 10, 128, 50, 60, 70, 255};
  uint8_t copy[8];
  std::memcpy(copy, pixels, 8);
  PremultiplyRow255(pixels, 2);
  EXPECT_EQ(pixels[0], 128);
  EXPECT_EQ(pixels[1], 64);
  EXPECT_EQ(pixels[2], 5);
  EXPECT_EQ(pixels[3], 128);
  EXPECT_EQ(pixels[4], 50);
  PremultiplyRow256(copy, 2);
  EXPECT_EQ(copy[0], 127);
  EXPECT_EQ(copy[1], 64);
}

// The maker chain and Clone by class.
TEST(BitmapMakers, ClassesAndClones) {
  auto sys = Own(CreateSysBitmap(3, 2, R8G8B8));
  EXPECT_EQ(sys->ClassType(), &TSysDirectWrapper::ClassInfo);
  // The cast relies on BitmapMaker giving exactly the class that was asked for.
  auto direct = Own(static_cast<TDirectBitmap*>(BitmapMaker(3, 2, Y8, &TDirectBitmap::ClassInfo, nullptr, {})));
  auto dib = Own(BitmapMaker(3, 2, R8G8B8, &TDibBitmap::ClassInfo, nullptr, {}));
  auto crop = Own(New<TCropBitmap>(TRect{0, 0, 2, 2}, sys.Get(), false));
  struct Case {
    const char* name;
    TBitmap* bitmap;
    TBitmapClass cloneClass;
  } cases[] = {
      {"direct", direct.Get(), &TDirectBitmap::ClassInfo},
      {"sys", sys.Get(), &TSysDirectWrapper::ClassInfo},
      {"dib", dib.Get(), &TDibBitmap::ClassInfo},
      {"crop", crop.Get(), nullptr},
  };
  for (const auto& c : cases) {
    auto clone = Own(c.bitmap->Clone());
    // A crop is a view of another bitmap and has no clone, so callers of Clone must be ready for
    // null.
    if (!c.cloneClass) {
      EXPECT_FALSE(clone) << c.name;
      continue;
    }
    ASSERT_TRUE(clone) << c.name;
    EXPECT_EQ(clone->ClassType(), c.cloneClass) << c.name;
    EXPECT_EQ(clone->PixelFormat, c.bitmap->PixelFormat) << c.name;
  }
  // These classes name no concrete kind of bitmap, nor does null, so the maker falls back to its
  // default class.
  for (TBitmapClass cls : {&TBitmap::ClassInfo, &RefObjectClassInfo, static_cast<TBitmapClass>(nullptr)}) {
    auto made = Own(BitmapMaker(2, 2, A8R8G8B8, cls, nullptr, {}));
    EXPECT_EQ(made->ClassType(), &TSysDirectWrapper::ClassInfo);
  }
  // A class that no maker in the chain takes on gives null and not the default.
  EXPECT_EQ(BitmapMaker(2, 2, A8R8G8B8, &TRefBitmap::ClassInfo, nullptr, {}), nullptr);
  // A DIB only for its own format.
  auto notDib = Own(BitmapMaker(2, 2, B8G8R8, &TDibBitmap::ClassInfo, nullptr, {}));
  EXPECT_FALSE(notDib);
  // A derived class counts as a match for its base, and a null format or class matches whatever is
  // there.
  EXPECT_TRUE(BitmapMatches(dib.Get(), R8G8B8, &TSysBitmap::ClassInfo));
  EXPECT_TRUE(BitmapMatches(dib.Get(), nullptr, nullptr));
  EXPECT_FALSE(BitmapMatches(dib.Get(), A8R8G8B8, nullptr));
  EXPECT_FALSE(BitmapMatches(sys.Get(), nullptr, &TDibBitmap::ClassInfo));
}

TEST(BitmapMakers, CopyFromSourceWithItsProgressHook) {
  auto source = Own(CreateSysBitmap(4, 3, A8R8G8B8));
  source->FillRect({0, 0, 4, 3}, 0x80FF0000);
  int calls = 0;
  // The hook receives &calls as its user data and returns true to go on. The copy takes over the
  // same hook, so calls has to outlive both bitmaps.
  source->Progress = {[](void* data, float) {
                        ++*static_cast<int*>(data);
                        return true;
                      },
                      &calls};
  auto copy = Own(CreateBitmapFrom(source.Get(), R8G8B8, nullptr, {}));
  EXPECT_GT(calls, 0);
  EXPECT_EQ(copy->Progress.UserData, &calls);
  auto* sysCopy = static_cast<TSysBitmap*>(copy.Get());
  // The source red had alpha 0x80. Dropping the alpha leaves red at 255, so the colour is not
  // scaled by it.
  EXPECT_EQ(sysCopy->Lines24(2)[3].R, 255);
  EXPECT_FALSE(ReportProgress(source.Get(), 0.5f) == false);
  EXPECT_THROW(CreateBitmapFrom(nullptr, nullptr, nullptr, {}), EAssertionFailed);
}

}  // namespace
}  // namespace cv
