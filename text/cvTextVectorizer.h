// The font-dependent side of vector text: the vertical metrics of a vector
// font, in pixels of the font at its size.
#pragma once

#include <cstdint>

namespace cv {

// Positions above the baseline are positive.
struct TVectorFontMetrics {
  int32_t Ascent;
  int32_t Descent;
  float UnderlinePosition;
  float UnderlineSize;
  float StrikeoutPosition;
  float StrikeoutSize;
};

}  // namespace cv
