// Border parameters of framed pictures: the aspect cut with its zoom and
// pan, the percentage insets and the solid border around what stays
// visible, and the routine that turns them and a picture size into the
// visible source rectangle and the border width.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/cvFloatGeometry.h"

namespace cv {

struct TBorderParams {
  uint8_t BorderEnabled;
  uint8_t CropEnabled;
  uint8_t AspectEnabled;
  // Carried along when the record is copied; nothing reads it.
  std::u16string Text;
  // Percent of the visible height after the aspect cut, before the insets.
  float BorderWidth;
  uint32_t BorderColor;
  // Percent of the cut width (left, right) and height (top, bottom).
  float CropLeft, CropTop, CropRight, CropBottom;
  // Width / height; kMinBorderAspect or less means the picture's own.
  float Aspect;
  // Percent of the cut that stays visible.
  float Zoom;
  // -100 shows the left (top) edge of the cut, 100 the right (bottom) one.
  float OffsetX, OffsetY;

  static bool Equals(const TBorderParams& a, const TBorderParams& b);
};

inline constexpr float kMinBorderAspect = 0.001f;
inline constexpr float kMinBorderZoom = 0.001f;
inline constexpr float kFullBorderZoom = 100.0f;
inline constexpr float kMaxBorderOffset = 100.0f;
inline constexpr float kMinPixelAspect = 0.001f;
inline constexpr float kDefaultBorderWidth = 1.5f;
inline constexpr uint32_t kDefaultBorderColor = 0xFFFFFFFFu;

extern const TBorderParams DefaultBorderParams;

// Widens a cut narrower than kMinBorderAspect to one pixel, then clips it to
// full; false when nothing of it lies inside.
bool ValidateCropRect(TFloatRect& rect, const TFloatRect& full);

// The visible rectangle in picture pixels of a w x h picture whose pixels
// are k wide, and the border width in the same units; the whole picture
// when the cut leaves nothing.
void ComputeBorderCropRect(const TBorderParams& params, int32_t w, int32_t h, float k, TFloatRect& visible,
                           float& borderWidth);

}  // namespace cv
