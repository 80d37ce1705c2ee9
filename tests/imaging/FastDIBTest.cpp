/*
 * Exercises a device-independent bitmap from its memory layout up to drawing, mostly by setting a
 * size, writing raw pixels and reading them back through rows, the bitmap wrapper or GDI. Sizing
 * comes first in these tests, since it settles the rows, masks and memory that later calls rely
 * on. Memory may come from a GDI section, plain pages or the caller, and the tests check who owns
 * it. The expected values also fix the row order, the byte order of colours and the handling of
 * damaged run-length data.
 */
#include "imaging/FastDIB.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/cxExceptions.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "winport/user32/user32_dc.h"

namespace cv {
namespace {

// Bit field masks lie in the first colour table entries, so an entry's four bytes are copied out
// as one number; memcpy does this without an aliasing cast.
uint32_t MaskAt(const TFastDIB* dib, int i) {
  uint32_t mask;
  std::memcpy(&mask, &dib->Colors[i], 4);
  return mask;
}

// A memory DC holding a 24-bit bitmap of the given colour.
struct Canvas {
  Canvas(int w, int h, COLORREF color) {
    dc = CreateCompatibleDC(nullptr);
    // The bitmap is made for the screen DC because a new memory DC holds a monochrome bitmap, and
    // one compatible with that would have no colours.
    bitmap = CreateCompatibleBitmap(GetDC(nullptr), w, h);
    previous = SelectObject(dc, bitmap);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) SetPixel(dc, x, y, color);
  }
  ~Canvas() {
    // The order matters: GDI does not delete a bitmap that is still selected into a DC, so the old
    // one goes back first.
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ previous;
};

// Rows are padded to whole 4-byte units and the gap is what remains after the last used byte. Ten
// 24-bit pixels take 30 bytes, so the line is 32 and the gap 2; five 4-bit pixels take 3 bytes, so
// 4 and 1.
TEST(FastDIB, RowSizesAndGaps) {
  struct Case {
    int32_t w, h, depth, bytesPerLine, gap;
  } cases[] = {
      {10, 10, 24, 32, 2}, {3, 1, 1, 4, 3}, {10, 10, 32, 40, 0}, {5, 2, 4, 4, 1},
      {7, 1, 8, 8, 1},     {3, 1, 16, 8, 2}, {1, 1, 24, 4, 1},
  };
  for (const auto& c : cases) {
    auto dib = Own(New<TFastDIB>());
    dib->SetSize(c.w, c.h, c.depth);
    EXPECT_EQ(dib->BytesPerLine, c.bytesPerLine) << c.w << "x" << c.depth;
    EXPECT_EQ(dib->Gap, c.gap) << c.w << "x" << c.depth;
    EXPECT_EQ(dib->Info.Header.biSizeImage, static_cast<DWORD>(c.bytesPerLine * c.h));
    ASSERT_NE(dib->Bits, nullptr);
    ASSERT_EQ(dib->Rows.size(), static_cast<size_t>(c.h));
    // The distance from the first row to the last covers one row less than the height: 32 * 9 =
    // 288 bytes for the first case.
    EXPECT_EQ(dib->Rows.back() - dib->Rows.front(), int64_t(c.bytesPerLine) * (c.h - 1));
  }
}

TEST(FastDIB, SameSizeKeepsTheMemoryAndOnChangeRuns) {
  auto dib = Own(New<TFastDIB>());
  int changes = 0;
  // The handler is a function with a separate data pointer, so the lambda captures nothing and
  // reaches the counter through that pointer.
  dib->OnChange = {[](void* data, TFastDIB*) { ++*static_cast<int*>(data); }, &changes};
  dib->SetSize(8, 8, 24);
  uint8_t* bits = dib->Bits;
  // Asking for the size already set neither reallocates nor reports a change, so pointers to the
  // pixels stay valid.
  dib->SetSize(8, 8, 24);
  EXPECT_EQ(dib->Bits, bits);
  EXPECT_EQ(changes, 1);
  dib->SetSize(9, 8, 24);
  EXPECT_EQ(changes, 2);
  EXPECT_NE(dib->DC, nullptr);
  EXPECT_TRUE(dib->OwnsDC && dib->OwnsHandle);
  // Without a section there is no DC to draw through, and the pixels are memory the DIB itself
  // owns.
  dib->UseSection = false;
  dib->SetSize(4, 4, 8);
  EXPECT_EQ(dib->DC, nullptr);
  EXPECT_TRUE(dib->OwnsBits);
  // Exactly 4 * 4 pixels of 4 bytes. The DIB works on this array directly but must not count it as
  // its own, since it lies on the stack.
  uint8_t outside[64] = {};
  dib->SetSizeEx(outside, 4, 4, 32, 0, 0, 0);
  EXPECT_EQ(dib->Bits, outside);
  EXPECT_FALSE(dib->OwnsBits);
}

// A DIB made to be filled, in a section or in plain pages, may start with
// the bytes of a big DIB just freed, but its row gaps are zero; a DIB made
// the usual way after it reads as zero everywhere.
TEST(FastDIB, DibsToFillHaveZeroGapsAndLeaveLaterDibsZeroFilled) {
  struct Case {
    int32_t w, h, depth;
    bool section;
  };
  const Case cases[] = {{1001, 1200, 24, true}, {1001, 1200, 24, false}, {333, 4000, 8, true},
                        {2000, 700, 32, false}, {6000, 200, 24, true},   {4001, 2100, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.depth) +
                 (c.section ? " section" : " pages"));
    auto make = [&](bool toFill) {
      auto dib = Own(New<TFastDIB>());
      // The kind of memory has to be chosen before the size call that allocates it.
      dib->UseSection = c.section;
      if (toFill)
        dib->SetSizeToFill(c.w, c.h, c.depth);
      else
        dib->SetSize(c.w, c.h, c.depth);
      return dib;
    };
    // Declared outside the blocks so that the size of the first DIB is still known for the last
    // check.
    size_t bytes;
    {
      // Filled with a non-zero pattern and freed at the end of the block, so that its memory may
      // be handed to the next DIB still dirty.
      auto dirty = make(false);
      bytes = size_t(dirty->BytesPerLine) * size_t(dirty->AbsHeight);
      std::memset(dirty->Bits, 0xA5, bytes);
    }
    {
      auto dib = make(true);
      ASSERT_NE(dib->Bits, nullptr);
      EXPECT_EQ(dib->Handle != nullptr, c.section);
      // A row of 1001 24-bit pixels uses 3003 of 3004 bytes, leaving one gap byte; one of 4001
      // single bits uses 501 of 504. The 32-bit case has no gap, so the loop below checks nothing
      // there.
      const size_t line = size_t(dib->BytesPerLine), used = line - size_t(dib->Gap);
      size_t dirtyGaps = 0;
      for (uint8_t* row : dib->Rows) {
        for (size_t i = used; i < line; ++i) dirtyGaps += row[i] != 0;
        // Only the image bytes are written, after the gap was checked, which leaves dirty memory
        // behind for the ordinary DIB that follows.
        std::memset(row, 0x5A, used);
      }
      EXPECT_EQ(dirtyGaps, 0u);
    }
    auto plain = make(false);
    size_t nonZero = 0;
    for (size_t i = 0; i < bytes; ++i) nonZero += plain->Bits[i] != 0;
    EXPECT_EQ(nonZero, 0u);
  }
}

TEST(FastDIB, SixteenBitLayouts) {
  auto plain = Own(New<TFastDIB>());
  // Plain 16-bit means five bits per colour, with red at bits 10 to 14 and no stored bit fields.
  plain->SetSize(4, 4, 16);
  EXPECT_EQ(plain->Info.Header.biCompression, BI_RGB);
  EXPECT_EQ(MaskAt(plain.Get(), 0), 0x7C00u);
  EXPECT_EQ(PixelFormatOfDib(plain.Get()), B5G5R5X1);
  auto fields = Own(New<TFastDIB>());
  fields->SetSizeEx(nullptr, 4, 4, 16, 5, 6, 5);
  EXPECT_EQ(fields->Info.Header.biCompression, BI_BITFIELDS);
  EXPECT_EQ(MaskAt(fields.Get(), 0), 0xF800u);
  EXPECT_EQ(MaskAt(fields.Get(), 1), 0x07E0u);
  EXPECT_EQ(MaskAt(fields.Get(), 2), 0x001Fu);
  // Red sits above five blue and six green bits, hence 11; the green shift of 2 is what six bits
  // lack to eight.
  EXPECT_EQ(fields->RedPos, 11);
  EXPECT_EQ(fields->GreenShift, 2);
  EXPECT_EQ(PixelFormatOfDib(fields.Get()), B5G6R5);
  auto fifteen = Own(New<TFastDIB>());
  // Depth 15 is a way to ask for the five-bit layout; the pixels are still stored in 16 bits.
  fifteen->SetSize(2, 2, 15);
  EXPECT_EQ(fifteen->Depth(), 16);
  EXPECT_EQ(MaskAt(fifteen.Get(), 1), 0x03E0u);
}

// Pure red, green and blue written through the bitmap face land where GDI
// reads them.
TEST(FastDIB, SixteenBitPrimariesReachGdi) {
  for (TPixelFormat* format : {B5G6R5, B5G5R5X1}) {
    auto bitmap = Own(BitmapMaker(3, 1, format, &TDibBitmap::ClassInfo, nullptr, {}));
    ASSERT_TRUE(bitmap) << format->Name;
    auto* dib = static_cast<TDibBitmap*>(bitmap.Get());
    dib->FillRect({0, 0, 1, 1}, 0xFFFF0000);
    dib->FillRect({1, 0, 2, 1}, 0xFF00FF00);
    dib->FillRect({2, 0, 3, 1}, 0xFF0000FF);
    // COLORREF keeps red in its lowest byte while FillRect takes red from bits 16 to 23, so
    // swapped channels would show up here.
    const COLORREF expected[3] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
    for (int x = 0; x < 3; ++x) EXPECT_EQ(GetPixel(dib->DIB->DC, x, 0), expected[x]) << format->Name << " " << x;
  }
  EXPECT_EQ(PixelFormatForDibDepth(8), Y8);
  EXPECT_EQ(PixelFormatForDibDepth(15), B5G5R5X1);
  // Depth 16 maps to six green bits here, although SetSize with 16 alone gives the five-bit
  // layout.
  EXPECT_EQ(PixelFormatForDibDepth(16), B5G6R5);
  EXPECT_EQ(PixelFormatForDibDepth(32), A8R8G8B8);
  EXPECT_THROW(PixelFormatForDibDepth(12), EAssertionFailed);
}

TEST(FastDIB, ScreenDepthAndGreenProbe) {
  auto dib = Own(New<TFastDIB>());
  // Depth 0 takes the depth of the screen.
  dib->SetSize(2, 2, 0);
  EXPECT_EQ(dib->Depth(), 24);
  EXPECT_EQ(ProbeScreenGreenBits(), 6);
}

TEST(DibBitmap, BottomUpRowsReadTopFirst) {
  auto bitmap = Own(CreateDibBitmap(3, 4, 24));
  TFastDIB* dib = bitmap->DIB;
  // A positive height stores the bottom line first, so row 3 of four is the top line of the
  // picture. The struct lists blue first, which is why its third value is read back as red.
  dib->Rows24(3)[0] = TFColor{1, 2, 3};
  EXPECT_EQ(dib->Rows32(3), nullptr);
  EXPECT_EQ(bitmap->Lines24(0)[0].R, 3);
  // Going down the picture means going back in memory, so the pitch is negative.
  EXPECT_EQ(bitmap->Pitch, -dib->BytesPerLine);
  EXPECT_EQ(bitmap->PixelFormat, R8G8B8);
  auto fresh = Own(New<TFastDIB>());
  fresh->SetSize(2, 2, 24);
  std::u16string text;
  try {
    New<TDibBitmap>(fresh.Get(), false, A8R8G8B8);
  } catch (const EAssertionFailed& e) {
    // The text starts out empty, so a constructor that failed to throw would fail the comparison
    // below.
    text = e.Text();
  }
  EXPECT_EQ(text, u"Pixel Formats Not Compatible");
  auto copy = Own(CreateBitmapFrom(bitmap.Get(), A8R8G8B8, &TDibBitmap::ClassInfo, {}));
  ASSERT_TRUE(copy);
  EXPECT_EQ(static_cast<TSysBitmap*>(copy.Get())->Lines32(0)[0].R, 3);
}

TEST(FastDIB, RunLengthDecoding) {
  auto dib = Own(New<TFastDIB>());
  dib->SetSize(6, 3, 8);
  // Run of 3 x 5; end of line; absolute run 7 8 9 (padded); delta (1, 1);
  // run past the row end; end of bitmap; then a run that must not be read.
  const uint8_t rle8[] = {3, 5, 0, 0, 0, 3, 7, 8, 9, 0, 0, 2, 1, 1, 9, 4, 0, 1, 2, 6};
  dib->DecodeRLE8(rle8);
  const uint8_t expected8[3][6] = {{5, 5, 5, 0, 0, 0}, {7, 8, 9, 0, 0, 0}, {0, 0, 0, 0, 4, 4}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dib->Rows[static_cast<size_t>(y)][x], expected8[y][x]) << x << "," << y;

  auto four = Own(New<TFastDIB>());
  four->SetSize(5, 2, 4);
  // Run of 5 alternating 1 and 2; end of line; absolute run of 3: 3 4 5.
  const uint8_t rle4[] = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1};
  four->DecodeRLE4(rle4);
  EXPECT_EQ(four->Rows[0][0], 0x12);
  EXPECT_EQ(four->Rows[0][1], 0x12);
  // Five 4-bit pixels end in the upper half of the third byte; the lower half belongs to no pixel
  // and is masked off.
  EXPECT_EQ(four->Rows[0][2] & 0xF0, 0x10);
  EXPECT_EQ(four->Rows[1][0], 0x34);
  EXPECT_EQ(four->Rows[1][1] & 0xF0, 0x50);
  // Damaged data ends quietly inside the rows.
  const uint8_t truncated[] = {0, 5, 1};
  four->DecodeRLE4(truncated);
  const uint8_t farDelta[] = {0, 2, 200, 200, 3, 1};
  four->DecodeRLE4(farDelta);
  EXPECT_THROW(dib->DecodeRLE4(rle4), EAssertionFailed);
}

