// The objects show (tests/shows/objects) played by tools/showframes: a box
// panned and zoomed, one faded in and one turned by their keyframes, judged
// inside and outside the shapes the keyframe arithmetic gives; a picture
// through a colour filter, an opacity doubled by a modifier, a Cyrillic
// text with its drop shadow, a viewport showing a box through a mask, an
// ICC-tagged picture under colour management, and a video panned by its
// keyframes; objects/rules.md says the rules in words.
#include <algorithm>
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

// Slide 4 at 500 and 1000 ms, slides 5, 6 and 7 at 500 ms, slide 8 at 500 and
// 1500 ms.
const std::vector<int> kLaterTimes = {6500, 7000, 8500, 10500, 12500, 14500, 15500};

class ObjectsShow : public ShowsTest {
 protected:
  // The show, played once for the tests of this program at the first
  // test's times and then at kLaterTimes.
  const TFrames& Played(const std::vector<int>& first) {
    static const TFrames played = [&] {
      std::vector<int> times = first;
      times.insert(times.end(), kLaterTimes.begin(), kLaterTimes.end());
      return Frames(Pack("objects.ovshow", Project("objects"), Media("objects")), kW, kH, times);
    }();
    return played;
  }
  // The frame at one of kLaterTimes.
  const Pixels& Later(int t) {
    const TFrames& played = Played(FirstTimes());
    const size_t at = size_t(std::find(kLaterTimes.begin(), kLaterTimes.end(), t) - kLaterTimes.begin());
    return played.frames[played.frames.size() - kLaterTimes.size() + at];
  }
  static std::vector<int> FirstTimes() { return {500, 1000, 1990, 2500, 3000, 4010, 5000}; }
};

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
  ASSERT_EQ(times, FirstTimes());
  const TFrames& played = Played(times);
  ASSERT_EQ(played.run.exitCode, 0) << played.run.errors;
  ASSERT_EQ(played.frames.size(), times.size() + kLaterTimes.size());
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

