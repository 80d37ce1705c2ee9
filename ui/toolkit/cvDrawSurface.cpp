/*
 * Places pictures on the pixel grid, by a translation with a 2 × 2 matrix or by tiling. SetMatrix
 * sorts the matrix into a kind and GetBounds picks its arithmetic by that kind alone, so the
 * matrix fields should change through SetMatrix or ResetMatrix, not directly. Tiling finds its
 * first grid line in 64 bits and leaves the drawing to the surface's own DrawImageAt. Font metrics
 * come from the installed text service.
 */
#include "ui/toolkit/cvDrawSurface.h"

#include <algorithm>
#include <cmath>

#include "text/cvTextServices.h"

namespace cv {

namespace {

constexpr float kIdentityTolerance = 1e-6f;

// The grid line at or before value: start + k·step for the greatest such k.
int64_t GridStart(int64_t value, int64_t start, int64_t step) {
  int64_t d = value - start;
  int64_t k = d >= 0 ? d / step : -((-d + step - 1) / step);
  return start + k * step;
}

int32_t FloorToInt(double v) { return static_cast<int32_t>(std::floor(v)); }
int32_t CeilToInt(double v) { return static_cast<int32_t>(std::ceil(v)); }

}  // namespace

// Overwrites Cache without releasing it, so a record in use needs Finalise first.
void TDrawTransform::Initialise() {
  Tx = Ty = 0;
  M11 = M22 = 1;
  M12 = M21 = 0;
  Kind = tk_Translation;
  Cache = nullptr;
  Opacity = 1.0f;
  Flag = 0;
}

void TDrawTransform::Finalise() {
  cv::Free(Cache);
  Cache = nullptr;
}

void TDrawTransform::Translate(float dx, float dy) {
  Tx += dx;
  Ty += dy;
}

void TDrawTransform::SetMatrix(float m11, float m12, float m21, float m22) {
  M11 = m11;
  M12 = m12;
  M21 = m21;
  M22 = m22;
  bool noShear = std::fabs(M12) < kIdentityTolerance && std::fabs(M21) < kIdentityTolerance;
  if (noShear && std::fabs(M11 - 1) < kIdentityTolerance && std::fabs(M22 - 1) < kIdentityTolerance)
    Kind = tk_Translation;
  else if (noShear)
    Kind = tk_Scale;
  else
    Kind = tk_General;
}

void TDrawTransform::ResetMatrix() {
  M11 = M22 = 1;
  M12 = M21 = 0;
  Kind = tk_Translation;
}

TRect TDrawTransform::GetBounds(int32_t w, int32_t h) const {
  double x0, x1, y0, y1;
  switch (Kind) {
    case tk_Translation:
      x0 = Tx, x1 = static_cast<double>(Tx) + w;
      y0 = Ty, y1 = static_cast<double>(Ty) + h;
      break;
    case tk_Scale:
      x0 = Tx, x1 = Tx + static_cast<double>(w) * M11;
      y0 = Ty, y1 = Ty + static_cast<double>(h) * M22;
      break;
    default: {
      double xs[4] = {Tx, Tx + static_cast<double>(w) * M11, Tx + static_cast<double>(h) * M21,
                      Tx + static_cast<double>(w) * M11 + static_cast<double>(h) * M21};
      double ys[4] = {Ty, Ty + static_cast<double>(w) * M12, Ty + static_cast<double>(h) * M22,
                      Ty + static_cast<double>(w) * M12 + static_cast<double>(h) * M22};
      x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
      y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
      break;
    }
  }
  // A negative scale mirrors the picture: Tx 20, w 10 and M11 -1 give 20 and 10, swapped here to
  // 10..20.
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  return {FloorToInt(x0), FloorToInt(y0), CeilToInt(x1), CeilToInt(y1)};
}

void TDrawSurface::TileImage(const TRect& rect, TImage* image, TPoint start) {
  if (!image) return;
  int64_t w = image->Params.Size.cx, h = image->Params.Size.cy;
  // A picture without area would never move the grid on.
  if (w <= 0 || h <= 0) return;
  int64_t firstX = GridStart(rect.Left, start.X, w);
  // Tiles may start before rect and run past its end; rect goes along as the clip to trim them.
  for (int64_t y = GridStart(rect.Top, start.Y, h); y < rect.Bottom; y += h)
    for (int64_t x = firstX; x < rect.Right; x += w)
      DrawImageAt(image, rect, static_cast<int32_t>(x), static_cast<int32_t>(y));
}

void GetTextFontMetrics(const TFontParams& font, TTextFontMetrics& metrics) {
  metrics = {};
  TFontUtils* service = GetFontUtils();
  if (!service) return;
  TFontMetrics m{};
  service->GetFontMetrics(m, font);
  metrics = {m.Ascent, m.Descent, m.Height};
}

}  // namespace cv