// The structs put masks or colours straight after the header, as BITMAPINFO expects, and end
// there, so reading a full table of 256 would run past them.
TEST(FastDIB, SizeFromInfoReadsOnlyTheEntriesThatFollow) {
  struct {
    BITMAPINFOHEADER header;
    DWORD masks[3];
  } info{};
  info.header = {sizeof(BITMAPINFOHEADER), 5, 3, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0};
  info.masks[0] = 0xF800;
  info.masks[1] = 0x07E0;
  info.masks[2] = 0x001F;
  auto dib = Own(New<TFastDIB>());
  dib->SetSizeFromInfo(reinterpret_cast<const BITMAPINFO*>(&info));
  EXPECT_EQ(dib->GreenBits, 6);
  EXPECT_EQ(dib->Info.Header.biCompression, BI_BITFIELDS);
  EXPECT_EQ(dib->AbsHeight, 3);
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[2];
  } palette{};
  // Two colours are declared as used, so entry 2 must stay zero. The compression becomes BI_RGB
  // because the DIB holds decoded pixels, and the negative height makes row 0 the top line.
  palette.header = {sizeof(BITMAPINFOHEADER), 4, -2, 1, 8, BI_RLE8, 0, 0, 0, 2, 0};
  palette.colors[1] = {10, 20, 30, 0};
  dib->SetSizeFromInfo(reinterpret_cast<const BITMAPINFO*>(&palette));
  EXPECT_EQ(dib->Info.Header.biCompression, BI_RGB);
  EXPECT_EQ(dib->Colors[1].rgbRed, 30);
  EXPECT_EQ(dib->Colors[2].rgbRed, 0);
  EXPECT_EQ(dib->Info.Header.biHeight, -2);
  EXPECT_EQ(dib->ImageRow(0), dib->Rows[0]);
}

