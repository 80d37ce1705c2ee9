// Helpers of the drawer tests: pictures of one colour or a checker made in
// memory, pixels read back as RGB, and the drawn form of the window tests
// with the scene that the golden picture shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/cvImage.h"
#include "ui/toolkit/cvDrawForm.h"

namespace drawertest {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// A 24-bit (or with alpha 32-bit) picture filled with argb.
inline cv::TImage* SolidImage(int32_t w, int32_t h, uint32_t argb, bool alpha = false) {
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(w, h, alpha ? cv::A8R8G8B8 : cv::R8G8B8);
  bitmap->FillRect({0, 0, w, h}, argb);
  return cv::WrapBitmapAsImage(bitmap, true, u"solid");
}

// A side × side checker of cells side / 2: a on the diagonal, b off it.
inline cv::TImage* CheckerImage(int32_t side, uint32_t a, uint32_t b) {
  cv::TSysBitmap* bitmap = cv::CreateSysBitmap(side, side, cv::R8G8B8);
  int32_t half = side / 2;
  bitmap->FillRect({0, 0, side, side}, a);
  bitmap->FillRect({half, 0, side, half}, b);
  bitmap->FillRect({0, half, half, side}, b);
  return cv::WrapBitmapAsImage(bitmap, true, u"checker");
}

inline Rgb PixelOf(cv::TSysBitmap* bitmap, int32_t x, int32_t y) {
  if (bitmap->PixelFormat == cv::B8G8R8) {
    const cv::TFColor& c = bitmap->Lines24(y)[x];
    return {c.B, c.G, c.R};
  }
  const cv::TFColor& c = bitmap->Lines24(y)[x];
  return {c.R, c.G, c.B};
}

// The scene of the golden picture tests/ui/toolkit/golden/form_kind0.png.
constexpr int32_t kSceneWidth = 200;
constexpr int32_t kSceneHeight = 100;

class TSceneForm : public cv::TDrawForm {
 public:
  explicit TSceneForm(int32_t kind) : cv::TDrawForm(kind) {
    tile_ = CheckerImage(16, 0xFFFF0000u, 0xFF0000FFu);
    picture_ = SolidImage(40, 30, 0xFFC86432u);
  }
  void PaintSurface(cv::TDevDrawSurface* s) override {
    ++paints;
    s->FillRect({0, 0, kSceneWidth, kSceneHeight}, 0xFF000000u);
    s->FillRect({10, 10, 90, 50}, 0xFFF0C000u);
    s->FillRect({100, 10, 190, 50}, 0xFF64C832u);
    s->TileImage({10, 60, 110, 90}, tile_, {10, 60});
    transform_.Tx = 80;
    transform_.Ty = 30;
    transform_.Opacity = 0.5f;
    s->DrawImage(picture_, {0, 0, kSceneWidth, kSceneHeight}, transform_);
  }
  // Shown as a frameless window at (x, y).
  void ShowAt(int32_t x, int32_t y) {
    SetBorderStyle(0);
    SetBounds({x, y, x + kSceneWidth, y + kSceneHeight});
    SetVisible(true);
  }
  int paints = 0;

 protected:
  void Dispose() override {
    cv::Free(tile_);
    cv::Free(picture_);
    transform_.Finalise();
    cv::TDrawForm::Dispose();
  }

 private:
  cv::TImage* tile_;
  cv::TImage* picture_;
  cv::TDrawTransform transform_;
};

// The golden picture as RGB rows; empty when it cannot be read.
inline std::vector<Rgb> LoadGolden(const std::u16string& path, int32_t& w, int32_t& h) {
  std::vector<Rgb> pixels;
  cv::TImage* image = cv::LoadImageFromFile(path);
  if (!image) return pixels;
  auto* bitmap =
      dynamic_cast<cv::TSysBitmap*>(image->Store->GetBitmap(0, cv::R8G8B8, &cv::TSysBitmap::ClassInfo));
  if (bitmap) {
    w = bitmap->Width;
    h = bitmap->Height;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) pixels.push_back(PixelOf(bitmap, x, y));
  }
  image->Free();
  return pixels;
}

inline std::u16string GoldenPath() {
  std::string path = std::string(CV_SOURCE_DIR) + "/tests/ui/toolkit/golden/form_kind0.png";
  return std::u16string(path.begin(), path.end());
}

}  // namespace drawertest
