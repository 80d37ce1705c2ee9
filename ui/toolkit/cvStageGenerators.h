// The pictures of the controls' visual states: a stage generator paints a
// state for any control size from its colours, frame and corner radius at
// the display scale, and keeps one view per size, which draws the picture
// and answers hit tests inside the visible shape. Also the blending fills
// of the generated pictures.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

class TImage;
class TRasterHelper;
class TDrawSurface;
class TStageView;

class TStageGenerator : public TRefObject {
 public:
  static constexpr int32_t kBucketCount = 64;

  explicit TStageGenerator(float scale) : Scale(scale) {}

  // A view of that size with one reference for the caller: the one that
  // exists, else a new one. The generator holds no reference of its own.
  TStageView* GetView(int32_t width, int32_t height);
  virtual TStageView* NewView(int32_t width, int32_t height);
  // The picture of a width × height control, or nil for nothing to draw.
  virtual TImage* Generate(int32_t width, int32_t height) = 0;

  float Scale;

 protected:
  void Dispose() override;

 private:
  friend class TStageView;
  // A view leaving: an assertion when its bucket does not hold it.
  void Unlink(TStageView* view);
  static int32_t BucketOf(int32_t width, int32_t height);

  TStageView* buckets_[kBucketCount];
};

class TBoxGenerator : public TStageGenerator {
 public:
  // Colours are ARGB; frame width and radius in unscaled pixels.
  TBoxGenerator(float scale, uint32_t fillColor, uint32_t frameColor, float frameWidth, float radius);

  TStageView* NewView(int32_t width, int32_t height) override;
  TImage* Generate(int32_t width, int32_t height) override;

  uint32_t FillColor;
  uint32_t FrameColor;
  float FrameWidth;
  float Radius;
};

class TStageView : public TRefObject {
 public:
  TStageView(TStageGenerator* generator, int32_t width, int32_t height);

  // Generated on the first call and kept; nil when the state draws nothing.
  TImage* GetImage();
  bool HitTest(int32_t x, int32_t y);
  // The picture with its top-left corner at (x, y) of the surface, within
  // clip; nothing without a picture.
  void Draw(TDrawSurface* surface, int32_t x, int32_t y, const TRect& clip);

  // Not owned; nil once the generator went first.
  TStageGenerator* Generator;
  TStageView* Next;
  int32_t Width;
  int32_t Height;
  TRect Rect;
  // The whole rectangle counts for hit tests.
  bool Solid;

 protected:
  void Dispose() override;

 private:
  TImage* image_;
  bool generated_;
};

// "A8r8g8b8" when premultiplied, else "R8G8B8".
TDirectBitmap* NewStageBitmap(int32_t width, int32_t height, bool premultiplied);
// Blends the ARGB colour over the rectangle of an "R8G8B8" or premultiplied
// "A8r8g8b8" bitmap; any other format is an assertion.
void BlendRect(TDirectBitmap* bitmap, const TRect& rect, uint32_t color);
// The four bands of a frame bx wide at the sides and by high at top and
// bottom.
void FrameRect(TDirectBitmap* bitmap, const TRect& rect, int32_t bx, int32_t by, uint32_t color);
// One helper for every box generator, made on first use.
TRasterHelper* GetSharedRasterHelper();

}  // namespace cv
