/*
 * Checks the bitmap side of gdi32: sections, pixels, copies and the bitmaps that suit a DC. Tests
 * describe a layout with MakeInfo, create a section or compatible bitmap, and select it into a
 * memory DC. They then compare what the drawing calls report with the bytes in memory or the
 * pixels read back. A bitmap has to leave its DC before it can be deleted, so the cleanup follows
 * that order.
 */
#include "winport/gdi32/gdi32_bitmaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_dc.h"

namespace {

// The space after the header serves as a colour table or, with BI_BITFIELDS, holds the three
// channel masks.
struct Info {
  BITMAPINFOHEADER header;
  DWORD colors[256];
};

// A positive height describes a bottom-up image and a negative one a top-down image. The colours
// start as zero.
Info MakeInfo(LONG w, LONG h, WORD bits, DWORD compression = BI_RGB) {
  Info info{};
  info.header = {sizeof(BITMAPINFOHEADER), w, h, 1, bits, compression, 0, 0, 0, 0, 0};
  return info;
}

// The pointer refers to the caller's Info and is valid only as long as that object lives.
const BITMAPINFO* AsInfo(const Info& info) { return reinterpret_cast<const BITMAPINFO*>(&info); }

// A big section made to be filled takes the memory of one just deleted as
// it is, save its row padding, which reads as zero; the section after it,
// made the usual way, reads as zero everywhere, as fresh memory does.
TEST(Gdi32, SectionsToFillZeroTheirPaddingAndLeaveLaterSectionsZeroFilled) {
  struct Case {
    LONG w, h;
    WORD bits;
  };
  const Case cases[] = {{1001, 1200, 24}, {333, -4000, 8}, {6000, 200, 24}, {1500, 700, 32}, {4001, 2100, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.bits));
    Info info = MakeInfo(c.w, c.h, c.bits);
    // Rows are padded to four bytes. 1001 pixels of 24 bits need 3003 bytes and take 3004; 4001
    // pixels of 1 bit need 501 and take 504.
    const size_t stride = (size_t(c.w) * c.bits + 31) / 32 * 4;
    const size_t used = (size_t(c.w) * c.bits + 7) / 8;
    const size_t bytes = stride * size_t(c.h < 0 ? -c.h : c.h);
    void* bits = nullptr;
    HBITMAP dirty = CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dirty, nullptr);
    // Leaves every byte nonzero, so memory handed on without clearing can be recognised.
    std::memset(bits, 0xA5, bytes);
    ASSERT_TRUE(DeleteObject(dirty));

    HBITMAP toFill = winport::CreateDIBSectionToFill(nullptr, AsInfo(info), DIB_RGB_COLORS, &bits);
    ASSERT_NE(toFill, nullptr);
    auto* b = static_cast<uint8_t*>(bits);
    // Counting gives one failure for the section instead of one for each bad byte.
    size_t dirtyPadding = 0;
    for (size_t row = 0; row < bytes; row += stride)
      for (size_t i = used; i < stride; ++i) dirtyPadding += b[row + i] != 0;
    EXPECT_EQ(dirtyPadding, 0u);
    // Only pixel bytes are dirtied again, as a caller filling the section would do; the plain
    // section below must not show them.
    for (size_t row = 0; row < bytes; row += stride) std::memset(b + row, 0x5A, used);
    ASSERT_TRUE(DeleteObject(toFill));

    HBITMAP plain = CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(plain, nullptr);
    b = static_cast<uint8_t*>(bits);
    size_t nonZero = 0;
    for (size_t i = 0; i < bytes; ++i) nonZero += b[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    ASSERT_TRUE(DeleteObject(plain));
  }
}

