/*
 * Builds BMP files byte by byte in memory and checks what the loader makes of them: pixel format,
 * row order, palette, alpha and run-length data. A TBmpSpec goes through InfoHeader and MakeBmp to
 * a string, ReadBmp turns that into a bitmap, and Pixel reads values back for comparison. Icon
 * pictures use InfoHeader alone, since they have no file header. Refusals are checked together
 * with the stream position, which must return to where reading began. The last test compares whole
 * pictures with external tools, so it needs those installed.
 */
#include "imaging/cvBitmapLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cvStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvImage.h"
#include "imaging/cvPictureInput.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureFixtures.h"

namespace cv {
namespace {

// Describes one BMP to compose. The fields are not checked against each other, so a case can ask
// for a contradictory or truncated file. A negative Height means rows stored from the top down,
// and Pixels holds the stored rows with their padding to 4 bytes.
struct TBmpSpec {
  int32_t Width;
  int32_t Height;
  uint16_t Bits;
  uint32_t Compression = kBmpCompressionNone;
  std::vector<uint32_t> Palette = {};
  // Zero stands for the full palette of the bit depth, as the BMP format has it; another value
  // limits how many entries count.
  uint32_t ClrUsed = 0;
  std::vector<uint32_t> Masks = {};
  std::string Pixels = {};
};

// Writes the height it is passed and does not look at s.Height, because an icon header holds the
// height of colour and mask together. Palette and masks follow the header directly, where the
// reader expects them.
std::string InfoHeader(const TBmpSpec& s, int32_t height) {
  TByteWriter w;
  w.U32(kBitmapInfoHeaderSize).U32(uint32_t(s.Width)).U32(uint32_t(height)).U16(1).U16(s.Bits).U32(s.Compression);
  w.U32(uint32_t(s.Pixels.size())).U32(0).U32(0).U32(s.ClrUsed).U32(0);
  for (uint32_t entry : s.Palette) w.U32(entry);
  for (uint32_t mask : s.Masks) w.U32(mask);
  return w.Bytes;
}

std::string MakeBmp(const TBmpSpec& s) {
  std::string info = InfoHeader(s, s.Height);
  // The pixel offset counts from the start of the file. With two palette entries it is 14 + 40 + 8
  // = 62, and the file size written below is this offset plus the pixel bytes.
  uint32_t offset = kBitmapFileHeaderSize + uint32_t(info.size());
  TByteWriter w;
  w.U16(kBitmapFileType).U32(offset + uint32_t(s.Pixels.size())).U16(0).U16(0).U32(offset);
  return w.Raw(info).Raw(s.Pixels).Bytes;
}

// The stream goes at the end of this function, so the bitmap returned must hold its pixels itself.
TRef<TDirectBitmap> ReadBmp(const std::string& bytes) {
  auto stream = Own(StreamOf(bytes));
  return Own(ReadBmpBitmap(stream.Get(), true));
}

uint32_t Pixel(TDirectBitmap* bitmap, int32_t x, int32_t y) {
  const uint8_t* p = bitmap->RowAddress(y) + size_t(x) * size_t(bitmap->GetBytesPerPixel());
  uint32_t value = 0;
  // Joins the bytes from the last to the first, which gives the little-endian value of the pixel:
  // the bytes 01 02 03 become 0x030201, that is red, green, blue from the top.
  for (int32_t i = bitmap->GetBytesPerPixel(); i-- > 0;) value = (value << 8) | p[i];
  return value;
}

TEST(cvBitmapLoader, RowOrderPaletteAndAlpha) {
  // 2 x 2 pictures; Want lists the pixels of the result row by row.
  const std::string rows24 = std::string("\x01\x02\x03\x04\x05\x06\0\0", 8) + std::string("\x07\x08\x09\x0A\x0B\x0C\0\0", 8);
  // The top bit is the leftmost pixel: 0x40 gives the indexes 0, 1 and 0x80 gives 1, 0. As the
  // rows are stored bottom-up, the 0x80 row is the first one of the picture.
  const std::string rows1 = std::string("\x40\0\0\0", 4) + std::string("\x80\0\0\0", 4);
  // Alpha 0 in all pixels is taken as alpha not being used, so the picture comes out opaque. In
  // someAlpha a single 0x80 is enough to keep the stored values, zeros included.
  const std::string zeroAlpha = std::string("\x10\x20\x30\0\x11\x21\x31\0\x12\x22\x32\0\x13\x23\x33\0", 16);
  const std::string someAlpha = std::string("\x10\x20\x30\0\x11\x21\x31\x80\x12\x22\x32\0\x13\x23\x33\0", 16);
  struct Case {
    const char* Name;
    TBmpSpec Spec;
    TPixelFormat* Format;
    std::vector<uint32_t> Want;
  } cases[] = {
      {"bottom-up 24", {2, 2, 24, 0, {}, 0, {}, rows24}, R8G8B8, {0x090807, 0x0C0B0A, 0x030201, 0x060504}},
      {"top-down 24", {2, -2, 24, 0, {}, 0, {}, rows24}, R8G8B8, {0x030201, 0x060504, 0x090807, 0x0C0B0A}},
      {"1 bit, both entries", {2, 2, 1, 0, {0x112233, 0x445566}, 0, {}, rows1}, R8G8B8,
       {0x445566, 0x112233, 0x112233, 0x445566}},
      // Colours-used 1: the second entry stays 0 and its pixels come out black.
      {"1 bit, one entry used", {2, 2, 1, 0, {0x112233, 0x445566}, 1, {}, rows1}, R8G8B8,
       {0x000000, 0x112233, 0x112233, 0x000000}},
      {"32 bit, alpha all 0", {2, 2, 32, 0, {}, 0, {}, zeroAlpha}, A8R8G8B8,
       {0xFF322212, 0xFF332313, 0xFF302010, 0xFF312111}},
      {"32 bit, real alpha", {2, 2, 32, 0, {}, 0, {}, someAlpha}, A8R8G8B8,
       {0x00322212, 0x00332313, 0x00302010, 0x80312111}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bitmap = ReadBmp(MakeBmp(c.Spec));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->PixelFormat, c.Format);
    ASSERT_EQ(bitmap->Width, 2);
    ASSERT_EQ(bitmap->Height, 2);
    std::vector<uint32_t> got;
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 2; ++x) got.push_back(Pixel(bitmap.Get(), x, y));
    EXPECT_EQ(got, c.Want);
  }
}

TEST(cvBitmapLoader, SixteenBitLayoutsAndRefusals) {
  // Two pixels of 2 bytes fill a row of 4 without padding, so 8 bytes serve both rows. The refused
  // cases reuse them although their headers would need other amounts.
  const std::string rows16(8, '\x21');
  struct Case {
    const char* Name;
    TBmpSpec Spec;
    TPixelFormat* Format;  // nil: refused
  } cases[] = {
      {"plain 16", {2, 2, 16, 0, {}, 0, {}, rows16}, B5G5R5X1},
      {"fields 565", {2, 2, 16, kBmpCompressionBitFields, {}, 0, {0xF800, 0x7E0, 0x1F}, rows16}, B5G6R5},
      {"fields 555", {2, 2, 16, kBmpCompressionBitFields, {}, 0, {0x7C00, 0x3E0, 0x1F}, rows16}, B5G5R5X1},
      {"fields other green", {2, 2, 16, kBmpCompressionBitFields, {}, 0, {0xF00, 0xF0, 0xF}, rows16}, nullptr},
      {"16 with RLE8", {2, 2, 16, kBmpCompressionRle8, {}, 0, {}, rows16}, nullptr},
      {"embedded JPEG", {2, 2, 24, kBmpCompressionJpeg, {}, 0, {}, std::string(16, '\xFF')}, nullptr},
      {"embedded PNG", {2, 2, 8, kBmpCompressionPng, std::vector<uint32_t>(256), 0, {}, std::string(8, '\x89')},
       nullptr},
      {"bit count 0", {2, 2, 0, 0, {}, 0, {}, rows16}, nullptr},
      {"bit count 7", {2, 2, 7, 0, {}, 0, {}, rows16}, nullptr},
      {"width 0", {0, 2, 24, 0, {}, 0, {}, rows16}, nullptr},
      {"compression 6", {2, 2, 24, 6, {}, 0, {}, rows16}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto stream = Own(StreamOf(MakeBmp(c.Spec)));
    stream->SetPosition(0);
    auto bitmap = Own(ReadBmpBitmap(stream.Get(), true));
    if (c.Format) {
      ASSERT_TRUE(bitmap);
      EXPECT_EQ(bitmap->PixelFormat, c.Format);
    } else {
      EXPECT_FALSE(bitmap);
      // After a refusal the stream stands at the start again, so a caller can read the same bytes
      // another way.
      EXPECT_EQ(stream->GetPosition(), 0);
    }
  }
}

TEST(cvBitmapLoader, DamagedFilesLeaveTheStreamWhereItWas) {
  std::string whole = MakeBmp({2, 2, 24, 0, {}, 0, {}, std::string(16, '\x01')});
  // The BMP starts at position 4 of the stream, so a loader that went back to 0 instead of to its
  // own start would fail here.
  std::string prefix = "junk";
  // The file size field promises more than the stream holds.
  auto shortStream = Own(StreamOf(prefix + whole.substr(0, whole.size() - 1)));
  shortStream->SetPosition(int64_t(prefix.size()));
  EXPECT_FALSE(Own(ReadBmpBitmap(shortStream.Get(), true)));
  EXPECT_EQ(shortStream->GetPosition(), int64_t(prefix.size()));

  // A palette cut short raises the stream's read error after the reset.
  std::string palette = MakeBmp({2, 2, 8, 0, std::vector<uint32_t>(256, 7), 0, {}, std::string(8, '\0')});
  // Leaves 10 of the 1024 palette bytes, so the stream ends within the third entry.
  std::string cut = palette.substr(0, kBitmapFileHeaderSize + kBitmapInfoHeaderSize + 10);
  // Bytes 2 to 5 are the file size. Zero keeps the size check above from refusing the file before
  // the palette is read.
  cut.replace(2, 4, std::string("\0\0\0\0", 4));
  auto cutStream = Own(StreamOf(cut));
  EXPECT_THROW(ReadBmpBitmap(cutStream.Get(), true), EStreamReadError);
  EXPECT_EQ(cutStream->GetPosition(), 0);

  // Index rows cut short refuse the picture; direct rows keep what was read.
  std::string indexed = MakeBmp({4, 2, 8, 0, {0x10, 0x20}, 2, {}, std::string("\1\1\1\1", 4)});
  EXPECT_FALSE(ReadBmp(indexed));
  // One pixel of 3 bytes plus one of padding makes a whole row, so one of the two rows is present.
  // Stored first, it is the bottom row y 1, and row 0 keeps its zeros.
  std::string direct = MakeBmp({1, 2, 24, 0, {}, 0, {}, std::string("\x11\x22\x33\0", 4)});
  direct.replace(2, 4, std::string("\0\0\0\0", 4));
  auto partial = ReadBmp(direct);
  ASSERT_TRUE(partial);
  EXPECT_EQ(Pixel(partial.Get(), 0, 1), 0x332211u);
  EXPECT_EQ(Pixel(partial.Get(), 0, 0), 0u);
}

TEST(cvBitmapLoader, HugeHeadersAreRefusedWithTheLimitError) {
  // 100000 x 100000 pixels of 3 bytes would take 30 GB while the file holds 4 bytes of pixels. The
  // error has to come from the header, before memory of that size is asked for.
  std::string bytes = MakeBmp({100000, 100000, 24, 0, {}, 0, {}, std::string(4, '\0')});
  auto stream = Own(StreamOf(bytes));
  EXPECT_THROW(ReadBmpBitmap(stream.Get(), true), EPictureTooLarge);
  EXPECT_EQ(stream->GetPosition(), 0);
}

std::string Bytes(std::initializer_list<uint8_t> list) { return TByteWriter().Raw(list).Bytes; }

// A pair (n, v) with n above 0 repeats v n times. After a 0 byte, 0 ends the line, 1 ends the
// picture, 2 takes a step right and down from the next two bytes, and 3 or more announces that
// many literal pixels, padded to an even number of bytes. So in the delta case 0, 2, 1, 1 moves
// from (0, 0) to (1, 1), and the 9 lands at buffer index 4 + 1 = 5.
TEST(cvBitmapLoader, RunLengthDecoding) {
  struct Case {
    const char* Name;
    bool Rle4;
    int32_t Width;
    int32_t Rows;
    std::string Data;
    bool Ok;
    std::vector<uint8_t> Want;  // the whole index buffer
  } cases[] = {
      {"rle8 runs and line ends", false, 4, 2, Bytes({3, 5, 0, 0, 2, 7, 0, 1}), true, {5, 5, 5, 0, 7, 7, 0, 0}},
      {"rle8 delta", false, 4, 2, Bytes({0, 2, 1, 1, 1, 9, 0, 1}), true, {0, 0, 0, 0, 0, 9, 0, 0}},
      // An odd absolute run that ends at the buffer's very end: its padding
      // byte must not land behind it.
      {"rle8 absolute run at the end", false, 4, 1, Bytes({0, 2, 1, 0, 0, 3, 1, 2, 3, 0xEE, 0, 1}), true, {0, 1, 2, 3}},
      {"rle8 run past the end", false, 4, 1, Bytes({5, 1}), false, {}},
      {"rle8 absolute past the end", false, 4, 1, Bytes({0, 5, 1, 2, 3, 4, 5, 0}), false, {}},
      {"rle8 short stream", false, 4, 2, Bytes({2, 1, 0}), false, {}},
      {"rle8 last row without end code", false, 4, 1, Bytes({4, 3, 0, 0}), true, {3, 3, 3, 3}},
      {"rle4 alternating nibbles", true, 4, 1, Bytes({3, 0x12, 0, 1}), true, {1, 2, 1, 0}},
      {"rle4 absolute", true, 4, 2, Bytes({0, 0, 0, 3, 0xAB, 0xC0, 0, 1}), true, {0, 0, 0, 0, 0xA, 0xB, 0xC, 0}},
      {"rle4 absolute odd bytes padded", true, 8, 1, Bytes({0, 5, 0x12, 0x34, 0x50, 0xEE, 0, 1}), true, {1, 2, 3, 4, 5, 0, 0, 0}},
      {"rle4 past the end", true, 4, 1, Bytes({6, 0x11}), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto stream = Own(StreamOf(c.Data));
    // Both decoders write one byte per index, hence 8 bits here for RLE4 too. The widths of 4 and
    // 8 are already multiples of 4, so the stride equals the width and Want needs no padding.
    int64_t stride = BitmapRowStride(8, c.Width);
    std::vector<uint8_t> buffer(size_t(stride * c.Rows));
    bool ok = c.Rle4 ? DecodeRle4(stream.Get(), buffer.data(), stride, c.Rows)
                     : DecodeRle8(stream.Get(), buffer.data(), stride, c.Rows);
    EXPECT_EQ(ok, c.Ok);
    // When decoding fails, the rows may be partly written, so their contents are not compared.
    if (c.Ok) {
      EXPECT_EQ(buffer, c.Want);
    }
  }
}

TEST(cvBitmapLoader, RunLengthPicturesGoThroughThePalette) {
  // Bottom-up: the second stored row is the first row of the picture.
  auto bitmap = ReadBmp(MakeBmp({4, 2, 8, kBmpCompressionRle8, {0x000000, 0x0000FF, 0x00FF00}, 3, {},
                                 Bytes({4, 1, 0, 0, 2, 2, 2, 0, 0, 1})}));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->PixelFormat, R8G8B8);
  // The second stored row holds index 2 twice and then index 0 twice, so the top row starts with
  // 0x00FF00 and ends in 0.
  EXPECT_EQ(Pixel(bitmap.Get(), 0, 0), 0x00FF00u);
  EXPECT_EQ(Pixel(bitmap.Get(), 3, 0), 0u);
  EXPECT_EQ(Pixel(bitmap.Get(), 3, 1), 0x0000FFu);
}

TEST(cvBitmapLoader, IconDibWithMask) {
  // 16 x 16 colour rows of 4 bits in a header of height 32, then the mask.
  TBmpSpec spec{16, 32, 4};
  // The top byte of a palette entry is reserved. It is set to 0x80 here to show that it does not
  // leak into the alpha of the result.
  for (uint32_t i = 0; i < 16; ++i) spec.Palette.push_back(0x80000000u | (i * 0x101010u));
  std::string colour, mask;
  for (int32_t r = 0; r < 16; ++r) {
    // Times 0x11 puts r into both nibbles, so the 8 bytes are 16 pixels of palette index r.
    colour += std::string(8, char((r % 16) * 0x11));
    // Stored row r is picture row 15 - r; its first pixel is transparent.
    mask += std::string(r == 0 ? "\x80\0\0\0" : "\0\0\0\0", 4);
  }
  std::string data = InfoHeader(spec, 32) + colour + mask;
  auto stream = Own(StreamOf(data));
  auto bitmap = Own(ReadIconDibBitmap(stream.Get()));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->PixelFormat, A8R8G8B8);
  EXPECT_EQ(bitmap->Width, 16);
  EXPECT_EQ(bitmap->Height, 16);
  EXPECT_EQ(Pixel(bitmap.Get(), 0, 15), 0x00000000u);
  // Same index 0 as its neighbour, but with a clear mask bit: the pixel is opaque, and the 0x80 of
  // the palette entry is gone.
  EXPECT_EQ(Pixel(bitmap.Get(), 1, 15), 0xFF000000u);
  // The last stored row, index 15, is the top of the picture: 15 * 0x101010 = 0xF0F0F0, made
  // opaque.
  EXPECT_EQ(Pixel(bitmap.Get(), 0, 0), 0xFFF0F0F0u);

  // 32-bit colour with real alpha ignores the mask; RLE is no icon layout.
  TBmpSpec argb{1, 2, 32, 0, {}, 0, {}, std::string("\1\2\3\x40", 4)};
  auto argbStream = Own(StreamOf(InfoHeader(argb, 2) + argb.Pixels + std::string("\x80\0\0\0", 4)));
  auto argbBitmap = Own(ReadIconDibBitmap(argbStream.Get()));
  ASSERT_TRUE(argbBitmap);
  EXPECT_EQ(Pixel(argbBitmap.Get(), 0, 0), 0x40030201u);
  TBmpSpec rle{4, 4, 8, kBmpCompressionRle8, std::vector<uint32_t>(256)};
  auto rleStream = Own(StreamOf(InfoHeader(rle, 4) + Bytes({0, 1})));
  EXPECT_FALSE(Own(ReadIconDibBitmap(rleStream.Get())));
  EXPECT_EQ(rleStream->GetPosition(), 0);
}

// ImageMagick writes each depth and layout; netpbm's reader is the oracle,
// and ImageMagick's own for RLE8, whose end codes netpbm does not take. BMP2
// files have the 12-byte header of the oldest layout, which is no info
// header, so they are refused.
TEST(cvBitmapLoader, MatchesNetpbmOnImageMagickFiles) {
  // A width of 37 leaves padding at the end of the rows in all the depths written: 5 bytes grow to
  // 8 at 1 bit, 19 to 20 at 4 bits, 37 to 40 at 8 bits and 111 to 112 at 24 bits. The loader and
  // the reference read the same BMP, so the random picture itself does not matter.
  std::string source = FixturePath("bmp_source.ppm");
  ASSERT_TRUE(RunTool(kConvert + " -size 37x23 plasma:fractal -seed 5 '" + source + "'"));
  struct Case {
    const char* Name;
    const char* Options;
    const char* Format;
    bool MagickReference = false;
    bool Refused = false;
  } cases[] = {
      {"1bit.bmp", "-colors 2 -type palette -compress none", "BMP3"},
      {"4bit.bmp", "-colors 16 -type palette -compress none", "BMP3"},
      {"8bit.bmp", "-colors 200 -type palette -compress none", "BMP3"},
      {"24bit.bmp", "-type truecolor -compress none", "BMP3"},
      {"rle8.bmp", "-colors 100 -type palette -compress RLE", "BMP3", true},
      {"bmp2.bmp", "-colors 16 -type palette -compress none", "BMP2", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = FixturePath(c.Name);
    ASSERT_TRUE(RunTool(kConvert + " '" + source + "' " + c.Options + " " + c.Format + ":'" + path + "'"));
    if (c.Refused) {
      EXPECT_FALSE(ReadBmp(ReadFileBytes(path)));
      continue;
    }
    // bmptopnm may answer with a bitmap or grey map for simple pictures; ppmtoppm turns these into
    // the one format that ParsePpm is given.
    TPpm want = ParsePpm(ToolOutput(c.MagickReference ? kConvert + " '" + path + "' -depth 8 ppm:-"
                                                      : "bmptopnm '" + path + "' 2>/dev/null | ppmtoppm"));
    ASSERT_EQ(want.Width, 37);
    auto bitmap = ReadBmp(ReadFileBytes(path));
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->Height, want.Height);
    int32_t mismatches = 0;
    for (int32_t y = 0; y < want.Height; ++y)
      for (int32_t x = 0; x < want.Width; ++x) {
        const uint8_t* rgb = &want.Rgb[(size_t(y) * size_t(want.Width) + size_t(x)) * 3];
        uint32_t expected = (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
        // The mask drops a possible alpha byte, since the reference has three channels.
        // Differences are counted, so a wrong picture gives one failure and not hundreds.
        if ((Pixel(bitmap.Get(), x, y) & 0xFFFFFF) != expected) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
}  // namespace cv
