/*
 * Tests how an ICC profile is gathered from the APP2 segments of a JPEG. IccChunk builds numbered
 * pieces through Segment, and WithSegments puts them into a real picture, so the reader meets them
 * among ordinary markers. The joined bytes, the logged marker errors, the colour profile made from
 * the bytes and reading from a stream are each checked.
 */
#include <gtest/gtest.h>

#include "ImagingTestUtils.h"
#include "JpegTestFiles.h"
#include "core/cvLog.h"
#include "core/cvStream.h"
#include "imaging/SysJpegLoader.h"
#include "tests/core/TestLogs.h"

namespace cv {
namespace {

std::vector<uint8_t> Segment(uint8_t marker, const std::string& id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> payload(id.begin(), id.end());
  payload.insert(payload.end(), data.begin(), data.end());
  // The length field has 16 bits and includes itself, so id and data together may hold at most
  // 65533 bytes.
  uint16_t length = uint16_t(payload.size() + 2);
  std::vector<uint8_t> out = {0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> IccChunk(uint8_t number, uint8_t count, const std::vector<uint8_t>& part) {
  std::vector<uint8_t> data = {number, count};
  data.insert(data.end(), part.begin(), part.end());
  // The length 12 takes in the zero that ends the literal, which is part of the identifier. Chunk
  // numbers start at 1.
  return Segment(0xE2, std::string("ICC_PROFILE", 12), data);
}

// The picture with the segments put right after its SOI.
std::vector<uint8_t> WithSegments(std::initializer_list<std::vector<uint8_t>> segments) {
  // The EXIF tests use the same file name, so the command must stay the same in both places.
  auto file = jpegtest::ReadBytes(jpegtest::MakeFile("444.jpg", "cjpeg -sample 1x1 -outfile {out} {in}"));
  std::vector<uint8_t> out(file.begin(), file.begin() + 2);
  for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), file.begin() + 2, file.end());
  return out;
}

TEST(JpegIccProfile, JoinsTheProfileChunksInOrder) {
  const std::vector<uint8_t> a = {1, 2, 3}, b = {4, 5}, c = {6};
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    std::vector<uint8_t> Expected;
  };
  // A gap in the numbering must give no profile at all rather than the pieces found. In the last
  // case the chunk is complete (17 = 2 + 12 + 2 + 1) but stands behind the scan marker.
  const Case cases[] = {
      {"one chunk", WithSegments({IccChunk(1, 1, a)}), a},
      {"three in order", WithSegments({IccChunk(1, 3, a), IccChunk(2, 3, b), IccChunk(3, 3, c)}), {1, 2, 3, 4, 5, 6}},
      {"out of order", WithSegments({IccChunk(2, 2, b), IccChunk(1, 2, a)}), {1, 2, 3, 4, 5}},
      {"another APP2 first", WithSegments({Segment(0xE2, std::string("FPXR", 5), {0, 0, 9, 9, 9, 9, 9, 9, 9, 9}), IccChunk(1, 1, a)}), a},
      {"a chunk missing", WithSegments({IccChunk(1, 3, a), IccChunk(3, 3, c)}), {}},
      {"none", WithSegments({}), {}},
      {"after the scan", {0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xE2, 0, 17, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1, 7}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(ReadJpegIccProfile(k.File), k.Expected);
  }
}

TEST(JpegIccProfile, LogsMarkerProblems) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    std::vector<std::u16string> Lines;
  };
  // Positions count from 0. The doubled FF is logged but does not stop the reading, and a file
  // that does not begin with SOI is refused without a line.
  const Case cases[] = {
      {"duplicate FF", {0xFF, 0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, {u"Error: duplicate $FF encountered at 1"}},
      {"not SOI", {0xFF, 0xC0, 0, 2}, {}},
      {"no marker", {0xFF, 0xD8, 0x12}, {u"Error: marker expected at 2"}},
      {"ends early", {0xFF, 0xD8}, {u"Jpeg Marker expected"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* log = New<cvtest::TCaptureLog>();
    SetCurrentLog(log);
    EXPECT_TRUE(ReadJpegIccProfile(c.File).empty());
    EXPECT_EQ(log->Lines(), c.Lines);
    // Detaches the log so that later code does not write into it.
    SetCurrentLog(nullptr);
  }
}

TEST(JpegIccProfile, ProfileReaderMakesAColorProfile) {
  auto icc = jpegtest::ReadBytes("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  ASSERT_FALSE(icc.empty());
  // Needs a profile of at least 10000 bytes, and each part has to fit one segment.
  std::vector<uint8_t> first(icc.begin(), icc.begin() + 10000), second(icc.begin() + 10000, icc.end());
  auto profile = Own(ReadJpegColorProfile(WithSegments({IccChunk(1, 2, first), IccChunk(2, 2, second)})));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->ProfileBytes, icc);
  EXPECT_EQ(ReadJpegColorProfile(WithSegments({})), nullptr);
}

TEST(JpegIccProfile, ReadsFromTheStartOfAStream) {
  auto file = WithSegments({IccChunk(1, 1, {7, 8, 9})});
  auto stream = Own(New<TMemoryStream>());
  stream->Write(file, 0, int32_t(file.size()));
  // The stream is not rewound after the write; the reader has to start at its beginning.
  EXPECT_EQ(ReadJpegIccProfile(stream.Get()), (std::vector<uint8_t>{7, 8, 9}));
}

}  // namespace
}  // namespace cv