TEST(Gdi32, DibSectionsInMemoryDCs) {
  Info info = MakeInfo(3, 2, 24);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  ASSERT_NE(bits, nullptr);
  auto* bytes = static_cast<uint8_t*>(bits);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ stock = SelectObject(dc, section);
  ASSERT_NE(stock, nullptr);
  // Bottom-up: image row 0 is the second row in memory.
  EXPECT_EQ(SetPixel(dc, 1, 0, RGB(10, 20, 30)), RGB(10, 20, 30));
  // A row of three pixels takes 9 bytes, padded to 12. Pixel 1 starts 3 bytes into its row and is
  // stored blue, green, red, so blue is at 3 and red at 5.
  EXPECT_EQ(bytes[12 + 3], 30);
  EXPECT_EQ(bytes[12 + 5], 10);
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(10, 20, 30));
  EXPECT_EQ(GetPixel(dc, 3, 0), CLR_INVALID);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 24);
  EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), BITSPIXEL), 24);
  EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 96);
  EXPECT_FALSE(DeleteObject(section));  // still selected
  HDC other = CreateCompatibleDC(dc);
  // A bitmap can be in one DC at a time, so the second selection fails until the first DC lets it
  // go.
  EXPECT_EQ(SelectObject(other, section), nullptr);
  EXPECT_EQ(SelectObject(dc, stock), section);
  EXPECT_TRUE(DeleteObject(section));
  EXPECT_FALSE(DeleteObject(section));
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Gdi32, RefusesLayoutsItDoesNotServe) {
  struct Case {
    LONG w, h;
    WORD bits;
    DWORD compression;
  } cases[] = {{0, 1, 24, BI_RGB}, {1, 0, 24, BI_RGB}, {1, 1, 2, BI_RGB}, {1, 1, 8, BI_RLE8},
               {1, 1, 24, BI_BITFIELDS}, {100000, 100000, 32, BI_RGB}};
  // The cases cover an empty side, an unserved depth, compression, masks at 24 bits, and a size of
  // 40,000,000,000 bytes, which does not fit in 32 bits.
  for (const auto& c : cases) {
    Info info = MakeInfo(c.w, c.h, c.bits, c.compression);
    // Starts as a valid address so that the null expected afterwards proves the call cleared it.
    void* bits = &info;
    EXPECT_EQ(CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
  }
}

TEST(Gdi32, SixteenBitPixelsByTheirMasks) {
  struct Case {
    DWORD compression;
    DWORD masks[3];
    uint16_t red;
    BYTE greenBack;  // what 100 green reads back as
  } cases[] = {
      {BI_RGB, {}, 0x7C00, 99},
      {BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0xF800, 101},
  };
  for (const auto& c : cases) {
    Info info = MakeInfo(2, -1, 16, c.compression);
    // For BI_RGB this copies zeros, and the pixels are expected in the default layout of five bits
    // per channel.
    std::memcpy(info.colors, c.masks, sizeof c.masks);
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ stock = SelectObject(dc, section);
    SetPixel(dc, 0, 0, RGB(255, 0, 0));
    EXPECT_EQ(static_cast<uint16_t*>(bits)[0], c.red);
    SetPixel(dc, 1, 0, RGB(0, 100, 0));
    // Five bits keep 100 as step 12 of 31, which reads back as 99; six bits keep it as step 25 of
    // 63, which reads back as 101.
    EXPECT_EQ(GetGValue(GetPixel(dc, 1, 0)), c.greenBack);
    SelectObject(dc, stock);
    DeleteDC(dc);
    DeleteObject(section);
  }
}

TEST(Gdi32, BitBltAndStretchDIBitsCopyAtOneToOne) {
  HDC screen = GetDC(nullptr);
  HBITMAP a = CreateCompatibleBitmap(screen, 4, 4);
  HBITMAP b = CreateCompatibleBitmap(screen, 4, 4);
  HDC da = CreateCompatibleDC(screen), db = CreateCompatibleDC(screen);
  HGDIOBJ sa = SelectObject(da, a), sb = SelectObject(db, b);
  SetPixel(da, 0, 0, RGB(1, 2, 3));
  SetPixel(da, 3, 3, RGB(4, 5, 6));
  // Moves the image one left and one down. The coloured corners would land at (-1, 1) and (2, 4),
  // both outside the target, so they are clipped and black pixels arrive.
  EXPECT_TRUE(BitBlt(db, -1, 1, 4, 4, da, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(db, 2, 3), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(db, 0, 1), 0u);
  SetPixel(da, 1, 0, RGB(7, 8, 9));
  EXPECT_TRUE(BitBlt(db, 0, 0, 2, 1, da, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(db, 0, 0), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(db, 1, 0), RGB(7, 8, 9));
  // A raster operation other than SRCCOPY is refused, and so is the screen as a target.
  EXPECT_FALSE(BitBlt(db, 0, 0, 1, 1, da, 0, 0, 0x00EE0086));
  EXPECT_FALSE(BitBlt(screen, 0, 0, 1, 1, da, 0, 0, SRCCOPY));
  // Overlapping copy inside one bitmap.
  EXPECT_TRUE(BitBlt(da, 1, 0, 3, 1, da, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(da, 1, 0), RGB(1, 2, 3));
  // Copying from left to right in place would have overwritten pixel 1 before it was read, leaving
  // (1, 2, 3) here too.
  EXPECT_EQ(GetPixel(da, 2, 0), RGB(7, 8, 9));

  // A bottom-up 32-bit DIB: ySrc counts from its bottom row.
  Info info = MakeInfo(2, 3, 32);
  uint32_t pixels[6] = {0x000000FF, 0, 0, 0, 0x00FF0000, 0};
  // Source row 2 is the third row in memory, which starts at pixels[4] and holds red. The result
  // is the number of rows copied.
  EXPECT_EQ(StretchDIBits(db, 0, 0, 1, 1, 0, 2, 1, 1, pixels, AsInfo(info), DIB_RGB_COLORS, SRCCOPY), 1);
  EXPECT_EQ(GetPixel(db, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(StretchDIBits(db, 0, 0, 1, 1, 0, 0, 1, 1, pixels, AsInfo(info), DIB_RGB_COLORS, SRCCOPY), 1);
  EXPECT_EQ(GetPixel(db, 0, 0), RGB(0, 0, 255));
  // One pixel onto two by two would need scaling, which is refused with 0 rows.
  EXPECT_EQ(StretchDIBits(db, 0, 0, 2, 2, 0, 0, 1, 1, pixels, AsInfo(info), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  SelectObject(da, sa);
  SelectObject(db, sb);
  DeleteDC(da);
  DeleteDC(db);
  DeleteObject(a);
  DeleteObject(b);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(8)), nullptr);
}

// A new memory DC holds a monochrome bitmap, so a bitmap compatible with it has one bit per pixel.
// SetPixel returns the colour really stored: light grey becomes white and dark grey black.
TEST(Gdi32, CompatibleBitmapsFollowTheirDC) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP mono = CreateCompatibleBitmap(dc, 8, 1);
  HGDIOBJ stock = SelectObject(dc, mono);
  EXPECT_EQ(SetPixel(dc, 0, 0, RGB(200, 200, 200)), RGB(255, 255, 255));
  EXPECT_EQ(SetPixel(dc, 1, 0, RGB(20, 20, 20)), RGB(0, 0, 0));
  SelectObject(dc, stock);
  DeleteObject(mono);
  DeleteDC(dc);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 1, 1), nullptr);
}

}  // namespace
