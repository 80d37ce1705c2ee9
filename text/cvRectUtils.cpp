/*
 * Keeps growing lists of integer rectangles, in which Count and not the vector's size tells how
 * many are in use, and tests points against them.
 */
#include "text/cvRectUtils.h"

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvRectUtils";
constexpr int kCapacityLine = 74;
constexpr size_t kFirstCapacity = 4;

}  // namespace

void OffsetRect(TRect& rect, int32_t dx, int32_t dy) {
  rect.Left += dx;
  rect.Right += dx;
  rect.Top += dy;
  rect.Bottom += dy;
}

void ClearRectList(TRectList& list) {
  list.Items.clear();
  list.Count = 0;
}

int32_t AddRect(TRectList& list, const TRect& rect) {
  if (rect.Left >= rect.Right || rect.Top >= rect.Bottom) return -1;
  const size_t index = static_cast<size_t>(list.Count);
  if (index >= list.Items.size()) {
    // Capacities run 4, 8, 16; doubling falls short only when Count has run ahead of Items, as
    // with Count 5 and no items.
    size_t capacity = list.Items.empty() ? kFirstCapacity : list.Items.size() * 2;
    if (capacity <= index) AssertFailure(u"", kUnit, kCapacityLine);
    list.Items.resize(capacity);
  }
  list.Items[index] = rect;
  return list.Count++;
}

bool PointInRectList(const TRectList& list, int32_t x, int32_t y) {
  for (int32_t i = 0; i < list.Count; ++i) {
    const TRect& r = list.Items[static_cast<size_t>(i)];
    // Right and bottom edges are outside, so two adjoining rectangles never both hold a point.
    if (r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom) return true;
  }
  return false;
}

TRectListWrapper::TRectListWrapper(const TRectList& list) : List(list) {}

}  // namespace cv
