/*
 * Tests the small set of GDI-style types the PNG code draws on: device contexts, DIB sections and
 * their row layout. The accepted bit counts are checked for row size, memory and bitmap view, the
 * refused ones for the assertion they raise.
 */
#include "imaging/SysPngTypes.h"

#include <gtest/gtest.h>

#include "ImagingTestUtils.h"

namespace cv {
namespace {

using namespace SysPngTypes;

// A positive height means a bottom-up bitmap; fields not set here stay zero.
BITMAPINFOHEADER InfoOf(int32_t width, int32_t height, int32_t bitCount) {
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = static_cast<WORD>(bitCount);
  return info;
}

TEST(PngTypes, SectionsByBitCount) {
  struct Case {
    int32_t BitCount;
    int32_t RowBytes;  // for a width of 5
    TPixelFormat* View;
  };
  // Rows round up to four bytes: five 24-bit pixels take 15 bytes and occupy 16. Bit counts below
  // 8 get no view.
  const Case cases[] = {{1, 4, nullptr}, {2, 4, nullptr}, {4, 4, nullptr},
                        {8, 8, A8},      {24, 16, R8G8B8}, {32, 20, A8R8G8B8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.BitCount);
    HDC* dc = CreateCompatibleDC();
    uint8_t* bits = nullptr;
    HBITMAP* bitmap = CreateDIBSection(dc, InfoOf(5, 3, c.BitCount), 0, bits);
    EXPECT_EQ(dc->Bitmap, bitmap);
    EXPECT_EQ(bits, bitmap->Bits.Data());
    EXPECT_EQ(bitmap->Bits.Size(), size_t(c.RowBytes) * 3);
    EXPECT_EQ(DibRowBytes(5, c.BitCount), c.RowBytes);
    EXPECT_EQ(bitmap->View ? bitmap->View->PixelFormat : nullptr, c.View);
    // Bottom-up: the view's top row is the last memory row.
    if (bitmap->View) {
      EXPECT_EQ(bitmap->View->ScanLines[0], bitmap->Rows[2]);
    }
    // Creating the section already selected it into dc. Deselecting returns it, and comes before
    // either object is deleted.
    EXPECT_EQ(SelectObject(dc, nullptr), bitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
}

TEST(PngTypes, RefusedSections) {
  struct Case {
    uint32_t Usage;
    int32_t BitCount;
    int Line;
  };
  // Usage 1 fails at its own assertion despite a valid bit count; the others share a second one.
  // The line numbers are part of the expected result.
  const Case cases[] = {{1, 24, 312}, {0, 0, 323}, {0, 16, 323}, {0, 3, 323}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    auto dc = Own(CreateCompatibleDC());
    uint8_t* bits = nullptr;
    try {
      CreateDIBSection(dc.Get(), InfoOf(2, 2, c.BitCount), c.Usage, bits);
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.UnitName(), u"SysPngTypes");
      EXPECT_EQ(e.Line(), c.Line);
    }
    // A refused section must leave nothing selected.
    EXPECT_EQ(dc->Bitmap, nullptr);
  }
}

}  // namespace
}  // namespace cv
