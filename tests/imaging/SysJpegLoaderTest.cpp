/*
 * Checks the JPEG bitmap store on files encoded by cjpeg, some of them then edited byte by byte.
 * The helpers turn file bytes into a rewound memory stream; the tests open a store on it, either
 * through the general LoadBitmapStore or directly, and ask for levels. They cover level sizes,
 * progress, refusal of other data, damaged scans and the embedded colour profile.
 */
#include "imaging/SysJpegLoader.h"

#include <gtest/gtest.h>

#include "ImagingTestUtils.h"
#include "JpegTestFiles.h"
#include "core/cvStream.h"

namespace cv {
namespace {

TRef<TMemoryStream> StreamOf(const std::vector<uint8_t>& file) {
  auto stream = Own(New<TMemoryStream>());
  stream->Write(file, 0, int32_t(file.size()));
  // Writing leaves the position at the end, so without this step a loader would find no data.
  stream->SetPosition(0);
  return stream;
}

std::vector<uint8_t> Baseline() {
  return jpegtest::ReadBytes(jpegtest::MakeFile("420.jpg", "cjpeg -sample 2x2 -outfile {out} {in}"));
}

TEST(JpegStore, LevelsFromTheDecoderAndBeyondByHalving) {
  auto stream = StreamOf(Baseline());
  auto store = Own(LoadBitmapStore(stream.Get(), u"photo.JPG", false, nullptr));
  ASSERT_TRUE(dynamic_cast<TJpegBitmapStore*>(store.Get()));
  EXPECT_EQ(store->Params.PixelFormat, R8G8B8);
  EXPECT_EQ(store->Params.Size.cx, 501);
  struct Case {
    int32_t Level, Width, Height;
  };
  // Sizes are rounded up: 501 gives 251, 126, 63 and 32, and 301 gives 151, 76, 38 and 19.
  const Case cases[] = {{0, 501, 301}, {1, 251, 151}, {2, 126, 76}, {3, 63, 38}, {4, 32, 19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Level);
    TBitmap* bitmap = store->GetBitmap(c.Level, nullptr, nullptr);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->Width, c.Width);
    EXPECT_EQ(bitmap->Height, c.Height);
  }
  // Levels 0 to 3 are the decoder's own scaled output.
  EXPECT_TRUE(dynamic_cast<TDibBitmap*>(store->GetBitmap(3, nullptr, nullptr)));
}

TEST(JpegStore, ProgressEndsAtOne) {
  auto stream = StreamOf(Baseline());
  auto store = Own(LoadJpegBitmapStore(stream.Get(), u"p.jpg", false, nullptr));
  ASSERT_TRUE(store);
  std::vector<float> seen;
  // The callback is a plain function with a data pointer. The lambda can capture nothing, so the
  // vector reaches it through that pointer.
  store->Progress = {[](void* data, float fraction) {
                       static_cast<std::vector<float>*>(data)->push_back(fraction);
                       return true;
                     },
                     &seen};
  store->GetBitmap(1, nullptr, nullptr);
  ASSERT_FALSE(seen.empty());
  EXPECT_FLOAT_EQ(seen.back(), 1.0f);
}

TEST(JpegStore, DeclinesOtherData) {
  for (const std::vector<uint8_t>& file : {std::vector<uint8_t>{'G', 'I', 'F', '8'}, std::vector<uint8_t>{}}) {
    auto stream = StreamOf(file);
    EXPECT_EQ(LoadJpegBitmapStore(stream.Get(), u"x.jpg", true, nullptr), nullptr);
    EXPECT_EQ(stream->GetPosition(), 0);
    // The count of 1 is the test's own reference. A loader that declines must neither keep the
    // stream nor release it, even with the third argument true.
    EXPECT_EQ(stream->RefCount(), 1);
  }
}

// A header that reads well and a scan that libjpeg refuses: the store
// opens, and its levels have no bitmap, which the store reports.
TEST(JpegStore, DataThatFailsLeavesTheLevelsWithoutBitmap) {
  auto file = jpegtest::ReadBytes(jpegtest::MakeFile("progressive.jpg", "cjpeg -progressive -outfile {out} {in}"));
  size_t sos = 0;
  // Finds the second start-of-scan marker, FF DA; a progressive file has several scans. The search
  // begins after the two bytes of the start-of-image marker, and sos stays 0 if there is no second
  // scan.
  for (size_t i = 2, seen = 0; i + 1 < file.size() && !sos; ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA && ++seen == 2) sos = i;
  ASSERT_GT(sos, 0u);
  // The marker and the segment length take two bytes each, so offset 4 is the number of components
  // in the scan. The standard allows at most 4.
  file[sos + 4] = 9;
  auto stream = StreamOf(file);
  auto store = Own(LoadJpegBitmapStore(stream.Get(), u"broken.jpg", false, nullptr));
  ASSERT_TRUE(store);
  EXPECT_EQ(AssertText([&] { store->GetBitmap(0, nullptr, nullptr); }),
            u"\"TJpegBitmapStore.GetMipLevel(0)\" Not Assigned");
  // Level 2 was asked for, yet the message names level 0.
  EXPECT_EQ(AssertText([&] { store->GetBitmap(2, nullptr, nullptr); }),
            u"\"TJpegBitmapStore.GetMipLevel(0)\" Not Assigned");
}

TEST(JpegStore, CarriesTheEmbeddedProfile) {
  auto icc = jpegtest::ReadBytes("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  auto file = Baseline();
  // The identifier with its zero byte, chunk 1 of 1.
  const std::string head("\xFF\xE2\0\0ICC_PROFILE\0\x01\x01", 18);
  std::vector<uint8_t> segment(head.begin(), head.end());
  segment.insert(segment.end(), icc.begin(), icc.end());
  // The length field counts itself but not the two marker bytes, and is stored high byte first. It
  // has 16 bits, so the profile must fit into one segment.
  const size_t length = segment.size() - 2;
  segment[2] = uint8_t(length >> 8);
  segment[3] = uint8_t(length);
  // Offset 2 puts the segment directly behind the start-of-image marker.
  file.insert(file.begin() + 2, segment.begin(), segment.end());
  auto stream = StreamOf(file);
  auto store = Own(LoadJpegBitmapStore(stream.Get(), u"adobe.jpg", false, nullptr));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->ColorProfile);
  EXPECT_EQ(store->ColorProfile->ProfileBytes, icc);
  EXPECT_EQ(stream->GetPosition(), int64_t(file.size()));
}

}  // namespace
}  // namespace cv
