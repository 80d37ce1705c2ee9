// Slides are loaded and evaluated on the loader thread while others are
// drawn on the user-interface thread; their modifiers share the
// registered functions of the calculator, "QSplineGraph" among them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "slides/cvOrvObjectProps.h"
#include "tests/slides/PropsTestUtils.h"

namespace cv {
namespace {

using propstest::TLoadedProps;
using propstest::Value;

// The control points are variables, so the shared registered function is
// called every frame instead of a cut copy made while compiling.
std::string Slide(int32_t variant) {
  std::string x1 = "0." + std::to_string(1 + variant % 8);
  std::string fn = "QSplineGraph(T," + x1 + "+Pos.Z,0,0.58+Pos.Z,1)*100";
  return "object Container:Root\nGUID={R}\nobject o:Image\nGUID={O}\n"
         "object k:KeyPoint\nTime=0\nOpacity=0\nobject m:Mod\ndst=Opacity\nfn=" +
         fn +
         "\nend\nend\n"
         "object k:KeyPoint\nTime=1000\nOpacity=100\nend\nend\nend\n";
}

TEST(ModifierThreads, TheSharedSplineFunctionGivesEveryThreadItsOwnCurve) {
  constexpr int32_t kThreads = 4;
  constexpr int32_t kSteps = 101;
  // What each variant gives when it runs alone.
  std::vector<std::vector<float>> expected(kThreads);
  for (int32_t v = 0; v < kThreads; ++v) {
    TLoadedProps loaded(Slide(v), {1000, 0, 0});
    for (int32_t i = 0; i < kSteps; ++i) {
      EvaluateObjectProps(loaded.Props.Get(), i * 10.0, true);
      expected[v].push_back(Value(loaded.At({0}), u"Opacity"));
    }
  }
  std::atomic<int32_t> mismatches{0};
  std::vector<std::thread> threads;
  for (int32_t v = 0; v < kThreads; ++v) {
    threads.emplace_back([v, &expected, &mismatches] {
      TLoadedProps loaded(Slide(v), {1000, 0, 0});
      for (int32_t round = 0; round < 200; ++round) {
        for (int32_t i = 0; i < kSteps; ++i) {
          int32_t step = round % 2 == 0 ? i : kSteps - 1 - i;
          EvaluateObjectProps(loaded.Props.Get(), step * 10.0, true);
          if (Value(loaded.At({0}), u"Opacity") != expected[v][static_cast<size_t>(step)]) ++mismatches;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The curves differ, so a curve shared without a lock would show.
  EXPECT_NE(expected[0][30], expected[3][30]);
}

}  // namespace
}  // namespace cv
