// Button themes for tests: the INI text of a nine-part theme cut from one
// picture per state, the picture's pixels (every pixel a colour of its own
// position, so a composed button shows where each column came from), and
// a composed picture as pixels for golden comparisons.
#pragma once

#include <cstdint>
#include <string>

#include "effects/ButtonGenerator2.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "tests/render3d/Render3DTestUtils.h"

namespace buttontest {

// A 40 x 24 picture: edges 10 wide on both sides, 6 high at top and bottom.
constexpr int32_t kW0 = 40, kH0 = 24;

// The nine parts of one state cut from file, with the part rectangles
// [l, t, r, b) of a 40 x 24 picture.
inline std::string StateSection(const std::string& section, const std::string& file) {
  const char* rects[cv::effects::kBtnPartCount] = {"0,0,10,6",  "10,0,30,6",  "30,0,40,6",
                                                  "30,6,40,18", "30,18,40,24", "10,18,30,24",
                                                  "0,18,10,24", "0,6,10,18",  "10,6,30,18"};
  std::string text = "[" + section + "]\n";
  for (int32_t p = 0; p < cv::effects::kBtnPartCount; ++p) {
    std::u16string key = cv::effects::kBtnPartKeys[p];
    text += std::string(key.begin(), key.end()) + "=" + file + "," + rects[p] + "\n";
  }
  return text;
}

inline std::string ThemeIni(const std::string& textParams = "") {
  return StateSection("NormalState", "n.png") + StateSection("HoverState", "h.png") +
         StateSection("ClickState", "c.png") + "[TextParams]\n" + textParams;
}

// State 0, 1, 2 differ in blue.
inline uint32_t ThemePixel(int32_t state, int32_t x, int32_t y) {
  return 0xFF000000u | uint32_t(x * 6) << 16 | uint32_t(y * 10) << 8 | uint32_t(40 + state * 100);
}

inline cv::TImage* ThemePicture(int32_t state, int32_t w = kW0, int32_t h = kH0) {
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(w, h, cv::A8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(bitmap->ScanLines[size_t(y)])[x] = ThemePixel(state, x, y);
  return cv::WrapBitmapAsImage(bitmap, true, u"theme picture");
}

inline uint32_t PixelOf(cv::TImage* image, int32_t x, int32_t y) {
  cv::TSysBitmap* b = image->GetTextureBitmap(true, false, false);
  return reinterpret_cast<const uint32_t*>(b->ScanLines[size_t(y)])[x];
}

inline r3dtest::Pixels PixelsOf(cv::TImage* image) {
  cv::TSysBitmap* b = image->GetTextureBitmap(true, false, false);
  r3dtest::Pixels p;
  p.width = uint32_t(b->Width);
  p.height = uint32_t(b->Height);
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x) p.data.push_back(reinterpret_cast<const uint32_t*>(b->ScanLines[size_t(y)])[x]);
  return p;
}

// The error pictures are yellow text on opaque blue.
inline bool IsErrorPicture(cv::TImage* image) {
  cv::TSysBitmap* b = image->GetTextureBitmap(true, false, false);
  if (PixelOf(image, 0, 0) != 0xFF0000FFu) return false;
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x)
      if (PixelOf(image, x, y) == 0xFFFFFF00u) return true;
  return false;
}

// Compares exactly with the PNG at path; CV_UPDATE_GOLDEN=1 writes it anew.
inline void CompareWithGoldenFile(const r3dtest::Pixels& picture, const std::string& path) {
  if (std::getenv("CV_UPDATE_GOLDEN")) {
    ASSERT_TRUE(r3dtest::WritePng(path, picture)) << path;
    return;
  }
  r3dtest::Pixels golden;
  ASSERT_TRUE(r3dtest::ReadPng(path, golden)) << path;
  ASSERT_EQ(golden.width, picture.width) << path;
  ASSERT_EQ(golden.height, picture.height) << path;
  int different = 0;
  for (size_t i = 0; i < golden.data.size(); ++i)
    if (golden.data[i] != picture.data[i] && different++ < 5)
      ADD_FAILURE() << path << " pixel " << i % golden.width << "," << i / golden.width << ": " << std::hex
                    << picture.data[i] << " instead of " << golden.data[i];
  EXPECT_EQ(different, 0) << path;
}

// A PNG file's bytes.
inline std::string PngBytes(const r3dtest::Pixels& pixels) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = pixels.width;
  image.height = pixels.height;
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data.data(), 0, nullptr)) return {};
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data.data(), 0, nullptr)) return {};
  bytes.resize(size);
  return bytes;
}

}  // namespace buttontest
