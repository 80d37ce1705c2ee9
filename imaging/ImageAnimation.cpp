/*
 * Fills in the delays of a picture animation's frames, compares two descriptions, and works out
 * where one frame's cell lies in the grid picture.
 */
#include "imaging/ImageAnimation.h"

#include <algorithm>

#include "core/cvByteStringLists.h"

namespace cv {

namespace {

constexpr uint8_t kDelaySeparator = ',';
constexpr int32_t kUnreadableDelay = 0;

}  // namespace

void ParseAnimationDelays(const TByteString& text, TImageAnimationParams& params) {
  TCommaList list;
  list.Split(text, kDelaySeparator);
  // A negative count would turn into a huge size in the cast below.
  int32_t frames = std::max(params.FrameCount, 0);
  params.Delays.assign(static_cast<size_t>(frames), kDefaultAnimationDelay);
  int32_t items = list.Count();
  if (items < 1) return;
  int32_t last = kDefaultAnimationDelay;
  for (int32_t i = 0; i < frames; ++i) {
    // With FrameCount 4, the text "50,80" gives 50, 80, 80, 80; items past FrameCount are ignored.
    if (i < items) last = list.GetInt(i, kUnreadableDelay);
    params.Delays[static_cast<size_t>(i)] = last;
  }
}

bool SameImageAnimationParams(const TImageAnimationParams& a, const TImageAnimationParams& b) {
  return a.Enabled == b.Enabled && a.Columns == b.Columns && a.Rows == b.Rows && a.FrameCount == b.FrameCount &&
         a.RepeatCount == b.RepeatCount && a.Offset == b.Offset && a.Delays == b.Delays;
}

TFloatRect AnimationCellRect(int32_t width, int32_t height, int32_t columns, int32_t rows, int32_t column,
                             int32_t row) {
  // Shared edges come from the same product, so neighbours meet exactly: width 100 in 4 columns
  // puts column 1 at 25 to 50.
  double cw = double(width) / columns;
  double ch = double(height) / rows;
  return {static_cast<float>(column * cw), static_cast<float>(row * ch), static_cast<float>(cw * (column + 1)),
          static_cast<float>(ch * (row + 1))};
}

}  // namespace cv
