// A show with a video clip, packed with the clip by orvpack and played by
// the showframes tool at exact play times: the frame shown is the one the
// clip-time mapping gives, across the two slides the clip spans, through the
// cross-fade out of it, and a missing clip shows its placeholder.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "show/cvOrvFileAccessor2.h"
#include "tests/engine/ShowTestUtils.h"
#include "tests/slides/VideoClipFixture.h"

namespace cv::enginetest {
namespace {

using testing::kClipH;
using testing::kClipW;

constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlack = 0xFF000000u;
// The clip is drawn at its own size in the middle of the slide.
constexpr int32_t kLeft = (kW - kClipW) / 2, kTop = (kH - kClipH) / 2;

std::string VideoObject(const std::string& guid, const std::string& keys) {
  return "object v" + guid + ":Video\nGUID={" + guid + "}\nFitMode=None\n" + keys + "end\n";
}

// The clip starts 400 ms into the first slide at 200 ms of the file and
// plays 1600 ms of it at half speed, so it runs on into the second slide
// and rests on its last frame there.
const std::string kTrack =
    "[Tracks]\nobject c1:VideoClip\nClipGUID={C1}\nFileName=clip.mp4\nDuration=1600\nStartVideoTime=200\n"
    "StartORVTime=400\nFPSMultiplier=0.5\nStartSlideIdx=0\nend\n";

bool ReadPng(const std::string& path, showframes::TFramePixels& p) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;
  p.Width = int32_t(image.width);
  p.Height = int32_t(image.height);
  p.Data.assign(size_t(image.width) * image.height, 0);
  return png_image_finish_read(&image, nullptr, p.Data.data(), 0, nullptr) != 0;
}

// The largest channel difference between the picture at (x, y) and what it
// should be.
int Difference(uint32_t got, uint32_t want) {
  int worst = 0;
  for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)));
  return worst;
}

uint32_t ClipPixel(const std::string& frames, int32_t n, int32_t x, int32_t y) {
  const uint8_t* p = testing::ClipFrame(frames, n) + (size_t(y) * kClipW + x) * 3;
  return 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

TEST_F(ShowTest, TheShowframesToolShowsTheFramesTheClipTimeMappingGives) {
  const std::string frames = testing::MakeFrameNumberClip((dir_ / "clip.mp4").string(), (dir_ / "frames.rgb").string());
  ASSERT_FALSE(frames.empty()) << "the ffmpeg program made the clip";
  const std::string clip = VideoObject("V1", "ClipGUID={C1}\n");
  const std::string project =
      ShowProject({{kRed, 0, "", clip},
                   {kBlue, 0, "", VideoObject("V2", "ClipGUID={C1}\n")},
                   {kGreen, 1000},
                   {kBlack, 0, "", VideoObject("M", "FileName=missing.mp4\nDuration=2000\n")}}) +
      kTrack;
  const std::string show = Pack(project, {{"clip.mp4", (dir_ / "clip.mp4").string()}});
  const std::string out = (dir_ / "frames").string();
  std::filesystem::create_directories(out);

  // Frame n covers the clip's n x 40 ms give or take 20; the times are
  // taken where the mapping lands on a frame's middle.
  struct Case {
    int32_t t;
    int32_t frame;
  };
  const Case cases[] = {
      {0, 5},      // before its start the clip shows its start in the file
      {360, 5},    //
      {480, 6},    // 200 + 80 / 2 ms
      {1200, 15},  // 200 + 800 / 2
      {1840, 23},  // 200 + 1440 / 2
      {2080, 26},  // the second slide goes on with the clip: 200 + 1680 / 2
      {2400, 30},
      {3200, 40},
      {3680, 45},  // the end of the 1600 ms of the file
      {3920, 45},  // and it stays there
  };
  std::string command = "'" + std::string(CV_BINARY_DIR) + "/tools/showframes' -size " + std::to_string(kW) + "x" +
                        std::to_string(kH) + " '" + show + "' '" + out + "'";
  for (const Case& c : cases) command += " " + std::to_string(c.t);
  // The cross-fade halfway from the clip at its end to the green slide,
  // then the green slide, then the missing clip's placeholder.
  command += " 4500 5500 7000";
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;

  auto frameAt = [&](int32_t t) {
    showframes::TFramePixels p;
    EXPECT_TRUE(ReadPng(out + "/" + std::to_string(t) + ".png", p)) << t;
    EXPECT_EQ(p.Width, kW);
    EXPECT_EQ(p.Height, kH);
    if (p.Width != kW || p.Height != kH) p = {kW, kH, std::vector<uint32_t>(size_t(kW) * kH, 0)};
    return p;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const showframes::TFramePixels p = frameAt(c.t);
    EXPECT_EQ(testing::NearestClipFrame(frames, [&](int32_t x, int32_t y) { return p.At(x, y); }, kLeft, kTop),
              c.frame);
    int worst = 0;
    for (int32_t y = 0; y < kClipH; ++y)
      for (int32_t x = 0; x < kClipW; ++x)
        worst = std::max(worst, Difference(p.At(kLeft + x, kTop + y), ClipPixel(frames, c.frame, x, y)));
    EXPECT_LE(worst, 4) << "every pixel is ffmpeg's";
    EXPECT_EQ(p.At(2, 2), c.t < 2000 ? kRed : kBlue) << "the slide around the clip";
  }

  const showframes::TFramePixels fade = frameAt(4500);
  EXPECT_EQ(fade.At(2, 2), CrossFade(kBlue, kGreen, 500, 1000));
  int worst = 0;
  for (int32_t y = 0; y < kClipH; ++y)
    for (int32_t x = 0; x < kClipW; ++x)
      worst = std::max(worst, Difference(fade.At(kLeft + x, kTop + y),
                                         CrossFade(ClipPixel(frames, 45, x, y), kGreen, 500, 1000)));
  EXPECT_LE(worst, 3) << "the clip's last frame fades out";
  const showframes::TFramePixels green = frameAt(5500);
  EXPECT_EQ(green.At(kW / 2, kH / 2), kGreen);
  EXPECT_EQ(green.At(2, 2), kGreen);

  const showframes::TFramePixels missing = frameAt(7000);
  size_t grey = 0;
  for (uint32_t c : missing.Data) grey += c == kMissingPictureBackground;
  EXPECT_GT(grey, size_t(kW * kH / 8)) << "the placeholder of the missing clip";
}

}  // namespace
}  // namespace cv::enginetest
