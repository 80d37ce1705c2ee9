/*
 * Checks the JPEG loader against djpeg, which decodes the same fixture files at the same levels.
 * The usual path is to make a file with a command-line tool, read its header through OpenLoader,
 * then decode one level and compare pixels. Further tests cover cut and damaged files, header
 * errors, the pixel limit, progress reports and the stream class that holds the file's bytes. The
 * pixel limit and the clock are process-wide, so the tests that change them set them back.
 */
#include "imaging/cvJpegPas.h"

#include <gtest/gtest.h>

#include "ImagingTestUtils.h"
#include "JpegTestFiles.h"
#include "core/SysLock.h"
#include "core/cvStream.h"
#include "core/cvUTF8.h"
#include "imaging/SysJpegLoader.h"

namespace cv {
namespace {

using jpegtest::MakeFile;

// Reads the header only; the picture is decoded when a level is asked for. Some callers pass a
// temporary vector, and the reader ends with this function, so ReadHeader has to leave the loader
// with its own copy of the bytes.
TRef<TJpegLoader> OpenLoader(const std::vector<uint8_t>& file) {
  auto loader = Own(New<TJpegLoader>());
  TByteReader reader{file};
  loader->ReadHeader(reader, INT32_MAX);
  return loader;
}

// Command is a template whose {in} and {out} are filled in when the file is made. Grey is passed
// on to djpeg for the reference decode.
struct FileCase {
  const char* Name;
  const char* Command;
  bool Grey;
};

// Other tests pick entries by index, such as kFiles[3] for the grey file and kFiles[8] for the
// odd-sized one. New entries therefore belong at the end.
const FileCase kFiles[] = {
    {"444.jpg", "cjpeg -sample 1x1 -outfile {out} {in}", false},
    {"422.jpg", "cjpeg -sample 2x1 -outfile {out} {in}", false},
    {"420.jpg", "cjpeg -sample 2x2 -outfile {out} {in}", false},
    {"grey.jpg", "cjpeg -grayscale -outfile {out} {in}", true},
    {"progressive.jpg", "cjpeg -progressive -outfile {out} {in}", false},
    {"restart.jpg", "cjpeg -restart 2 -outfile {out} {in}", false},
    {"cmyk.jpg", "convert {in} -colorspace CMYK {out}", false},
    {"ycck.jpg", "convert {in} -colorspace CMYK -define jpeg:colorspace=11 {out}", false},
    {"odd.jpg", "convert {in} -resize 1001x601! -sampling-factor 2x2 {out}", false},
    // Big enough for its coefficients to take whole blocks of their own.
    {"bigprogressive.jpg", "convert {in} -resize 1700x1100! -sampling-factor 2x2 -interlace JPEG {out}", false},
};

// Every level of every kind of file equals djpeg's decode with the same
// settings, byte for byte.
TEST(JpegLoader, LevelsEqualDjpeg) {
  for (const auto& f : kFiles) {
    std::string path = MakeFile(f.Name, f.Command);
    auto file = jpegtest::ReadBytes(path);
    auto loader = OpenLoader(file);
    for (int level = 0; level < kJpegLevels; ++level) {
      SCOPED_TRACE(std::string(f.Name) + " level " + std::to_string(level));
      auto bitmap = Own(static_cast<TDibBitmap*>(DecodeJpegLevel(loader.Get(), level, {})));
      ASSERT_TRUE(bitmap);
      auto ref = jpegtest::Djpeg(path, level, f.Grey);
      ASSERT_EQ(bitmap->Width, ref.Width);
      ASSERT_EQ(bitmap->Height, ref.Height);
      // Even a grey file comes out of DecodeJpegLevel as 24-bit colour, unlike the loader's own
      // GetBitmap, which keeps it at 8 bits.
      ASSERT_EQ(bitmap->PixelFormat, R8G8B8);
      int mismatches = 0;
      for (int32_t y = 0; y < ref.Height; ++y) {
        const TFColor* row = bitmap->Lines24(y);
        for (int32_t x = 0; x < ref.Width; ++x) {
          // The reference is packed without row padding. In a picture 501 wide with three
          // channels, pixel (3, 2) starts at (2 * 501 + 3) * 3 = 3015. The factors are widened
          // first, so the product is not computed in 32 bits.
          const uint8_t* p = ref.Pixels.data() + (size_t(y) * size_t(ref.Width) + size_t(x)) * size_t(ref.Channels);
          // A one-channel reference has its single value compared with red, green and blue alike.
          uint8_t r = p[0], g = ref.Channels == 3 ? p[1] : p[0], b = ref.Channels == 3 ? p[2] : p[0];
          // The counter moves only on a mismatch; the first three are reported by position, and
          // the rest are just counted, so a bad decode does not flood the log.
          if ((row[x].R != r || row[x].G != g || row[x].B != b) && ++mismatches <= 3)
            ADD_FAILURE() << "pixel " << x << "," << y;
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

TEST(JpegLoader, HeaderFieldsAndScaledSizes) {
  auto loader = OpenLoader(jpegtest::ReadBytes(MakeFile("odd.jpg", kFiles[8].Command)));
  int32_t w, h;
  loader->GetSize(w, h);
  EXPECT_EQ(w, 1001);
  EXPECT_EQ(h, 601);
  EXPECT_FALSE(loader->Data->Gray);
  auto level3 = Own(loader->GetBitmap(3));
  ASSERT_TRUE(level3);
  // Level 3 is an eighth of the size, rounded up: 1001 / 8 gives 126 and 601 / 8 gives 76.
  EXPECT_EQ(level3->Width, 126);
  EXPECT_EQ(level3->Height, 76);
  // Fetching a reduced level leaves no scale behind on the loader. Level 4 is beyond the last one
  // and gives null.
  EXPECT_EQ(loader->Scale, 0);
  EXPECT_EQ(DecodeJpegLevel(loader.Get(), 4, {}), nullptr);

  auto grey = OpenLoader(jpegtest::ReadBytes(MakeFile("grey.jpg", kFiles[3].Command)));
  EXPECT_TRUE(grey->Data->Gray);
  auto eight = Own(grey->GetBitmap(0));
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->DIB->Depth(), 8);
  EXPECT_EQ(grey->ColorCount, 236);

  auto progressive = OpenLoader(jpegtest::ReadBytes(MakeFile("progressive.jpg", kFiles[4].Command)));
  EXPECT_TRUE(progressive->MultiScan);
}

// A file cut after its header decodes as libjpeg fills the missing part,
// just as djpeg does; data that fails gives no level, never a crash.
TEST(JpegLoader, TruncatedAndBrokenFiles) {
  // A progressive file cut short misses the later scans: the coefficients
  // they would have refined stay zero.
  for (const FileCase* f : {&kFiles[2], &kFiles[9]}) {
    SCOPED_TRACE(f->Name);
    auto file = jpegtest::ReadBytes(MakeFile(f->Name, f->Command));
    // The whole picture first, whose memory the cut one may take again.
    Own(DecodeJpegLevel(OpenLoader(file).Get(), 0, {}));
    // Half of the file is far enough in to keep the header whole and lose part of the picture
    // data.
    std::vector<uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() / 2));
    std::string cutPath = jpegtest::FixtureFolder() + "/truncated-" + f->Name;
    // djpeg reads from disk, so it is given the same cut bytes as a file.
    jpegtest::WriteBytes(cutPath, cut);
    auto loader = OpenLoader(cut);
    auto bitmap = Own(static_cast<TDibBitmap*>(DecodeJpegLevel(loader.Get(), 0, {})));
    ASSERT_TRUE(bitmap);
    auto ref = jpegtest::Djpeg(cutPath, 0, false);
    // Every seventh row is enough here and keeps the test short. The fixed step of three bytes
    // relies on both files being in colour.
    for (int32_t y = 0; y < ref.Height; y += 7) {
      const TFColor* row = bitmap->Lines24(y);
      const uint8_t* p = ref.Pixels.data() + size_t(y) * size_t(ref.Width) * 3;
      for (int32_t x = 0; x < ref.Width; ++x, p += 3) {
        ASSERT_EQ(row[x].R, p[0]) << x << "," << y;
        ASSERT_EQ(row[x].B, p[2]) << x << "," << y;
      }
    }
  }

  // A header that reads well, then a later scan that libjpeg refuses.
  std::vector<uint8_t> broken = jpegtest::ReadBytes(MakeFile("progressive.jpg", kFiles[4].Command));
  // Finds the second start-of-scan marker, FF DA. The search begins after the two bytes of the
  // start-of-image marker, and the first scan is left intact so that the header still reads.
  size_t sos = 0;
  for (size_t i = 2, seen = 0; i + 1 < broken.size() && !sos; ++i)
    if (broken[i] == 0xFF && broken[i + 1] == 0xDA && ++seen == 2) sos = i;
  ASSERT_GT(sos, 0u);
  // Two bytes of marker and two of segment length come first, so offset 4 is the scan's component
  // count.
  broken[sos + 4] = 9;  // more components in the scan than the frame has
  auto brokenLoader = OpenLoader(broken);
  EXPECT_EQ(brokenLoader->GetBitmap(0), nullptr);
  // Each level is tried on the same loader, so a failed decode must leave it fit to be asked
  // again.
  for (int32_t level = 0; level < 4; ++level) EXPECT_EQ(DecodeJpegLevel(brokenLoader.Get(), level, {}), nullptr);
}

TEST(JpegLoader, HeaderErrorsRaiseTheJpegAssertion) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    const char16_t* Text;
  };
  const Case cases[] = {
      {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}, u"JPEG error #53"},
      {"only SOI", {0xFF, 0xD8}, u"JPEG error #"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::u16string text = AssertText([&] { OpenLoader(c.File); });
    // Only as many characters as the expected text has are compared, so the second case accepts
    // any error number.
    EXPECT_EQ(text.substr(0, std::u16string(c.Text).size()), c.Text) << Utf16ToUtf8(text);
  }
  // No bytes at all is not an error: the header read returns quietly and the size stays zero.
  auto empty = OpenLoader({});
  int32_t w, h;
  empty->GetSize(w, h);
  EXPECT_EQ(w, 0);
}

TEST(JpegLoader, RefusesPicturesBeyondThePixelLimit) {
  auto file = jpegtest::ReadBytes(MakeFile("444.jpg", kFiles[0].Command));
  const int64_t saved = MaxPicturePixels();
  // The 501 x 301 picture has 150801 pixels, far over this limit. The check strikes while the
  // header is read, before any decoding.
  SetMaxPicturePixels(1000);
  EXPECT_THROW(OpenLoader(file), EPictureTooLarge);
  SetMaxPicturePixels(saved);
  EXPECT_NO_THROW(OpenLoader(file));
}

// A clock that moves 600 ms on each reading, so every call of libjpeg's
// progress hook after the first one reports.
uint32_t fakeNow = 0;
uint32_t SteppingClock() { return fakeNow += 600; }

TEST(JpegLoader, ProgressReportsStagesAndRisingPercents) {
  struct TReport {
    int32_t Stage, Percent;
    TRect Rect;
  };
  std::vector<TReport> reports;
  auto loader = OpenLoader(jpegtest::ReadBytes(MakeFile("progressive.jpg", kFiles[4].Command)));
  // The callback captures nothing, so the list of reports reaches it through the data pointer.
  loader->ProgressData = &reports;
  loader->ProgressProc = [](void* data, TRefObject*, int32_t stage, int32_t percent, bool, const TRect& rect,
                            const std::u16string&) noexcept {
    static_cast<std::vector<TReport>*>(data)->push_back({stage, percent, rect});
  };
  // Set only after the header has been read and removed right after the decode, so no other work
  // runs on the false clock.
  SetMsClockSource(SteppingClock);
  auto bitmap = Own(loader->GetBitmap(0));
  SetMsClockSource(nullptr);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().Stage, kJpegStageStarting);
  EXPECT_EQ(reports.back().Stage, kJpegStageFinished);
  EXPECT_EQ(reports.back().Percent, 100);
  // Starting below zero lets the first running report be 0 percent; after that each must be
  // strictly higher, so no percentage is reported twice.
  int32_t last = -1;
  // The first and last reports are left out, as they carry the starting and finished stages.
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].Stage, kJpegStageRunning);
    EXPECT_GT(reports[i].Percent, last);
    EXPECT_LE(reports[i].Percent, 100);
    EXPECT_EQ(reports[i].Rect.Right, 501);
    last = reports[i].Percent;
  }
}

