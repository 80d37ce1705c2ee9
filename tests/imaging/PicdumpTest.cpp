// The picdump tool against the reference decoders: a JPEG level against
// djpeg and a PNG picture against libpng.
#include <gtest/gtest.h>

#include "JpegTestFiles.h"
#include "PngTestFiles.h"

namespace cv {
namespace {

std::string Picdump() { return std::string(CV_BINARY_DIR) + "/tools/picdump"; }

// The RGBA samples after a PAM header of picdump's form.
std::vector<uint8_t> PamSamples(const std::string& path, int32_t& width, int32_t& height) {
  auto bytes = jpegtest::ReadBytes(path);
  std::string head(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min<size_t>(bytes.size(), 200)));
  size_t end = head.find("ENDHDR\n");
  EXPECT_NE(end, std::string::npos);
  std::sscanf(head.c_str(), "P7\nWIDTH %d\nHEIGHT %d", &width, &height);
  return {bytes.begin() + std::ptrdiff_t(end + 7), bytes.end()};
}

TEST(Picdump, JpegLevelEqualsDjpeg) {
  std::string jpeg = jpegtest::MakeFile("422.jpg", "cjpeg -sample 2x1 -outfile {out} {in}");
  std::string pam = jpegtest::FixtureFolder() + "/422.level2.pam";
  jpegtest::Run(Picdump() + " '" + jpeg + "' '" + pam + "' 2");
  int32_t w = 0, h = 0;
  auto samples = PamSamples(pam, w, h);
  auto ref = jpegtest::Djpeg(jpeg, 2, false);
  ASSERT_EQ(w, ref.Width);
  ASSERT_EQ(h, ref.Height);
  ASSERT_EQ(samples.size(), size_t(w) * size_t(h) * 4);
  for (size_t i = 0, j = 0; i < samples.size(); i += 4, j += 3) {
    ASSERT_EQ(samples[i], ref.Pixels[j]) << i / 4;
    ASSERT_EQ(samples[i + 1], ref.Pixels[j + 1]) << i / 4;
    ASSERT_EQ(samples[i + 2], ref.Pixels[j + 2]) << i / 4;
    ASSERT_EQ(samples[i + 3], 255);
  }
}

TEST(Picdump, PngEqualsLibpngAndHalvesLevels) {
  pngtest::TPngSpec spec;
  spec.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
  spec.Interlaced = true;
  auto file = pngtest::WritePng(spec);
  std::string png = jpegtest::FixtureFolder() + "/rgba.png";
  jpegtest::WriteBytes(png, file);
  std::string pam = png + ".pam";
  jpegtest::Run(Picdump() + " '" + png + "' '" + pam + "'");
  int32_t w = 0, h = 0;
  auto samples = PamSamples(pam, w, h);
  EXPECT_EQ(samples, pngtest::DecodeWithLibpng(file).Rgba);
  jpegtest::Run(Picdump() + " '" + png + "' '" + pam + "' 1");
  PamSamples(pam, w, h);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 5);
  EXPECT_NE(std::system((Picdump() + " '" + png + ".missing' '" + pam + "' 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace cv
