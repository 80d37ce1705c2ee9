// Preset masks: grey pictures, white inside and black outside with a soft
// ramp between, shaped as a rounded rectangle or an ellipse filling the
// picture, named "PresetedMask:" width ":" height ":" kind ":" softness ":"
// corner radius.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "core/cvMethod.h"
#include "imaging/cvImage.h"

namespace cv::effects {

inline constexpr char16_t kPresetMaskPrefix[] = u"PresetedMask:";
inline constexpr int32_t kPresetMaskFieldStart = 14;
inline constexpr int32_t kDefaultMaskSide = 512;
inline constexpr int32_t kMaskPercentDecimals = 16;
inline constexpr uint8_t kSoftRectangleMask = 0;
inline constexpr uint8_t kEllipseMask = 1;
// Masks are stretched over their objects, so a larger side from the project
// only costs memory; sides are kept to 1..kMaxMaskSide and the corner
// radius to 0..100 percent.
inline constexpr int32_t kMaxMaskSide = 4096;
inline constexpr float kMaxCornerRadius = 100.0f;

struct TPresetMaskParams {
  uint8_t Kind;
  // Percent of the reference length.
  float Softness;
  // Percent of half the smaller side.
  float CornerRadius;
  int32_t Width;
  int32_t Height;
};

void ParseMaskName(const std::u16string& name, TPresetMaskParams& params);
std::u16string MakeMaskName(const TPresetMaskParams& params);

// The grey value of a distance d from an edge at r with a ramp w wide.
uint8_t MaskShade(double d, double r, double w);
double EaseInOutQuad(double t);

using TMaskProgress = TMethod<void(TRefObject* sender, bool& abort)>;

class TMaskGenerator : public TRefObject {
 public:
  TMaskProgress Progress;

  // A new "R8G8B8" picture named MakeMaskName(params), as far as it was
  // filled before progress asked to stop; the caller owns it. Kinds other
  // than 0 and 1 are an assertion failure.
  TImage* Generate(const TPresetMaskParams& params);

 private:
  bool AskToStop();
};

}  // namespace cv::effects
