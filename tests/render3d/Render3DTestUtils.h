// Helpers of the 3D layer's tests: a captured log, a hidden window with its
// draw device, a screen bound to it, a texture filled from a pixel array,
// read-back of what the screen drew, and golden pictures.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cvLog.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvPixelFormat.h"
#include "render3d/DXDev3D.h"
#include "render3d/DXWindows.h"
#include "render3d/Dev3DApp2.h"
#include "winport/d3d9/d3d9_testing.h"

namespace r3dtest {

// Collects the log's lines while it lives.
class LogCapture {
 public:
  // The log's output function holds a pointer to this object, so the capture must stay where it is
  // for as long as that log can write.
  LogCapture() {
    auto* log = cv::New<cv::TLog>();
    log->SetOutput([this](const std::u16string& line) { lines.push_back(line); });
    cv::SetCurrentLog(log);
  }
  // Leaves no current log rather than the one that was set before, so captures can't be nested.
  ~LogCapture() { cv::SetCurrentLog(nullptr); }
  bool Has(const std::u16string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  // Counts the lines that begin with prefix. A line shorter than the prefix doesn't match, and an
  // empty prefix counts every line.
  size_t Count(const std::u16string& prefix) const {
    size_t n = 0;
    for (const auto& l : lines)
      if (l.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
  std::vector<std::u16string> lines;
};

// Rows lie one after another without padding, top row first. At does no range check: with a width
// of 10, At(3, 2) reads data[23].
struct Pixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> data;
  uint32_t At(uint32_t x, uint32_t y) const { return data[size_t(y) * width + x]; }
};

// BGRA byte order is how a 0xAARRGGBB word lies in little-endian memory, so the pixels go out
// unconverted. The row stride of 0 tells libpng that the rows are packed.
inline bool WritePng(const std::string& path, const Pixels& pixels) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = pixels.width;
  image.height = pixels.height;
  image.format = PNG_FORMAT_BGRA;
  return png_image_write_to_file(&image, path.c_str(), 0, pixels.data.data(), 0, nullptr) != 0;
}

// The read has two steps: the first takes the size from the header, and the second decodes into a
// buffer that must already be large enough. After a failure in the second step, pixels already has
// the new size but no dependable contents.
inline bool ReadPng(const std::string& path, Pixels& pixels) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set after the header is read, since that step fills in the file's own format; this asks libpng
  // to convert to the layout Pixels uses.
  image.format = PNG_FORMAT_BGRA;
  pixels.width = image.width;
  pixels.height = image.height;
  pixels.data.resize(size_t(image.width) * image.height);
  return png_image_finish_read(&image, nullptr, pixels.data.data(), 0, nullptr) != 0;
}

// Compares exactly with tests/render3d/golden/<name>.png; CV_UPDATE_GOLDEN=1
// writes the file anew.
inline void CompareWithGolden(const Pixels& picture, const std::string& name) {
  std::string path = std::string(CV_SOURCE_DIR) + "/tests/render3d/golden/" + name + ".png";
  // Only the presence of the variable counts, so a value of 0 also rewrites the picture.
  if (std::getenv("CV_UPDATE_GOLDEN")) {
    ASSERT_TRUE(WritePng(path, picture)) << path;
    return;
  }
  Pixels golden;
  ASSERT_TRUE(ReadPng(path, golden)) << path;
  // Equal sizes come first because the loop below uses one index for both pixel arrays.
  ASSERT_EQ(golden.width, picture.width);
  ASSERT_EQ(golden.height, picture.height);
  // The increment runs only for a pixel that differs, so this ends as the full count of
  // differences, while only the first five are reported one by one.
  int different = 0;
  for (size_t i = 0; i < golden.data.size(); ++i)
    if (golden.data[i] != picture.data[i] && different++ < 5)
      ADD_FAILURE() << name << " pixel " << i % golden.width << "," << i / golden.width << ": " << std::hex
                    << picture.data[i] << " instead of " << golden.data[i];
  EXPECT_EQ(different, 0) << name;
}

// A draw device over a hidden top-level window of the given size.
class TestWindow {
 public:
  // The window handle has to exist before the device is made on it. Both get the same bounds, with
  // the top left corner at the screen's origin.
  TestWindow(int32_t width, int32_t height) {
    hidden = cv::New<cv::TDumbWindow>();
    hidden->SetBoundsHidden({0, 0, width, height});
    window = hidden->Handle();
    device = cv::New<cv::TDrawDevice>(window);
    device->SetBounds({0, 0, width, height}, {0, 0}, false);
  }
  // The device goes before the window it draws to.
  ~TestWindow() {
    cv::Free(device);
    cv::Free(hidden);
  }
  cv::TDumbWindow* hidden = nullptr;
  HWND window = nullptr;
  cv::TDrawDevice* device = nullptr;
};

// A texture whose picture is a pixel array (0xAARRGGBB, rows top down).
class TPixelTexture : public cv::TCustomTexture {
 public:
  // The array must hold at least width times height pixels, because Fill points its rows straight
  // into it.
  TPixelTexture(cv::T3DScreen* screen, int32_t width, int32_t height, std::vector<uint32_t> pixels)
      : cv::TCustomTexture(screen), pixels(std::move(pixels)) {
    SetSize(width, height);
  }
  std::vector<uint32_t> pixels;
  int fills = 0;
  // Wraps the pixel array in a temporary bitmap, with one pointer per row and width * 4 bytes
  // between rows, and copies it to the target. A target that is not a TSysBitmap stays untouched,
  // but the call still counts in fills.
  void Fill(cv::TBitmap* bitmap) override {
    ++fills;
    cv::TScanLines rows;
    for (int32_t y = 0; y < height; ++y)
      rows.push_back(reinterpret_cast<uint8_t*>(pixels.data() + size_t(y) * size_t(width)));
    auto* source = cv::New<cv::TSysBitmap>(cv::TSize{width, height}, cv::A8R8G8B8, rows, width * 4);
    if (auto* sys = dynamic_cast<cv::TSysBitmap*>(bitmap)) sys->CopyRect({0, 0, width, height}, source, {0, 0}, 0);
    source->Free();
  }
};

// What the screen's renderer holds in its back buffer.
inline Pixels ReadBack(cv::T3DScreen* screen) {
  Pixels p;
  cv::T3DSurface* back = nullptr;
  if (!screen->renderer || !screen->renderer->GetBackBuffer(back)) return p;
  cv::TSize size = back->GetSize();
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(size.cx, size.cy, cv::A8R8G8B8);
  if (back->CopyToBitmap(bitmap)) {
    p.width = uint32_t(size.cx);
    p.height = uint32_t(size.cy);
    for (int32_t y = 0; y < size.cy; ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(bitmap->ScanLines[size_t(y)]);
      p.data.insert(p.data.end(), row, row + size.cx);
    }
  }
  bitmap->Free();
  return p;
}

// The picture the renderer's swap chain showed at its last present.
inline winport::d3d9::PresentedPicture Presented(cv::T3DScreen* screen) {
  winport::d3d9::PresentedPicture picture;
  auto* r = dynamic_cast<cv::T3DRenderer9*>(screen->renderer);
  if (!r || !r->store || !r->store->device) return picture;
  // A swap chain of the renderer's own is only borrowed here and not released. Otherwise the
  // device's first chain is asked for, and GetSwapChain adds a reference that has to be given
  // back.
  IDirect3DSwapChain9* chain = r->swapChain;
  if (chain) {
    winport::d3d9::GetPresentedPicture(chain, &picture);
    return picture;
  }
  if (SUCCEEDED(r->store->device->GetSwapChain(0, &chain))) {
    winport::d3d9::GetPresentedPicture(chain, &picture);
    chain->Release();
  }
  return picture;
}

// The pointer is borrowed: no reference is added, so the caller must not release it. It is null
// when the screen has no Direct3D 9 renderer or that renderer has no store.
inline IDirect3DDevice9Ex* DeviceOf(cv::T3DScreen* screen) {
  auto* r = dynamic_cast<cv::T3DRenderer9*>(screen->renderer);
  return r && r->store ? r->store->device : nullptr;
}

}  // namespace r3dtest