TEST_F(ObjectsShow, AColourFilterInvertsAPictureAndAModifierDoublesAnOpacity) {
  const TFrames& played = Played(FirstTimes());
  ASSERT_EQ(played.run.exitCode, 0) << played.run.errors;
  ASSERT_EQ(played.frames.size(), FirstTimes().size() + kLaterTimes.size());
  // Left half: c.png (#3060A0) through "Invert", each channel 255 - c.
  const uint32_t inverted = 0xFF000000u | (255 - 0x30) << 16 | (255 - 0x60) << 8 | (255 - 0xA0);
  // Right half: Opacity from 0 to 50 over 2000 ms, then value x 2.
  for (const auto& [t, opacity] : {std::pair{6500, 2 * 50 * 0.25}, std::pair{7000, 2 * 50 * 0.5}}) {
    SCOPED_TRACE("t = " + std::to_string(t));
    const Pixels& f = Later(t);
    const uint32_t doubled = enginetest::Blend(kBack, kGreen, int(255 * opacity / 100));
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (std::abs(x + 0.5 - 96) < kMargin) continue;
        const uint32_t expected = x < 96 ? inverted : doubled, got = f.At(uint32_t(x), uint32_t(y));
        if (!Near(got, expected, 1) && wrong++ < 3) ADD_FAILURE() << "(" << x << ", " << y << ") is " << Hex(got) << ", not " << Hex(expected);
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(ObjectsShow, ACyrillicTextFillsItsBlockAndCastsItsShadowByDistanceAndAngle) {
  const TFrames& played = Played(FirstTimes());
  ASSERT_EQ(played.run.exitCode, 0) << played.run.errors;
  ASSERT_EQ(played.frames.size(), FirstTimes().size() + kLaterTimes.size());
  const Pixels& f = Later(8500);
  constexpr uint32_t kText = 0xFFF0F0F0u;
  // One line at Scale.Y 50: a block of 108 x 0.5 = 54 rows centred on the
  // slide. The shadow is offset by sqrt(|axis x| |axis y|) x distance x
  // size reference / 100 with the reference 3 line heights: on the screen
  // 10 x 3 x 54 / 100 = 16.2 pixels at 45 degrees (down and right).
  const double blockHalf = kH * 0.5 / 2, d = 10 * 3 * 54 / 100.0, angle = 45 * 0.017453292;
  const double ox = std::cos(angle) * d, oy = std::sin(angle) * d;
  auto at = [&](int x, int y) { return f.At(uint32_t(x), uint32_t(y)); };
  // Inside the strokes the text colour; any pixel lighter than the
  // background's red belongs to the text or its rim.
  auto text = [&](int x, int y) { return Near(at(x, y), kText, 1); };
  auto textish = [&](int x, int y) { return int((at(x, y) >> 16) & 0xFF) > 0x50; };
  int texts = 0, wrong = 0, left = kW, right = -1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (text(x, y)) {
        ++texts;
        left = std::min(left, x);
        right = std::max(right, x);
        if (std::abs(y + 0.5 - kH / 2.0) > blockHalf && wrong++ < 3) ADD_FAILURE() << "text outside its block at " << x << ", " << y;
      }
  EXPECT_EQ(wrong, 0);
  // The strokes of three capital Zhe; the line is centred, so its ink is
  // too (within a pixel).
  EXPECT_GT(texts, 300);
  EXPECT_NEAR((left + right + 1) / 2.0, kW / 2.0, 1.5);
  // The shadow is the text's shape, softened: the darkness beside the text
  // (how far its blue falls below the background's) is deepest, on
  // average, under the text moved by the shadow's offset.
  double best = -1;
  int bestX = 0, bestY = 0;
  for (int dy = -20; dy <= 20; ++dy)
    for (int dx = -20; dx <= 20; ++dx) {
      double dark = 0;
      int n = 0;
      for (int y = std::max(0, dy); y < std::min(kH, kH + dy); ++y)
        for (int x = std::max(0, dx); x < std::min(kW, kW + dx); ++x)
          if (text(x - dx, y - dy) && !textish(x, y)) {
            dark += std::max(0, int(kBack & 0xFF) - int(at(x, y) & 0xFF));
            ++n;
          }
      if (n > 50 && dark / n > best) best = dark / n, bestX = dx, bestY = dy;
    }
  EXPECT_NEAR(bestX, ox, 1.0);
  EXPECT_NEAR(bestY, oy, 1.0);
  // Opacity 100 of black: where the shadow is deepest, it is near black.
  EXPECT_GT(best, 0.5 * (kBack & 0xFF));
}

TEST_F(ObjectsShow, AViewportShowsItsContentThroughTheBrightnessOfItsMask) {
  const TFrames& played = Played(FirstTimes());
  ASSERT_EQ(played.run.exitCode, 0) << played.run.errors;
  ASSERT_EQ(played.frames.size(), FirstTimes().size() + kLaterTimes.size());
  const Pixels& f = Later(10500);
  // The mask is white over the left half and grey (#808080, r = g = b, so
  // no tint) over the right: the green content covers the left half and,
  // at coverage 128 / 255, blends with the background on the right.
  const uint32_t right = enginetest::Blend(kBack, kGreen, 128);
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (std::abs(x + 0.5 - 96) < kMargin) continue;
      const uint32_t expected = x < 96 ? kGreen : right, got = f.At(uint32_t(x), uint32_t(y));
      if (!Near(got, expected, 1) && wrong++ < 3) ADD_FAILURE() << "(" << x << ", " << y << ") is " << Hex(got) << ", not " << Hex(expected);
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(ObjectsShow, AnIccTaggedPictureIsConvertedIntoTheOutputProfile) {
  const TFrames& played = Played(FirstTimes());
  ASSERT_EQ(played.run.exitCode, 0) << played.run.errors;
  ASSERT_EQ(played.frames.size(), FirstTimes().size() + kLaterTimes.size());
  // #3060A0 in Adobe RGB, shown in sRGB: the colour Little CMS gives for
  // it with the perceptual intent (made beside the pictures), within the
  // rounding of the 32-step colour table the picture is drawn through.
  const std::string rgb = ReadText(Media("objects") / "d.rgb.ref");
  ASSERT_EQ(rgb.size(), 3u);
  const uint32_t expected = 0xFF000000u | uint32_t(uint8_t(rgb[0])) << 16 | uint32_t(uint8_t(rgb[1])) << 8 | uint8_t(rgb[2]);
  ASSERT_FALSE(Near(expected, 0xFF3060A0u, 8)) << "the profiles differ enough to be told apart";
  const Pixels& f = Later(12500);
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (!Near(f.At(uint32_t(x), uint32_t(y)), expected, 2) && wrong++ < 3)
        ADD_FAILURE() << "(" << x << ", " << y << ") is " << Hex(f.At(uint32_t(x), uint32_t(y))) << ", not " << Hex(expected);
  EXPECT_EQ(wrong, 0);
}

TEST_F(ObjectsShow, AVideoObjectIsPannedByItsKeyframesAndShowsItsFrameTime) {
  // Slide 8 starts at 14000: the clip, 192 x 108 placed into the slide and
  // scaled to 50 %, 96 x 54, its centre at y = 54 + 108 x (-50) x 0.005 = 27
  // and x = 96 + 192 x Pos.X x 0.005 with Pos.X from -50 to 50 over 2000 ms.
  // The clip's time is the slide's: its first second red, its second green.
  struct TClipMoment {
    int t;
    double posX;
    uint32_t color;
  };
  const TClipMoment moments[] = {{14500, -25, 0xFFC03020u}, {15500, 25, 0xFF30B040u}};
  for (const TClipMoment& m : moments) {
    SCOPED_TRACE(m.t);
    const auto inside = Rect(96 + kW * m.posX * 0.005, 54 + kH * -50 * 0.005, kW / 4.0, kH / 4.0);
    const Pixels& f = Later(m.t);
    int wrong = 0, judgedIn = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const double d = inside(x + 0.5, y + 0.5);
        if (std::abs(d) < kMargin) continue;
        const uint32_t expected = d > 0 ? m.color : kBack;
        judgedIn += d > 0;
        const uint32_t got = f.At(uint32_t(x), uint32_t(y));
        if (!Near(got, expected, d > 0 ? 2 : 0) && wrong++ < 3)
          ADD_FAILURE() << "(" << x << ", " << y << ") is " << Hex(got) << ", not " << Hex(expected);
      }
    EXPECT_GT(judgedIn, 1000);
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace cv::showstest
