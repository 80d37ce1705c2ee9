// The picdump tool against the reference decoders: a JPEG level against
// djpeg and a PNG picture against libpng; 16-bit pictures, damaged data and
// levels past the smallest one.
#include <gtest/gtest.h>

#include "JpegTestFiles.h"
#include "PictureFixtures.h"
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

// A 2 x 2 BMP of 16-bit pixels, bottom row first: 5-6-5 through bit
// fields, or 5-5-5 without them.
std::string Bmp16(bool bitFields, const uint16_t (&pixels)[4]) {
  const uint32_t offset = 14 + 40 + (bitFields ? 12 : 0);
  TByteWriter w;
  w.Raw("BM").U32(offset + 8).U32(0).U32(offset);
  w.U32(40).U32(2).U32(2).U16(1).U16(16).U32(bitFields ? 3 : 0).U32(8).U32(2835).U32(2835).U32(0).U32(0);
  if (bitFields) w.U32(0xF800).U32(0x07E0).U32(0x001F);
  for (uint16_t p : pixels) w.U16(p);
  return w.Bytes;
}

// Channels at nought or full, which every expansion of 5 and 6 bits agrees on.
TEST(Picdump, SixteenBitPicturesAreWrittenAsStraightRgba) {
  struct Case {
    const char* name;
    bool bitFields;
    uint16_t pixels[4];
  } cases[] = {
      {"565.bmp", true, {0x001F, 0xFFFF, 0xF800, 0x07E0}},
      {"555.bmp", false, {0x001F, 0x7FFF, 0x7C00, 0x03E0}},
  };
  // Top row red, green; bottom row blue, white.
  const std::vector<uint8_t> expected = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  for (const auto& c : cases) {
    std::string bmp = jpegtest::FixtureFolder() + "/" + c.name;
    WriteFileBytes(bmp, Bmp16(c.bitFields, c.pixels));
    std::string pam = bmp + ".pam";
    ASSERT_EQ(std::system((Picdump() + " '" + bmp + "' '" + pam + "'").c_str()), 0) << c.name;
    int32_t w = 0, h = 0;
    EXPECT_EQ(PamSamples(pam, w, h), expected) << c.name;
  }
}

TEST(Picdump, DamagedDataAndFarLevels) {
  // A scan that names more components than the frame has: libjpeg's error
  // exit, so the picture has no level to write.
  std::vector<uint8_t> broken = jpegtest::ReadBytes(jpegtest::MakeFile("progressive.jpg", "cjpeg -progressive -outfile {out} {in}"));
  size_t sos = 0;
  for (size_t i = 2, seen = 0; i + 1 < broken.size() && !sos; ++i)
    if (broken[i] == 0xFF && broken[i + 1] == 0xDA && ++seen == 2) sos = i;
  ASSERT_GT(sos, 0u);
  broken[sos + 4] = 9;
  std::string jpeg = jpegtest::FixtureFolder() + "/broken.jpg";
  jpegtest::WriteBytes(jpeg, broken);
  std::string pam = jpeg + ".pam";
  EXPECT_NE(std::system((Picdump() + " '" + jpeg + "' '" + pam + "' 2>/dev/null").c_str()), 0);

  // Past the smallest level every level is the 1 x 1 picture (halved
  // through R8G8B8, whose 5-6-5 converter shifts without filling).
  std::string bmp = jpegtest::FixtureFolder() + "/far.bmp";
  WriteFileBytes(bmp, Bmp16(true, {0x001F, 0x001F, 0x001F, 0x001F}));
  for (const char* level : {"100000", "2147483647"}) {
    ASSERT_EQ(std::system((Picdump() + " '" + bmp + "' '" + pam + "' " + level).c_str()), 0) << level;
    int32_t w = 0, h = 0;
    EXPECT_EQ(PamSamples(pam, w, h), (std::vector<uint8_t>{0, 0, 248, 255})) << level;
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
  }
  EXPECT_NE(std::system((Picdump() + " '" + bmp + "' '" + pam + "' 2147483648 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace cv