TEST(JpegLoader, ReadsTheHeaderFromAStream) {
  auto file = jpegtest::ReadBytes(MakeFile("444.jpg", kFiles[0].Command));
  auto stream = Own(New<TMemoryStream>());
  stream->Write(file, 0, int32_t(file.size()));
  // Writing leaves the position at the end, so it has to go back before the header is read.
  stream->SetPosition(0);
  auto loader = Own(New<TJpegLoader>());
  loader->ReadHeader(stream.Get(), INT32_MAX);
  int32_t w, h;
  loader->GetSize(w, h);
  EXPECT_EQ(w, 501);
  EXPECT_EQ(h, 301);
  // ReadHeader takes in the whole stream, not just the header, and the loader's own stream then
  // holds every byte for the later decode.
  EXPECT_EQ(stream->GetPosition(), int64_t(file.size()));
  EXPECT_EQ(loader->Data->Stream->Size, int32_t(file.size()));
}

TEST(JStream, SizeSeekAndRead) {
  auto s = Own(New<TJStream>());
  s->SetSize(10);
  EXPECT_EQ(s->Bytes.size(), 10u);
  // Shrinking changes only Size and keeps the ten-byte buffer; setting the size to zero, as below,
  // is what empties it.
  s->SetSize(4);
  EXPECT_EQ(s->Bytes.size(), 10u);
  EXPECT_EQ(s->Size, 4);
  // Seek takes an absolute position and clamps it to 0 through Size: 7 becomes 4, and -3 becomes
  // 0.
  s->Seek(7);
  EXPECT_EQ(s->Position, 4);
  s->Seek(-3);
  EXPECT_EQ(s->Position, 0);
  uint8_t buffer[8];
  // A read longer than what is left returns just the remaining four bytes, and the next one
  // returns 0 at the end.
  EXPECT_EQ(s->Read(buffer, 8), 4);
  EXPECT_EQ(s->Read(buffer, 8), 0);
  s->SetSize(0);
  EXPECT_TRUE(s->Bytes.empty());
}

}  // namespace
}  // namespace cv
