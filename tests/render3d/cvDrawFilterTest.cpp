/*
 * Checks that a draw filter takes over its rectangle, edge width and duration, and keeps its time
 * between 0 and that duration. A further test checks that no transition filter is made while no
 * maker is set.
 */
#include "render3d/cvDrawFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cv {
namespace {

// The empty Draw makes the class concrete, so that the base's setup and time handling can be
// tested alone.
class TTestFilter : public TDrawFilter {
 public:
  void Draw(TEffController* /*controller*/) override {}
};

TEST(DrawFilter, SetupAndTimeClamping) {
  TRef<TTestFilter> filter = TRef<TTestFilter>::Adopt(New<TTestFilter>());
  filter->Setup(Rect(10, 20, 110, 70), 500, 4);
  EXPECT_EQ(filter->Rect.Right, 110);
  EXPECT_FLOAT_EQ(filter->EdgeWidth, 4);
  EXPECT_DOUBLE_EQ(filter->InvDuration, 1.0 / 500);
  EXPECT_EQ(filter->Time, 0);
  EXPECT_EQ(filter->Kind(), TDrawFilterKind::Plain);

  struct Case {
    float set;
    float expected;
  };
  // With a duration of 500, -5 rises to 0 and 501 falls to 500, while both 250 and the limit
  // itself pass unchanged. NaN compares false with everything, so it needs its own case and must
  // give 0.
  const Case cases[] = {{-5, 0}, {250, 250}, {501, 500}, {500, 500}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    filter->SetTime(c.set);
    EXPECT_EQ(filter->Time, c.expected) << c.set;
  }
}

TEST(DrawFilter, ZeroDurationHasNoRate) {
  TRef<TTestFilter> filter = TRef<TTestFilter>::Adopt(New<TTestFilter>());
  filter->Setup(Rect(0, 0, 10, 10), 0, 0);
  // The rate is 0 here instead of a division by zero, and the only time left in the range is 0, so
  // 3 becomes 0.
  EXPECT_EQ(filter->InvDuration, 0);
  filter->SetTime(3);
  EXPECT_EQ(filter->Time, 0);
}

TEST(DrawFilter, NoMakerNoFilter) {
  // The maker is shared by the whole process, so the earlier one is kept and put back at the end
  // for the tests that follow.
  TTransitionFilterMaker previous = SetTransitionFilterMaker(nullptr);
  TRef<TRefObject> effect = TRef<TRefObject>::Adopt(New<TRefObject>());
  EXPECT_EQ(MakeTransitionFilter(Rect(0, 0, 1, 1), effect.Get(), 100, 0.1f, nullptr), nullptr);
  SetTransitionFilterMaker(previous);
}

}  // namespace
}  // namespace cv
