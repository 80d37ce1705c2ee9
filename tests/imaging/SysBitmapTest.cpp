/*
 * Tests the bitmap class itself: copying with premultiplication and format conversion, solid
 * fills, bounded pixel reads, and the views that share another bitmap's rows. Results are read
 * straight from the scan lines, so the byte order of each format matters to the expected values.
 * Copies and fills report to a callback kept in the destination's Progress, and a refusal from
 * that callback ends a copy early.
 */
#include "imaging/SysBitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/cxExceptions.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace cv {
namespace {

// Collects the reported fractions through the untyped data pointer, so the log must outlive the
// calls that report to it. A negative stopAfter accepts everything; with 2, the third report is
// the first to be refused.
struct ProgressLog {
  std::vector<float> fractions;
  int stopAfter = -1;
  static bool Record(void* data, float fraction) {
    auto* log = static_cast<ProgressLog*>(data);
    log->fractions.push_back(fraction);
    return log->stopAfter < 0 || static_cast<int>(log->fractions.size()) <= log->stopAfter;
  }
};

TEST(SysBitmap, CopyRectPremultipliesOnlyWithAlpha) {
  // The fill has alpha 128 and red 255. Mode 0 keeps red, mode 255 gives 255 * 128 / 255 = 128,
  // and mode 256 gives 255 * 128 / 256 = 127. Formats without alpha keep 255 in the modes tried.
  auto source = Own(CreateSysBitmap(2, 1, A8R8G8B8));
  source->FillRect({0, 0, 2, 1}, 0x80FF4020);
  struct Case {
    TPixelFormat* format;
    int32_t premultiply;
    uint8_t red;
  } cases[] = {
      {A8R8G8B8, 0, 255}, {A8R8G8B8, 255, 128}, {A8R8G8B8, 256, 127}, {X8B8G8R8, 255, 255}, {R8G8B8, 256, 255},
  };
  for (const auto& c : cases) {
    auto dest = Own(CreateSysBitmap(2, 1, c.format));
    dest->CopyRect({0, 0, 2, 1}, source.Get(), {0, 0}, c.premultiply);
    uint8_t* row = dest->ScanLines[0];
    // X8B8G8R8 stores red in the first byte, the other formats here in the third.
    uint8_t red = c.format == X8B8G8R8 ? row[0] : row[2];
    EXPECT_EQ(red, c.red) << c.format->Name << " " << c.premultiply;
  }
  auto dest = Own(CreateSysBitmap(2, 1, A8R8G8B8));
  EXPECT_EQ(AssertText([&] { dest->CopyRect({0, 0, 2, 1}, source.Get(), {0, 0}, 128); }),
            u"Invalid APremultiply parameter Value");
}

TEST(SysBitmap, CopyRectReportsProgressAndStops) {
  auto source = Own(CreateSysBitmap(3, 4, R8G8B8));
  source->FillRect({0, 0, 3, 4}, 0xFF010203);
  auto dest = Own(CreateSysBitmap(3, 4, R8G8B8));
  ProgressLog log;
  dest->Progress = {ProgressLog::Record, &log};
  dest->CopyRect({0, 0, 3, 4}, source.Get(), {0, 0}, 0);
  // Four rows give five reports: one before each row and a closing 1.
  EXPECT_EQ(log.fractions, (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}));

  log = {};
  log.stopAfter = 2;
  auto partial = Own(CreateSysBitmap(3, 4, R8G8B8));
  partial->Progress = {ProgressLog::Record, &log};
  partial->CopyRect({0, 0, 3, 4}, source.Get(), {0, 0}, 0);
  EXPECT_EQ(log.fractions.back(), 1.0f);
  // The report of 0.5 was refused, so rows 0 and 1 are copied and row 2 keeps its zeros. The
  // closing 1 is sent all the same.
  EXPECT_EQ(partial->Lines24(1)[0].R, 1);
  EXPECT_EQ(partial->Lines24(2)[0].R, 0);

  // Progress still points at log, and the reset restores stopAfter to -1, so an empty log means
  // that the rectangle outside the bitmap reported nothing.
  log = {};
  partial->CopyRect({5, 5, 9, 9}, source.Get(), {0, 0}, 0);
  EXPECT_TRUE(log.fractions.empty());
}

TEST(SysBitmap, CopyRectFromOtherClassesAndFormats) {
  auto direct = Own(New<TDirectBitmap>(3, 2, B5G6R5));
  direct->FillRect({0, 0, 3, 2}, 0xFF0000FF);
  auto sys = Own(CreateSysBitmap(3, 2, R8G8B8));
  sys->CopyFrom(direct.Get());
  // Blue 255 is 31 in five bits and widens to 31 * 8 = 0xF8; the low bits are not filled up to
  // 255.
  EXPECT_EQ(sys->Lines24(1)[2].B, 0xF8);
  EXPECT_EQ(sys->Lines24(1)[2].R, 0);
  auto same = Own(CreateSysBitmap(3, 2, B5G6R5));
  same->CopyFrom(direct.Get());
  EXPECT_EQ(same->Lines16(0)[0], 0x001F);
}

