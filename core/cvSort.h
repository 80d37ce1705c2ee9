// Index-based sorting of any indexed collection through a record of two
// callbacks: an introsort (selection sort and heapsort inside it) and a
// stable two-way bubble sort that counts its exchanges.
#pragma once

#include <cstdint>

namespace cv {

// A compare method (negative when the first index orders first) and an
// exchange method, each a code and a data pointer.
struct TSortCallbacks {
  int32_t (*Compare)(void* data, int32_t i, int32_t j);
  void* CompareData;
  void (*Exchange)(void* data, int32_t i, int32_t j);
  void* ExchangeData;
};

// Fills the record from two callables; they must outlive its use.
template <class CompareFn, class ExchangeFn>
TSortCallbacks MakeSortCallbacks(CompareFn& compare, ExchangeFn& exchange) {
  TSortCallbacks cb;
  cb.Compare = [](void* data, int32_t i, int32_t j) -> int32_t { return (*static_cast<CompareFn*>(data))(i, j); };
  cb.CompareData = &compare;
  cb.Exchange = [](void* data, int32_t i, int32_t j) { (*static_cast<ExchangeFn*>(data))(i, j); };
  cb.ExchangeData = &exchange;
  return cb;
}

// One partition step of the quicksorts around the middle element of
// lo .. hi; the pivot index follows the pivot element through the
// exchanges. On return i > j: lo .. j and i .. hi remain to be sorted.
template <class CompareFn, class ExchangeFn>
void PartitionAroundMiddle(CompareFn&& compare, ExchangeFn&& exchange, int32_t lo, int32_t hi, int32_t& i,
                           int32_t& j) {
  i = lo;
  j = hi;
  int32_t p = lo + (hi - lo) / 2;
  do {
    while (compare(i, p) < 0) ++i;
    while (compare(j, p) > 0) --j;
    if (i <= j) {
      if (p == i)
        p = j;
      else if (p == j)
        p = i;
      exchange(i, j);
      ++i;
      --j;
    }
  } while (i <= j);
}

// Sorts lo .. hi (inclusive); not stable.
void IntroSort(const TSortCallbacks& callbacks, int32_t lo, int32_t hi);
// Sorts lo .. hi stably; returns the number of exchanges made.
int32_t BubbleSortCount(const TSortCallbacks& callbacks, int32_t lo, int32_t hi);

}  // namespace cv
