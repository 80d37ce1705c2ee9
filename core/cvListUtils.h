// Dynamic arrays with a separate count of used slots: reserving slots at the
// end, with the capacity grown from a minimum by doubling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cv {

// The capacity that holds count slots, starting from capacity: the minimum
// when below it, else doubled until it is enough. n below 1 is an assertion.
size_t ListCapacityFor(size_t capacity, int32_t count, int32_t n, int32_t minimum);

// Reserves n slots after the count used ones and answers the index of the
// first; the count grows by n. The vector's size is the array's capacity.
template <class T>
int32_t ReserveListItems(std::vector<T>& items, int32_t& count, int32_t n, int32_t minimum) {
  const size_t capacity = ListCapacityFor(items.size(), count, n, minimum);
  if (capacity > items.size()) items.resize(capacity);
  const int32_t first = count;
  count += n;
  return first;
}

}  // namespace cv
