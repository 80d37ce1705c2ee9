// The abstract drawing surface every drawn control paints through (fill,
// tile, text, pictures at a point or under a 2-D transform) with the origin
// and clip of the frame being painted; the 2-D transform record that places
// pictures; and the font metrics of the installed text service.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvFloatGeometry.h"
#include "imaging/cvImage.h"
#include "text/cvTextElement.h"

namespace cv {

// Transform kinds.
constexpr uint8_t tk_Translation = 0;
constexpr uint8_t tk_Scale = 1;
constexpr uint8_t tk_General = 2;

// A point (x, y) of a picture maps to (Tx + x·M11 + y·M21, Ty + x·M12 + y·M22).
// The record owns its cache, so it is not copied.
struct TDrawTransform {
  float Tx, Ty;
  float M11, M12, M21, M22;
  uint8_t Kind;
  // Kept by the drawer that draws through the transform.
  TRefObject* Cache;
  float Opacity;
  // Handed to the 3D drawer with the opacity.
  uint8_t Flag;

  TDrawTransform() { Initialise(); }
  ~TDrawTransform() { Finalise(); }
  TDrawTransform(const TDrawTransform&) = delete;
  TDrawTransform& operator=(const TDrawTransform&) = delete;

  void Initialise();
  void Finalise();
  void Translate(float dx, float dy);
  void SetMatrix(float m11, float m12, float m21, float m22);
  void ResetMatrix();
  // The pixels a w × h picture covers: left and top floored, right and
  // bottom ceiled.
  TRect GetBounds(int32_t w, int32_t h) const;
};

class TDrawSurface : public TRefObject {
 public:
  // Whether anything of rect (relative to the origin) is left to paint.
  virtual bool SetClip(const TRect&) { return true; }
  // colour is 32-bit ARGB.
  virtual void FillRect(const TRect& rect, uint32_t color) = 0;
  // Repeats the picture over rect on a grid aligned to start.
  virtual void TileImage(const TRect& rect, TImage* image, TPoint start);
  virtual void DrawText(TTextElement* element, TPoint point, const TRect& clip) = 0;
  virtual void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) = 0;
  virtual void DrawImage(TImage* image, const TRect& clip, TDrawTransform& transform) = 0;
};

class TDrawSurfaceEx : public TDrawSurface {
 public:
  // Window coordinates of the frame being painted; the operations' own
  // rectangles are relative to it.
  TPoint Origin;
  // In window coordinates.
  TRect Clip;
};

// All zero when no text service is installed.
void GetTextFontMetrics(const TFontParams& font, TTextFontMetrics& metrics);

}  // namespace cv
