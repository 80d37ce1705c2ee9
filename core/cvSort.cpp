/*
 * Sorts by index through the two callbacks, without access to the elements themselves. The
 * quicksort recurses into the left part and loops on the right one; left parts of at most 16
 * elements go to selection sort, larger ones to heapsort once the depth is used up. The bubble
 * sort stands apart and narrows its range from both ends.
 */
#include "core/cvSort.h"

namespace cv {

namespace {

constexpr int32_t kSelectionSortLimit = 16;
constexpr int32_t kQuickDepth = 32;

struct Sorter {
  const TSortCallbacks& cb;
  int32_t Compare(int32_t i, int32_t j) const { return cb.Compare(cb.CompareData, i, j); }
  void Exchange(int32_t i, int32_t j) const { cb.Exchange(cb.ExchangeData, i, j); }

  void SelectionSort(int32_t lo, int32_t hi) const {
    while (hi > lo) {
      int32_t m = hi;
      for (int32_t k = lo; k < hi; ++k)
        if (Compare(m, k) < 0) m = k;
      if (m != hi) Exchange(m, hi);
      --hi;
    }
  }

  void SiftDown(int32_t lo, int32_t k, int32_t hi) const {
    for (;;) {
      // Left child in a heap whose root is at lo: with lo 10, index 12 has the children 15 and 16.
      int32_t m = 2 * k - lo + 1;
      if (m > hi) return;
      if (m < hi && Compare(m, m + 1) < 0) ++m;
      if (Compare(k, m) >= 0) return;
      Exchange(k, m);
      k = m;
    }
  }

  void HeapSort(int32_t lo, int32_t hi) const {
    for (int32_t k = lo + (hi - lo - 1) / 2; k >= lo; --k) SiftDown(lo, k, hi);
    while (hi > lo) {
      Exchange(lo, hi);
      --hi;
      SiftDown(lo, lo, hi);
    }
  }

  void QuickPhase(int32_t lo, int32_t hi, int32_t depth) const {
    do {
      int32_t i, j;
      PartitionAroundMiddle([this](int32_t a, int32_t b) { return Compare(a, b); },
                            [this](int32_t a, int32_t b) { Exchange(a, b); }, lo, hi, i, j);
      if (j - lo < kSelectionSortLimit)
        SelectionSort(lo, j);
      else if (depth > 0)
        QuickPhase(lo, j, depth - 1);
      else
        HeapSort(lo, j);
      // The right part costs no recursion and leaves depth as it is.
      lo = i;
    } while (lo < hi);
  }
};

}  // namespace

void IntroSort(const TSortCallbacks& callbacks, int32_t lo, int32_t hi) {
  Sorter s{callbacks};
  if (hi - lo < kSelectionSortLimit)
    s.SelectionSort(lo, hi);
  else
    s.QuickPhase(lo, hi, kQuickDepth);
}

int32_t BubbleSortCount(const TSortCallbacks& callbacks, int32_t lo, int32_t hi) {
  Sorter s{callbacks};
  int32_t count = 0;
  int32_t last = hi;
  // From here on lo is the right-hand index of the first pair to compare.
  ++lo;
  while (hi >= lo) {
    for (int32_t k = hi; k >= lo; --k)
      if (s.Compare(k - 1, k) > 0) {
        s.Exchange(k - 1, k);
        ++count;
        last = k;
      }
    // Pairs before the last exchange are in order, so the range shrinks past it; without an
    // exchange lo passes hi and the sort ends. The sequence 3, 1, 2 takes 2 exchanges.
    lo = last + 1;
    if (hi >= lo)
      for (int32_t i = last; i < hi; ++i)
        if (s.Compare(i, i + 1) > 0) {
          s.Exchange(i, i + 1);
          ++count;
          last = i + 1;
        }
    hi = last - 1;
  }
  return count;
}

}  // namespace cv