TEST(FastDIB, DrawCopiesBothWays) {
  for (bool section : {true, false}) {
    auto dib = Own(New<TFastDIB>());
    dib->UseSection = section;
    dib->SetSize(4, 4, 24);
    reinterpret_cast<TFColor*>(dib->ImageRow(1))[2] = TFColor{0, 0, 255};
    Canvas canvas(8, 8, RGB(0, 0, 0));
    // The source starts at (1, 0) and the target at (3, 3), so the red pixel at (2, 1) lands on
    // (4, 4). It must do so with a section and with plain memory.
    dib->Draw(canvas.dc, 3, 3, 2, 2, 1, 0);
    EXPECT_EQ(GetPixel(canvas.dc, 4, 4), RGB(255, 0, 0)) << section;
    EXPECT_EQ(GetPixel(canvas.dc, 3, 3), RGB(0, 0, 0)) << section;
  }
}

TEST(FastDIB, DrawAlphaBlendsByStraightAlpha) {
  auto dib = Own(New<TFastDIB>());
  dib->SetSize(3, 1, 32);
  auto* row = reinterpret_cast<TFColorA*>(dib->ImageRow(0));
  // Black at half alpha over white gives mid grey; the opaque pixel replaces the background and
  // the fully transparent one leaves it alone.
  row[0] = TFColorA{0, 0, 0, 128};
  row[1] = TFColorA{10, 20, 30, 255};
  row[2] = TFColorA{0, 0, 0, 0};
  Canvas canvas(4, 2, RGB(255, 255, 255));
  dib->DrawAlpha(canvas.dc, 0, 1, 3, 1, 0, 0);
  EXPECT_EQ(GetPixel(canvas.dc, 0, 1), RGB(128, 128, 128));
  EXPECT_EQ(GetPixel(canvas.dc, 1, 1), RGB(30, 20, 10));
  EXPECT_EQ(GetPixel(canvas.dc, 2, 1), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RGB(255, 255, 255));
  // Negative device coordinates are cut.
  dib->DrawAlpha(canvas.dc, -1, 0, 3, 1, 0, 0);
  EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RGB(30, 20, 10));
}

}  // namespace
}  // namespace cv
