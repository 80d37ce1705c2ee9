/*
 * Checks the EXIF reader against JPEG files tagged by exiftool and against byte arrays assembled
 * in memory. The tagged files come from Tagged, pass through a memory stream and are compared as
 * display texts in both byte orders. For odd values, such as a zero denominator, TExifBuilder
 * collects directory entries, Build lays them out as a small file, and Read turns the bytes into a
 * TExif. Entries have to be added before Build, which computes every offset from them.
 */
#include "imaging/JpegExif.h"

#include <gtest/gtest.h>

#include "ImagingTestUtils.h"
#include "JpegTestFiles.h"
#include "core/cvStream.h"
#include "core/cvUTF8.h"

namespace cv {
namespace {

// A # after a tag name makes exiftool store the raw number. Shutter speed and aperture are given
// as plain values but stored as APEX exponents: 1/256 s becomes 8, and f/2.8 becomes 2*log2(2.8),
// about 2.97, the aperture text expected below.
const char kTags[] =
    "-Make=Maker -Model='Cam X' -ImageDescription='A long description text' -Orientation#=6 -XResolution=300 "
    "-YResolution=72 -Software='Soft 1.0' -Artist=Ann -Copyright='(c) Someone' -ModifyDate='2021:02:03 04:05:06' "
    "-DateTimeOriginal='2020:01:02 03:04:05' -CreateDate='2020:01:02 03:04:06' -ExposureTime=0.004 -FNumber=5.6 "
    "-ExposureProgram#=3 -ISO=400 -ShutterSpeedValue=0.00390625 -ApertureValue=2.8 -MaxApertureValue=4 "
    "-MeteringMode#=5 -LightSource#=10 -EXIF:Flash#=25 -FocalLength=50 -UserComment='Hello there' "
    "-ExifImageWidth=501 -ExifImageHeight=301 -CompressedBitsPerPixel=4";

// MakeFile reuses a file that already exists under this name, so each byte order needs its own
// name, and a change to kTags shows only under a new name or once the old fixture is deleted.
std::string Tagged(const std::string& name, const std::string& order) {
  return jpegtest::MakeFile(name, "cjpeg -outfile {out} {in} && exiftool -q -overwrite_original -ExifByteOrder#=" +
                                      order + " " + kTags + " {out}");
}

TRef<TExif> Read(const std::vector<uint8_t>& file) {
  auto exif = Own(New<TExif>());
  exif->ReadFromBytes(file);
  return exif;
}

// Both byte orders give the same fields, read through a stream as well.
TEST(Exif, ReadsFieldsInBothByteOrders) {
  for (const char* order : {"II", "MM"}) {
    SCOPED_TRACE(order);
    auto bytes = jpegtest::ReadBytes(Tagged(std::string("exif-") + order + ".jpg", order));
    auto stream = Own(New<TMemoryStream>());
    stream->Write(bytes, 0, int32_t(bytes.size()));
    auto exif = Own(New<TExif>());
    // The test does not rewind the stream after writing, so the reader has to go to the start by
    // itself.
    exif->ReadFromStream(stream.Get());
    EXPECT_TRUE(exif->Valid);
    // Only the leading part of the file was copied.
    EXPECT_LT(stream->GetPosition(), int64_t(bytes.size()) / 2);
    EXPECT_EQ(exif->BigEndian, std::string(order) == "MM");
    struct Case {
      const char* Field;
      std::u16string Got;
      const char16_t* Expected;
    };
    const Case cases[] = {
        {"make", exif->Make, u"Maker"},
        {"model", exif->Model, u"Cam X"},
        {"description", exif->Description, u"A long description text"},
        {"orientation", exif->OrientationText, u"Rotated 90 right"},
        {"software", exif->Software, u"Soft 1.0"},
        {"artist", exif->Artist, u"Ann"},
        {"copyright", exif->Copyright, u"(c) Someone"},
        {"date", exif->DateTime, u"2021:02:03 04:05:06"},
        {"original", exif->DateTimeOriginal, u"2020:01:02 03:04:05"},
        {"digitized", exif->DateTimeDigitized, u"2020:01:02 03:04:06"},
        {"exposure", exif->ExposureTime, u"1/250 seconds"},
        {"f-number", exif->FNumber, u"5.6"},
        {"program", exif->ExposureProgramText, u"Aperture Priority"},
        {"shutter", exif->ShutterSpeed, u"1/256 seconds"},
        {"aperture", exif->Aperture, u"2.97"},
        {"max aperture", exif->MaxAperture, u"4.0"},
        {"metering", exif->MeteringModeText, u"Pattern"},
        {"light", exif->LightSourceText, u"Flash"},
        {"flash", exif->FlashText, u"Flash (Auto)"},
        {"focal", exif->FocalLength, u"50/1 mm"},
        {"comment", exif->UserComment, u"Hello there"},
        {"bits", exif->CompressedBitsPerPixel, u"4.0"},
    };
    // Compared as UTF-8 so that a mismatch prints as readable text.
    for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(c.Got), Utf16ToUtf8(c.Expected)) << c.Field;
    EXPECT_EQ(exif->Orientation, 6);
    EXPECT_EQ(exif->ISOSpeed, 400);
    EXPECT_EQ(exif->XResolution, 300u);
    EXPECT_EQ(exif->YResolution, 72u);
    EXPECT_EQ(exif->ImageWidth, 501u);
    EXPECT_EQ(exif->ImageHeight, 301u);
  }
}

// A hand-made APP1 segment (little-endian, no JFIF segment before it) for
// the rational and name rules.
struct TExifBuilder {
  // Little-endian mark, the number 42, and the first directory at offset 8, right behind this
  // header. Offsets in the entries count from here, not from the start of the JPEG.
  std::vector<uint8_t> Tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  std::vector<uint8_t> First, Exif, Data;
  static void Put16(std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
  static void Put32(std::vector<uint8_t>& v, uint32_t x) {
    v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
  }
  // Offsets into Data are fixed up once the layout is known.
  std::vector<std::pair<std::vector<uint8_t>*, size_t>> fixups;
  // One 12-byte directory entry. A SHORT (type 3) can be passed as a 32-bit value because in
  // little-endian order its two bytes come first in the value field.
  void Entry(std::vector<uint8_t>& ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Put16(ifd, tag);
    Put16(ifd, type);
    Put32(ifd, count);
    Put32(ifd, value);
  }
  // Stores the offset within Data for now. The fix-up remembers the vector and an index rather
  // than an address into it, since later entries may reallocate the vector. The vector pointer
  // refers to this builder's own member, so the builder must stay where it is until Build.
  void RationalEntry(std::vector<uint8_t>& ifd, uint16_t tag, uint32_t n, uint32_t d) {
    size_t at = Data.size();
    Put32(Data, n);
    Put32(Data, d);
    Entry(ifd, tag, 5, 1, uint32_t(at));
    fixups.push_back({&ifd, ifd.size() - 4});
  }
  // Type 7 is UNDEFINED. TIFF keeps values of up to four bytes inside the entry, so this offset
  // form is for longer ones.
  void BytesEntry(std::vector<uint8_t>& ifd, uint16_t tag, const std::vector<uint8_t>& bytes) {
    size_t at = Data.size();
    Data.insert(Data.end(), bytes.begin(), bytes.end());
    Entry(ifd, tag, 7, uint32_t(bytes.size()), uint32_t(at));
    fixups.push_back({&ifd, ifd.size() - 4});
  }
  // The counts are passed in rather than derived, so a test can write a wrong one; a truthful
  // firstCount includes the ExifIFD entry added here. Call it once per builder, because the
  // fix-ups add dataAt to the stored offsets in place.
  std::vector<uint8_t> Build(uint16_t firstCount, uint16_t exifCount) {
    // Layout: header, first IFD (count, entries, ExifIFD entry, 0 tag), EXIF IFD, data.
    std::vector<uint8_t> first;
    Put16(first, firstCount);
    first.insert(first.end(), First.begin(), First.end());
    // The two 12s are the ExifIFD entry and the closing 0 tag. With one entry in First this gives
    // 8 + 14 + 24 = 46.
    const uint32_t exifAt = uint32_t(8 + first.size() + 12 + 12);
    Entry(first, 0x8769, 4, 1, exifAt);
    Entry(first, 0, 0, 0, 0);
    std::vector<uint8_t> exif;
    Put16(exif, exifCount);
    exif.insert(exif.end(), Exif.begin(), Exif.end());
    const uint32_t dataAt = exifAt + uint32_t(exif.size());
    for (auto [ifd, at] : fixups) {
      uint32_t v = uint32_t((*ifd)[at] | ((*ifd)[at + 1] << 8) | ((*ifd)[at + 2] << 16) | ((*ifd)[at + 3] << 24)) + dataAt;
      for (int i = 0; i < 4; ++i) (*ifd)[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    // The fix-ups wrote into First and Exif; copy their entries again.
    first.resize(2);
    first.insert(first.end(), First.begin(), First.end());
    Entry(first, 0x8769, 4, 1, exifAt);
    Entry(first, 0, 0, 0, 0);
    exif.resize(2);
    exif.insert(exif.end(), Exif.begin(), Exif.end());
    std::vector<uint8_t> tiff = Tiff;
    tiff.insert(tiff.end(), first.begin(), first.end());
    tiff.insert(tiff.end(), exif.begin(), exif.end());
    tiff.insert(tiff.end(), Data.begin(), Data.end());
    std::vector<uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE1};
    // The APP1 length stays 0, yet tests expect such files to be valid, so the reader must not
    // limit the TIFF data by it.
    Put16(file, 0);
    file.insert(file.end(), {'E', 'x', 'i', 'f', 0, 0});
    file.insert(file.end(), tiff.begin(), tiff.end());
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
  }
};

// Fractions stay unreduced (3/1000), a focal length of 10/1000000 shows as 0 mm, and an aperture
// of 1/0 gives an empty text. Numbers without a name, such as orientation 9, read as Unknown.
TEST(Exif, RationalTextsAndNames) {
  TExifBuilder b;
  b.Entry(b.First, 0x0112, 3, 1, 9);
  b.RationalEntry(b.Exif, 0x829A, 3, 1000);
  b.RationalEntry(b.Exif, 0x920A, 10, 1000000);
  b.RationalEntry(b.Exif, 0x829D, 28, 10);
  b.RationalEntry(b.Exif, 0x9202, 1, 0);
  b.RationalEntry(b.Exif, 0x9201, 0xFFFFFFF0u, 1);
  b.Entry(b.Exif, 0x8822, 3, 1, 0);
  b.Entry(b.Exif, 0x9208, 3, 1, 99);
  b.Entry(b.Exif, 0x9209, 3, 1, 3);
  // The first eight bytes name the character code and are not part of the text; the blanks and the
  // final zero around "hi" are expected to be trimmed.
  std::vector<uint8_t> comment = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, ' ', 'h', 'i', ' ', 0};
  b.BytesEntry(b.Exif, 0x9286, comment);
  auto exif = Read(b.Build(2, 9));
  ASSERT_TRUE(exif->Valid);
  EXPECT_EQ(exif->OrientationText, u"Unknown");
  EXPECT_EQ(exif->ExposureTime, u"3/1000 seconds");
  EXPECT_EQ(exif->FocalLength, u"0 mm");
  EXPECT_EQ(exif->FNumber, u"2.8");
  EXPECT_EQ(exif->Aperture, u"");
  EXPECT_EQ(exif->ShutterSpeed, u"1 seconds");
  EXPECT_EQ(exif->ExposureProgramText, u"Unknown");
  EXPECT_EQ(exif->LightSourceText, u"Unknown");
  EXPECT_EQ(exif->FlashText, u"No Flash");
  EXPECT_EQ(exif->UserComment, u"hi");
}

TEST(Exif, ShutterSpeedExponents) {
  struct Case {
    uint32_t Numerator, Denominator;
    const char16_t* Text;
  };
  // The text is 1 over 2 to the stored exponent, so 8/1 gives 1/256. A zero denominator depends on
  // the numerator: 1/0 reads as 1 second, 0/0 as nothing.
  const Case cases[] = {
      {8, 1, u"1/256 seconds"},      {0, 1, u"1/1 seconds"},   {16500, 1, u""},
      {70000, 1, u"1 seconds"},      {1, 0, u"1 seconds"},     {0, 0, u""},
      {16000, 1, u"1/4611686018427387904 seconds"},  // the exponent stops at 62
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Numerator);
    TExifBuilder b;
    b.RationalEntry(b.Exif, 0x9201, c.Numerator, c.Denominator);
    EXPECT_EQ(Utf16ToUtf8(Read(b.Build(1, 1))->ShutterSpeed), Utf16ToUtf8(c.Text));
  }
}

TEST(Exif, FirstDirectoryCountZeroReadsUpToTheEndTag) {
  TExifBuilder b;
  b.Entry(b.First, 0x0112, 3, 1, 3);
  auto exif = Read(b.Build(0, 0));
  EXPECT_EQ(exif->OrientationText, u"Rotated 180");
  // Header, count field and three entries: orientation, ExifIFD and the 0 tag.
  EXPECT_EQ(exif->ExifIfdOffset, 8u + 2 + 36);
}

TEST(Exif, FilesWithoutExif) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
  };
  const Case cases[] = {
      {"plain JPEG", jpegtest::ReadBytes(jpegtest::MakeFile("444.jpg", "cjpeg -sample 1x1 -outfile {out} {in}"))},
      {"not a JPEG", {'P', 'N', 'G'}},
      {"empty", {}},
      {"APP1 cut short", {0xFF, 0xD8, 0xFF, 0xE1, 0, 40, 'E', 'x'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto exif = Read(c.File);
    EXPECT_TRUE(exif->Make.empty());
    EXPECT_TRUE(exif->DateTime.empty());
  }
  // Valid is checked only for the real JPEG; for the other inputs the test asks just for empty
  // texts.
  EXPECT_FALSE(Read(cases[0].File)->Valid);
}

}  // namespace
}  // namespace cv
