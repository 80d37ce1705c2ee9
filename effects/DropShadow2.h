// The drop shadow's raster: the alpha of a canvas is blurred by resampling
// it down and up with the cubic B-spline and reshaped by a contour curve on
// the way back up.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/cvMethod.h"
#include "effects/CurvesUnit.h"
#include "imaging/SysBitmap.h"

namespace cv::effects {

// Asked between rows of long work; setting abort asks it to stop.
using TAbortProgress = TMethod<void(TRefObject* sender, bool& abort)>;

class TDropShadow : public TRefObject {
 public:
  static constexpr double kDefaultBlur = 2.0;
  // The border around the source, in radii.
  static constexpr double kBorderRadii = 2.5;
  // A larger blur only spreads the shadow into nothing; the cap keeps the
  // canvas of a blur size from the project within bounds.
  static constexpr double kMaxRadius = 128.0;
  // The last index of the contour's value table on the way up.
  static constexpr int32_t kValueTableLast = 4095;

  // A linear curve and SetBlur(kDefaultBlur).
  explicit TDropShadow(TAbortProgress progress);

  // The downsampled mask of the last rendering; owned.
  TSysBitmap* SmallMask;
  double Radius;
  // Owned.
  TCurvesData* Curves;
  // The blurred, contour-mapped 8-bit mask of the canvas size; owned.
  TSysBitmap* Result;
  TAbortProgress Progress;

  // The radius becomes x + 1.
  void SetBlur(double x);
  // The border of a radius: ceiling(2.5 r) after the radius is brought into
  // 1..kMaxRadius (anything not above 0 counts as 1).
  static double EffectiveRadius(double radius);
  static int32_t BorderOf(double radius);
  // source is an 8-bit mask or a 32-bit picture (its alpha); anything else
  // is an assertion failure.
  void Render(TSysBitmap* source);
  // The 4096 entries of the curve's table, interpolated; the last one is
  // the curve's last entry.
  void BuildValueTable(uint8_t* table) const;

 protected:
  void Dispose() override;

 private:
  bool AskToStop();
};

}  // namespace cv::effects
