/*
 * Checks how ReserveListItems appends n slots to a vector used as a list: it returns the first new
 * index, raises count and enlarges the vector.
 */
#include "core/cvListUtils.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/cxExceptions.h"

namespace cv {
namespace {

TEST(cvListUtils, CapacityStartsAtTheMinimumThenDoubles) {
  struct Case {
    int32_t n;
    int32_t first, count;
    size_t capacity;
  } steps[] = {
      {1, 0, 1, 8}, {6, 1, 7, 8}, {1, 7, 8, 8}, {1, 8, 9, 16}, {20, 9, 29, 32}, {100, 29, 129, 256},
  };
  std::vector<int> items;
  int32_t count = 0;
  // The vector's size is its capacity, while count tells the slots in use. Going from 29 to 129
  // items doubles 32 to 64, 128 and then 256.
  for (const Case& step : steps) {
    EXPECT_EQ(ReserveListItems(items, count, step.n, 8), step.first);
    EXPECT_EQ(count, step.count);
    EXPECT_EQ(items.size(), step.capacity);
  }
}

TEST(cvListUtils, ReservingLessThanOneIsAnAssertion) {
  std::vector<int> items;
  int32_t count = 0;
  for (int32_t n : {0, -1}) {
    try {
      ReserveListItems(items, count, n, 8);
      ADD_FAILURE() << n;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.UnitName(), u"cvListUtils");
      EXPECT_EQ(e.Line(), 45);
    }
  }
  EXPECT_EQ(count, 0);
}

TEST(cvListUtils, MinimumBelowOneStillGrows) {
  std::vector<int> items;
  int32_t count = 0;
  EXPECT_EQ(ReserveListItems(items, count, 3, 0), 0);
  EXPECT_GE(items.size(), 3u);
}

}  // namespace
}  // namespace cv
