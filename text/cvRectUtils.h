// Lists of integer rectangles, such as the line boxes of a rendered text,
// and a holder that lets a picture carry a copy of one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

// The length of Items is the capacity; Count rectangles are in use.
struct TRectList {
  std::vector<TRect> Items;
  int32_t Count = 0;
};

void OffsetRect(TRect& rect, int32_t dx, int32_t dy);
void ClearRectList(TRectList& list);
// The new rectangle's index, or -1 for an empty one (Left >= Right or
// Top >= Bottom), which is not added.
int32_t AddRect(TRectList& list, const TRect& rect);
// True when Left <= x < Right and Top <= y < Bottom for any rectangle.
bool PointInRectList(const TRectList& list, int32_t x, int32_t y);

class TRectListWrapper : public TRefObject {
 public:
  explicit TRectListWrapper(const TRectList& list);

  TRectList List;

  bool PointInside(int32_t x, int32_t y) const { return PointInRectList(List, x, y); }
};

}  // namespace cv
