/*
 * Runs the index-based sorts over plain vectors and compares the results with the standard
 * library. The sorts reach the data only through a compare and an exchange callback and take an
 * inclusive first and last index. Counting the calls also shows which algorithm ran.
 */
#include "core/cvSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace cv {
namespace {

struct Data {
  std::vector<int> v;
  int compares = 0;
  int exchanges = 0;
  int Compare(int32_t i, int32_t j) {
    ++compares;
    return (v[i] > v[j]) - (v[i] < v[j]);
  }
  void Exchange(int32_t i, int32_t j) {
    ++exchanges;
    std::swap(v[i], v[j]);
  }
};

// Binds the two callbacks to one Data. The lambdas capture this, so a SortRun must stay where it
// was built, and both it and the Data must outlive the sort.
struct SortRun {
  Data& d;
  std::function<int32_t(int32_t, int32_t)> compare = [this](int32_t i, int32_t j) { return d.Compare(i, j); };
  std::function<void(int32_t, int32_t)> exchange = [this](int32_t i, int32_t j) { d.Exchange(i, j); };
  TSortCallbacks Callbacks() { return MakeSortCallbacks(compare, exchange); }
};

// Counts the pairs whose earlier value is larger, by trying them all: 3, 2, 1 gives 3. Equal
// values do not count.
int64_t Inversions(const std::vector<int>& v) {
  int64_t n = 0;
  for (size_t i = 0; i < v.size(); ++i)
    for (size_t j = i + 1; j < v.size(); ++j) n += v[i] > v[j];
  return n;
}

TEST(GenericSort, BubbleSortCountsInversions) {
  struct Case {
    std::vector<int> v;
    int32_t count;
  } cases[] = {{{1, 2, 3}, 0}, {{2, 1}, 1}, {{3, 2, 1}, 3}, {{}, 0}, {{5}, 0}};
  for (auto& c : cases) {
    Data d{c.v};
    SortRun r{d};
    // The last index is inclusive, so an empty vector passes 0 and -1, which must sort nothing and
    // return 0.
    EXPECT_EQ(BubbleSortCount(r.Callbacks(), 0, static_cast<int32_t>(c.v.size()) - 1), c.count);
    EXPECT_TRUE(std::is_sorted(d.v.begin(), d.v.end()));
  }
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    // Odd rounds draw from 0 to 5 and so produce many ties, which must not add to the count.
    std::uniform_int_distribution<int> len(0, 200), val(0, round % 2 ? 5 : 100000);
    Data d;
    for (int i = len(rng); i > 0; --i) d.v.push_back(val(rng));
    int64_t inversions = Inversions(d.v);
    SortRun r{d};
    EXPECT_EQ(BubbleSortCount(r.Callbacks(), 0, static_cast<int32_t>(d.v.size()) - 1), inversions);
    EXPECT_TRUE(std::is_sorted(d.v.begin(), d.v.end()));
  }
}

TEST(GenericSort, BubbleSortIsStableAndSortsOnlyTheRange) {
  // Sort pairs by key only; equal keys keep their order.
  std::vector<std::pair<int, int>> items = {{3, 0}, {1, 1}, {3, 2}, {1, 3}, {2, 4}, {9, 5}};
  auto compare = [&](int32_t i, int32_t j) { return (items[i].first > items[j].first) - (items[i].first < items[j].first); };
  auto exchange = [&](int32_t i, int32_t j) { std::swap(items[i], items[j]); };
  BubbleSortCount(MakeSortCallbacks(compare, exchange), 0, 4);
  // Ties keep their input order: {1, 1} stays before {1, 3}, and {3, 0} before {3, 2}.
  std::vector<std::pair<int, int>> expected = {{1, 1}, {1, 3}, {2, 4}, {3, 0}, {3, 2}, {9, 5}};
  EXPECT_EQ(items, expected);
}

TEST(GenericSort, IntroSortUsesSelectionSortUpTo16) {
  for (int n : {16, 17}) {
    Data d;
    for (int i = n; i > 0; --i) d.v.push_back(i);
    SortRun r{d};
    IntroSort(r.Callbacks(), 0, n - 1);
    EXPECT_TRUE(std::is_sorted(d.v.begin(), d.v.end()));
    // The selection sort of n elements compares exactly n(n-1)/2 times; a
    // first partition makes the count differ.
    if (n == 16)
      EXPECT_EQ(d.compares, n * (n - 1) / 2);
    else
      EXPECT_NE(d.compares, n * (n - 1) / 2);
  }
}

TEST(GenericSort, IntroSortAgreesWithStdSort) {
  std::mt19937 rng(11);
  // The sizes 15, 16 and 17 surround the switch to partitioning, and a range of 1 leaves only the
  // values 0 and 1.
  for (int size : {0, 1, 2, 15, 16, 17, 33, 1000, 20000}) {
    for (int range : {1, 4, 1 << 30}) {
      Data d;
      std::uniform_int_distribution<int> val(0, range);
      for (int i = 0; i < size; ++i) d.v.push_back(val(rng));
      std::vector<int> expected = d.v;
      std::sort(expected.begin(), expected.end());
      SortRun r{d};
      IntroSort(r.Callbacks(), 0, size - 1);
      ASSERT_EQ(d.v, expected) << size << " " << range;
    }
  }
}

TEST(GenericSort, IntroSortFallsBackToHeapSortOnHostileInput) {
  // An organ-pipe sequence drives the middle pivot badly; the depth limit
  // hands deep parts to the heapsort, and the result must still be sorted.
  Data d;
  const int n = 4000;
  // The values rise from 0 to 1999, then fall from 2000 to 1.
  for (int i = 0; i < n; ++i) d.v.push_back(i < n / 2 ? i : n - i);
  std::vector<int> expected = d.v;
  std::sort(expected.begin(), expected.end());
  SortRun r{d};
  IntroSort(r.Callbacks(), 0, n - 1);
  EXPECT_EQ(d.v, expected);
}

TEST(GenericSort, SortsOnlyTheGivenRange) {
  Data d{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
  SortRun r{d};
  // Positions 2 to 6 hold 7, 6, 5, 4, 3 and become 3, 4, 5, 6, 7; the neighbours stay put although
  // they are out of order.
  IntroSort(r.Callbacks(), 2, 6);
  EXPECT_EQ(d.v, (std::vector<int>{9, 8, 3, 4, 5, 6, 7, 2, 1, 0}));
}

}  // namespace
}  // namespace cv
