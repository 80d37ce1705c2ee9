// Animated pictures whose frames lie in one picture as a grid of equal
// cells: the description with its per-frame delays from the project's comma
// list, its comparison, and the rectangle of a cell.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cvByteString.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

struct TImageAnimationParams {
  bool Enabled = false;
  int32_t Columns = 1;
  int32_t Rows = 1;
  int32_t FrameCount = 1;
  std::vector<int32_t> Delays;
  int32_t RepeatCount = 0;
  double Offset = 0;
};

// A frame's delay when the list gives none.
constexpr int32_t kDefaultAnimationDelay = 100;

// Delays gets FrameCount entries: the list's items in order, the last one
// repeated for frames past the list; all kDefaultAnimationDelay for an
// empty list.
void ParseAnimationDelays(const TByteString& text, TImageAnimationParams& params);
bool SameImageAnimationParams(const TImageAnimationParams& a, const TImageAnimationParams& b);
TFloatRect AnimationCellRect(int32_t width, int32_t height, int32_t columns, int32_t rows, int32_t column, int32_t row);

}  // namespace cv
