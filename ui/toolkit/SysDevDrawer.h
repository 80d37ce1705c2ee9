// The drawer of system bitmaps: a 24-bit back buffer that fills, blends and
// pictures are drawn into (scaled copies cached in the transform, general
// transforms through the affine drawer), made by the platform's drawer.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"
#include "ui/toolkit/cvDevDrawer.h"

namespace cv {

// The scaled copy of a picture that a transform keeps for the drawer.
class TSysImageTag : public TRefObject {
 public:
  TImage* Image;
  int32_t Width, Height;
  TPixelFormat* Format;
  // Owned.
  TSysBitmap* Bitmap;

 protected:
  void Dispose() override;
};

class TSysDevDrawer : public TDevDrawer {
 public:
  // "R8G8B8" or "B8G8R8"; owned.
  TSysBitmap* BackBuffer;

  void SetBounds(HWND target, const TRect& rect) override;
  void FillRect(const TRect& rect, uint32_t color) override;
  void DrawImage(TImage* image, const TRect& clip, TDrawTransform& transform) override;
  virtual TSysBitmap* CreateBackBuffer(int32_t width, int32_t height) = 0;

 protected:
  void Dispose() override;

 private:
  void DrawGeneral(TImage* image, const TRect& limit, TDrawTransform& transform);
};

}  // namespace cv
