// The ten built-in contours that shadows select by index, kept in the
// stored form of a curve and loaded through the curve's own reader.
#pragma once

#include <cstdint>

#include "effects/CurvesUnit.h"

namespace cv::effects {

constexpr int32_t kContourPresetCount = 10;

// Index becomes index. A preset index 0..9 reads the preset's name and
// points; any other index sets Index to -1 and empties Name, and the table
// stays as it was.
void LoadContourPreset(TCurvesData& curve, int32_t index);

}  // namespace cv::effects