TEST(SysBitmap, FillRectRepeatsItsPattern) {
  // The pattern is 3072 bytes at these three pixel sizes (768 * 4, 1024 * 3, 384 * 8), cut to the
  // width when the row is shorter.
  EXPECT_EQ(FillPatternPixels(2000, 4), 768);
  EXPECT_EQ(FillPatternPixels(2000, 3), 1024);
  EXPECT_EQ(FillPatternPixels(10, 4), 10);
  EXPECT_EQ(FillPatternPixels(2000, 8), 384);
  auto wide = Own(CreateSysBitmap(2002, 2, A8R8G8B8));
  ProgressLog log;
  wide->Progress = {ProgressLog::Record, &log};
  // 2000 pixels need two full patterns of 768 and a rest of 464. Columns 0 and 2001 lie just
  // outside and must stay 0, which catches an overrun at either end.
  wide->FillRect({1, 1, 2001, 2}, 0x11223344);
  EXPECT_EQ(log.fractions, std::vector<float>{1});
  const uint32_t* row = reinterpret_cast<const uint32_t*>(wide->ScanLines[1]);
  EXPECT_EQ(row[0], 0u);
  for (int x = 1; x <= 2000; ++x) ASSERT_EQ(row[x], 0x11223344u) << x;
  EXPECT_EQ(row[2001], 0u);
  auto sixteen = Own(CreateSysBitmap(3, 1, B5G6R5));
  sixteen->FillRect({0, 0, 3, 1}, 0xFF00FF00);
  EXPECT_EQ(sixteen->Lines16(0)[2], 0x07E0);
}

TEST(SysBitmap, ReadsStayInsideRowAndBuffer) {
  auto bitmap = Own(CreateSysBitmap(4, 1, A8R8G8B8));
  bitmap->FillRect({0, 0, 4, 1}, 0xAABBCCDD);
  std::vector<uint8_t> buffer(10);
  // From byte 1 nine bytes are left, room for two whole pixels, hence 8. The next read starts at
  // column 3, where the row has one pixel left, hence 4.
  EXPECT_EQ(bitmap->GetPixels(buffer, 1, 0, 0, 4), 8);
  EXPECT_EQ(bitmap->GetPixels(buffer, 0, 3, 0, 4), 4);
  std::vector<uint32_t> values(4);
  bitmap->GetPixels32(values, 1, 1, 0, 3);
  EXPECT_EQ(values[3], 0xAABBCCDDu);
  std::vector<uint16_t> words(4);
  EXPECT_EQ(AssertText([&] { bitmap->GetPixels16(words, 0, 0, 0, 1); }), u"");
}

TEST(SysBitmapViews, CropAndWrapper) {
  auto source = Own(CreateSysBitmap(15, 15, R8G8B8));
  source->Lines24(12)[11] = TFColor{7, 8, 9};
  // The rectangle is cut to the 15 x 15 source, leaving 5 x 5. Crop pixel (1, 2) is source pixel
  // (11, 12), read from the same memory, so the pitch is the source's too.
  auto crop = Own(New<TCropBitmap>(TRect{10, 10, 20, 20}, source.Get(), false));
  EXPECT_EQ(crop->Width, 5);
  EXPECT_EQ(crop->Height, 5);
  EXPECT_EQ(crop->Lines24(2)[1].R, 9);
  EXPECT_EQ(crop->Pitch, source->Pitch);
  EXPECT_EQ(AssertText([&] { New<TCropBitmap>(TRect{20, 20, 30, 30}, source.Get(), false); }),
            u"TCropBitmap.Create - Bitmap is Empty");
  // An owning crop keeps its source alive.
  TSysBitmap* held = CreateSysBitmap(4, 4, Y8);
  auto owner = Own(New<TCropBitmap>(TRect{1, 1, 3, 3}, held, true));
  EXPECT_EQ(owner->Owner, held);

  EXPECT_EQ(AssertText([] { New<TSysDirectWrapper>(nullptr, false); }),
            u"TSysDirectWrapper.Create - Bitmap not Assigned");
  auto direct = Own(New<TDirectBitmap>(2, 3, A8R8G8B8));
  auto wrapper = Own(New<TSysDirectWrapper>(direct.Get(), false));
  // The wrapped rows are separate arrays with no common distance between them, so pitch is 0 and
  // code must go through ScanLines.
  EXPECT_EQ(wrapper->Pitch, 0);
  EXPECT_EQ(wrapper->ScanLines[2], reinterpret_cast<uint8_t*>(direct->Rows32[2].data()));
  EXPECT_EQ(wrapper->Lines24(0), nullptr);
  EXPECT_NE(wrapper->Lines32(0), nullptr);
  // Two scan lines for a height of 3 must be refused, or the last row would have no pointer.
  EXPECT_THROW(New<TSysBitmap>(TSize{2, 3}, Y8, TScanLines(2), 0), EAssertionFailed);
}

}  // namespace
}  // namespace cv
