/*
 * Checks seeding and range of RandomInt, whose generator state outlives each call, so every
 * sequence to be compared starts with its own RandomSeed.
 */
#include "core/cvSharedRandom.h"

#include <gtest/gtest.h>

#include <vector>

namespace cv {
namespace {

std::vector<int32_t> Draw(int32_t n, int32_t range) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i < n; ++i) values.push_back(RandomInt(range));
  return values;
}

TEST(SharedRandom, ASeedRepeatsItsSequenceAndDrawsStayInRange) {
  RandomSeed(1234);
  const std::vector<int32_t> first = Draw(100, 1000000);
  RandomSeed(1234);
  EXPECT_EQ(Draw(100, 1000000), first);
  for (int32_t v : first) {
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 1000000);
  }
  RandomSeed(1235);
  EXPECT_NE(Draw(100, 1000000), first);
  // Ranges of zero or less give 0 instead of failing.
  for (int32_t range : {0, -5}) EXPECT_EQ(RandomInt(range), 0);
  EXPECT_EQ(Draw(10, 1), std::vector<int32_t>(10, 0));
}

}  // namespace
}  // namespace cv
