/*
 * Works out which part of a picture a frame shows and how wide its border is.
 * ComputeBorderCropRect cuts to the aspect, zooms, pans, measures the border and then applies the
 * insets, each step using the result of the one before. It works in units of the pixel height, so
 * that shapes are true for pixels that are not square, and returns to picture pixels at the end.
 * ValidateCropRect then repairs or rejects the result.
 */
#include "effects/BorderParams.h"

#include "imaging/cvColorUtils.h"

namespace cv {

const TBorderParams DefaultBorderParams = {
    0, 0, 0, u"", kDefaultBorderWidth, kDefaultBorderColor, 0, 0, 0, 0, 0, kFullBorderZoom, 0, 0};

bool TBorderParams::Equals(const TBorderParams& a, const TBorderParams& b) {
  // Text takes no part, so records that differ only there are equal.
  return a.BorderWidth == b.BorderWidth && SameColor32(a.BorderColor, b.BorderColor, false) &&
         a.CropLeft == b.CropLeft && a.CropTop == b.CropTop && a.CropRight == b.CropRight &&
         a.CropBottom == b.CropBottom && a.BorderEnabled == b.BorderEnabled && a.CropEnabled == b.CropEnabled &&
         a.AspectEnabled == b.AspectEnabled && a.Aspect == b.Aspect && a.Zoom == b.Zoom && a.OffsetX == b.OffsetX &&
         a.OffsetY == b.OffsetY;
}

namespace {

constexpr float kDegenerateSide = 0.001f;
// Room that must be left beyond the cut's far edge before it grows that way.
constexpr float kRoomToGrow = 1.01f;

void WidenSide(float& lo, float& hi, float fullHi) {
  float side = hi - lo;
  if (side < 0) side = -side;
  if (!(side < kDegenerateSide)) return;
  // With fullHi 100, an empty side at 10 becomes 10 to 11, while one at 100 becomes 99 to 100 and
  // stays inside.
  if (fullHi - hi >= kRoomToGrow)
    hi = lo + 1;
  else
    lo = hi - 1;
}

}  // namespace

bool ValidateCropRect(TFloatRect& rect, const TFloatRect& full) {
  WidenSide(rect.Left, rect.Right, full.Right);
  WidenSide(rect.Top, rect.Bottom, full.Bottom);
  // Written as negated comparisons so that a NaN side fails.
  if (!(rect.Right > rect.Left) || !(rect.Bottom > rect.Top)) return false;
  TFloatRect clipped;
  if (!IntersectRectF(clipped, rect, full)) return false;
  rect = clipped;
  return true;
}

void ComputeBorderCropRect(const TBorderParams& params, int32_t w, int32_t h, float k, TFloatRect& visible,
                           float& borderWidth) {
  if (!(k > kMinPixelAspect)) k = 1.0f;
  const float W = static_cast<float>(w) * k;
  const float H = static_cast<float>(h);
  TFloatRect cut = {0, 0, W, H};
  float bw = W, bh = H;
  if (params.AspectEnabled) {
    const float a = W / H;
    const float t = params.Aspect <= kMinBorderAspect ? a : params.Aspect;
    if (t <= a)
      cut = {(W - H * t) / 2, 0, (W + H * t) / 2, H};
    else
      cut = {0, (H - W / t) / 2, W, (H + W / t) / 2};
    float z = params.Zoom;
    // A zoom out of range is replaced by 100, not clamped to the nearest limit.
    if (z < kMinBorderZoom || z > kFullBorderZoom) z = kFullBorderZoom;
    const float zw = (cut.Right - cut.Left) * z / 100;
    const float zh = (cut.Bottom - cut.Top) * z / 100;
    cut = {(cut.Left + cut.Right - zw) / 2, (cut.Top + cut.Bottom - zh) / 2, (cut.Left + cut.Right + zw) / 2,
           (cut.Top + cut.Bottom + zh) / 2};
    const float ox = ClampSingle(params.OffsetX, -kMaxBorderOffset, kMaxBorderOffset);
    const float oy = ClampSingle(params.OffsetY, -kMaxBorderOffset, kMaxBorderOffset);
    // Half the free room is the farthest the cut can move from the centre: with W 200 and zw 50,
    // an offset of 100 moves it by 75, flush with the right edge.
    const float dx = (W - zw) * 0.5f * ox / 100;
    const float dy = (H - zh) * 0.5f * oy / 100;
    cut = {cut.Left + dx, cut.Top + dy, cut.Right + dx, cut.Bottom + dy};
    bw = zw;
    bh = zh;
  }
  borderWidth = params.BorderEnabled ? (cut.Bottom - cut.Top) * params.BorderWidth / 100 : 0.0f;
  if (params.CropEnabled) {
    // The insets use the sizes saved before any inset, so left and right are percentages of the
    // same width.
    cut.Left += params.CropLeft / 100 * bw;
    cut.Top += params.CropTop / 100 * bh;
    cut.Right -= params.CropRight / 100 * bw;
    cut.Bottom -= params.CropBottom / 100 * bh;
  }
  visible = {cut.Left / k, cut.Top, cut.Right / k, cut.Bottom};
  const TFloatRect full = {0, 0, static_cast<float>(w), static_cast<float>(h)};
  if (!ValidateCropRect(visible, full)) visible = full;
}

}  // namespace cv
