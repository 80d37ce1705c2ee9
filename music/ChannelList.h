// The lists of the composite decoder's items: a list that knows whether it
// is still in the order of its last sort, so that a sort is only paid for
// after unsorted appends.
#pragma once

#include "core/cvLists.h"

namespace cv {

class TChannelList : public TList {
 public:
  // An append that may break the order.
  void Append(void* item);
  // Sorts only when an append came since the last sort.
  void SortBy(TCompareFunction compare);
  bool Sorted() const { return sorted_; }

 private:
  bool sorted_;
};

}  // namespace cv
