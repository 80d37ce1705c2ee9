// The objects show (tests/shows/objects) played by tools/showframes: a box
// panned and zoomed, one faded in and one turned by their keyframes, judged
// inside and outside the shapes the keyframe arithmetic gives;
// objects/rules.md says the rules in words.
#include <cmath>
#include <functional>

#include "tests/shows/ShowsTestUtils.h"

namespace cv::showstest {
namespace {

constexpr int32_t kW = 192, kH = 108;
constexpr uint32_t kBack = 0xFF204060u, kRed = 0xFFE01010u, kGreen = 0xFF10C020u, kYellow = 0xFFE0D010u;
// Antialiased rims are not judged.
constexpr double kMargin = 1.5;

struct TMoment {
  int t;
  // Signed distance of a pixel centre into the box (positive inside);
  // empty when the box covers the whole slide with one blend.
  std::function<double(double x, double y)> inside;
  uint32_t color;
  int tolerance;
};

// A box of half sizes (hw, hh) around (cx, cy).
std::function<double(double, double)> Rect(double cx, double cy, double hw, double hh) {
  return [=](double x, double y) { return std::min(hw - std::abs(x - cx), hh - std::abs(y - cy)); };
}

class ObjectsShow : public ShowsTest {};

TEST_F(ObjectsShow, KeyframesMoveZoomFadeAndTurnTheBoxes) {
  // Slide 1: centre x = 96 + 192 x Pos.X x 0.005, size 192 x 108 x Scale / 100.
  auto mover = [](double fraction) {
    const double pos = 50 * fraction, scale = 100 + (50 - 100) * fraction;
    return Rect(96 + kW * pos * 0.005, 54, kW * scale / 200, kH * scale / 200);
  };
  const double half = 27;  // slide 3: 54 x 54 x fit 2 x Scale 50 %
  const TMoment moments[] = {
      {500, mover(0.25), kRed, 0},
      {1000, mover(0.5), kRed, 0},
      {1990, mover(0.995), kRed, 0},
      {2500, nullptr, enginetest::Blend(kBack, kGreen, 63), 1},  // alpha 255 x 25 / 100
      {3000, nullptr, enginetest::Blend(kBack, kGreen, 127), 1},  // alpha 255 x 50 / 100
      // 10 ms into slide 3 (at its very start slide 2 is still shown):
      // turned by 0.45 degrees, less than the rim left unjudged.
      {4010, Rect(96, 54, half, half), kYellow, 0},
      {5000,
       [half](double x, double y) { return (half * std::sqrt(2.0) - (std::abs(x - 96) + std::abs(y - 54))) / std::sqrt(2.0); },
       kYellow, 0},
  };
  std::vector<int> times;
  for (const TMoment& m : moments) times.push_back(m.t);
  const TFrames played = Frames(Pack("objects.ovshow", Project("objects"), Media("objects")), kW, kH, times);
  ASSERT_EQ(played.run.exitCode, 0) << played.run.errors;
  ASSERT_EQ(played.frames.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    const TMoment& m = moments[i];
    SCOPED_TRACE("t = " + std::to_string(m.t));
    const Pixels& f = played.frames[i];
    int inside = 0, outside = 0, wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const double d = m.inside ? m.inside(x + 0.5, y + 0.5) : 1e9;
        if (std::abs(d) < kMargin) continue;
        const uint32_t expected = d > 0 ? m.color : kBack;
        const int tolerance = d > 0 ? m.tolerance : 0;
        (d > 0 ? inside : outside)++;
        const uint32_t got = f.At(uint32_t(x), uint32_t(y));
        if (!Near(got, expected, tolerance) && wrong++ < 3) ADD_FAILURE() << "(" << x << ", " << y << ") is " << Hex(got) << ", not " << Hex(expected);
      }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(wrong, 0) << "of " << inside << " inside and " << outside << " outside";
  }
}

}  // namespace
}  // namespace cv::showstest
