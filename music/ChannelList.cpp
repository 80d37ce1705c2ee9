/*
 * Keeps appended items unsorted until SortBy is called, which returns early if nothing came since.
 */
#include "music/ChannelList.h"

namespace cv {

void TChannelList::Append(void* item) {
  Add(item);
  sorted_ = false;
}

void TChannelList::SortBy(TCompareFunction compare) {
  if (sorted_) return;
  SortByFunction(compare);
  sorted_ = true;
}

}  // namespace cv
