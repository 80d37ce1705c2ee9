// The transitions show (tests/shows/transitions) played by tools/showframes:
// every transition at 25, 50 and 75 % of its length, judged on a grid of
// pixels whose colour the filter's geometry fixes; transitions/rules.md
// says the rules in words.
#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/shows/ShowsTestUtils.h"

namespace cv::showstest {
namespace {

constexpr int32_t kW = 192, kH = 108;
constexpr int kSlideMs = 1500, kFadeMs = 1000;
constexpr double kPi = 3.14159265358979323846;
// Pixels nearer than this to an edge of a shape or a picture's halves are
// not judged: the rules fix the colours on either side, not the seam.
constexpr double kMargin = 2.5;

struct TPicture {
  uint32_t left, right;
};
constexpr TPicture kA = {0xFFC03020u, 0xFFE0A020u}, kB = {0xFF2040C0u, 0xFF20A0A0u};

// What a pixel must show: nothing judged, or a colour within a tolerance.
struct TExpect {
  bool judged = false;
  uint32_t color = 0;
  int tolerance = 0;
};

TExpect Colour(uint32_t c, int tolerance = 0) { return {true, c, tolerance}; }

// The colour of a picture at its own x, judged away from its seam and inside it.
TExpect At(const TPicture& p, double sx) {
  if (sx < 0 || sx >= kW || std::abs(sx - kW / 2) < kMargin) return {};
  return Colour(sx < kW / 2 ? p.left : p.right);
}

// A mask shape: d is the signed distance into the shape (positive inside).
// The shape shows the new picture, or the old one where the filter is
// reversed and the drawer feeds the old slide through it.
TExpect Masked(double d, bool reverse, const TPicture& old, const TPicture& fresh, double x) {
  if (std::abs(d) < kMargin) return {};
  return At((d > 0) != reverse ? fresh : old, x);
}

uint32_t Scaled(uint32_t c, int shade) {
  auto ch = [&](int shift) { return uint32_t((int((c >> shift) & 0xFF) * shade + 127) / 255) << shift; };
  return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

// Rule of one transition: the expected colour at pixel centre (x, y) at
// progress p, going from picture old to picture fresh.
using TRule = std::function<TExpect(double x, double y, double p, const TPicture& old, const TPicture& fresh)>;

struct TTransition {
  const char* name;
  TRule rule;
};

// The filters' centre and sizes in the 192 x 108 rectangle; the soft edge
// is 0 ("smoothline" 0), so every shape has a hard rim.
constexpr double kCx = kW / 2.0, kCy = kH / 2.0;

// A broom line about (px, py) at the angle, clockwise from straight up: the
// new slide where the line has passed, the angle of the point being below.
TExpect Broom(double x, double y, double px, double py, double angle, const TPicture& old, const TPicture& fresh) {
  const double dx = x - px, dy = y - py, r = std::hypot(dx, dy);
  double g = std::atan2(dx, -dy);
  if (g < 0) g += 2 * kPi;
  if (r < 2 * kMargin || r * std::abs(g - angle) < kMargin) return {};
  return At(g < angle ? fresh : old, x);
}

std::vector<TTransition> Transitions() {
  const double far = std::hypot(kCx, kCy);
  auto crossFade = [](double x, double, double p, const TPicture& old, const TPicture& fresh) {
    const TExpect a = At(old, x), b = At(fresh, x);
    if (!a.judged) return TExpect{};
    return Colour(CrossFade(a.color, b.color, p * kFadeMs, kFadeMs));
  };
  return {
      {"dissolve", crossFade},
      {"mosaic, appearance 0: every cell at level trunc(256 p - 256)",
       [](double x, double, double p, const TPicture& old, const TPicture& fresh) {
         const TExpect a = At(old, x), b = At(fresh, x);
         if (!a.judged) return TExpect{};
         const int level = int(256.0 * (p * kFadeMs) * (1.0 / kFadeMs) - 256);
         const int d = -level;
         return Colour(enginetest::Blend(a.color, b.color, d > 254 ? 0 : d < 0 ? 255 : 255 - d));
       }},
      {"mosaic, appearance 1000", nullptr},  // judged cell by cell below
      {"circle", [far](double x, double y, double p, const TPicture& o, const TPicture& n) {
         return Masked(far * p - std::hypot(x - kCx, y - kCy), false, o, n, x);
       }},
      {"circle, reversed: shrinks over the old slide", [far](double x, double y, double p, const TPicture& o, const TPicture& n) {
         return Masked(far * (1 - p) - std::hypot(x - kCx, y - kCy), true, o, n, x);
       }},
      {"rhomb", [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         return Masked((kCx + kCy) * p - (std::abs(x - kCx) + std::abs(y - kCy)), false, o, n, x);
       }},
      {"square", [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         const double r = kCx * p;
         return Masked(std::min(r - std::abs(x - kCx), r * kH / kW - std::abs(y - kCy)), false, o, n, x);
       }},
      {"gates: vertical slit closing over the old slide", [](double x, double, double p, const TPicture& o, const TPicture& n) {
         return Masked(kCx * (1 - p) - std::abs(x - kCx), true, o, n, x);
       }},
      {"gates: vertical slit opening", [](double x, double, double p, const TPicture& o, const TPicture& n) {
         return Masked(kCx * p - std::abs(x - kCx), false, o, n, x);
       }},
      {"gates: horizontal slit opening", [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         return Masked(kCy * p - std::abs(y - kCy), false, o, n, x);
       }},
      {"gates: diagonal band closing over the old slide",
       [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         // Centre line from (150, 0) to (42, 108): top shift (192 + 108) div 2.
         const double shift = (kW + kH) / 2;
         return Masked(shift * (1 - p) - std::abs(x - (shift - y * (shift - (shift - kH)) / kH)), true, o, n, x);
       }},
      {"page: diagonal from the bottom-right corner", [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         const double reach = kW + kH;
         return Masked(x - ((reach - y) - reach * p), false, o, n, x);
       }},
      {"page: from the bottom", [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         return Masked(kH * p - (kH - y), false, o, n, x);
       }},
      {"page: from the left", [](double x, double, double p, const TPicture& o, const TPicture& n) {
         return Masked(kW * p - x, false, o, n, x);
       }},
      {"push from the right", [](double x, double, double p, const TPicture& o, const TPicture& n) {
         const double edge = kW - kW * p;
         if (std::abs(x - edge) < kMargin) return TExpect{};
         return x >= edge ? At(n, x - edge) : At(o, x + kW * p);
       }},
      {"push from the left", [](double x, double, double p, const TPicture& o, const TPicture& n) {
         const double edge = kW * p;
         if (std::abs(x - edge) < kMargin) return TExpect{};
         return x < edge ? At(n, x + kW - edge) : At(o, x - edge);
       }},
      {"slide from the right over the old slide", [](double x, double, double p, const TPicture& o, const TPicture& n) {
         const double edge = kW - kW * p;
         if (std::abs(x - edge) < kMargin) return TExpect{};
         return x >= edge ? At(n, x - edge) : At(o, x);
       }},
      {"slide from the top over the old slide", [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         const double edge = kH * p;
         if (std::abs(y - edge) < kMargin) return TExpect{};
         return y < edge ? At(n, x) : At(o, x);
       }},
      {"clock wipe from twelve o'clock, clockwise", [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         const double dx = x - kCx, dy = y - kCy, r = std::hypot(dx, dy), a = 2 * kPi * p;
         double phi = std::atan2(dx, -dy);
         if (phi < 0) phi += 2 * kPi;
         if (r < 2 * kMargin || r * std::min({phi, 2 * kPi - phi}) < kMargin || r * std::abs(phi - a) < kMargin)
           return TExpect{};
         return At(phi < a ? n : o, x);
       }},
      {"clock wipe, reversed: the mirror image", [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         const double dx = kCx - x, dy = y - kCy, r = std::hypot(dx, dy), a = 2 * kPi * p;
         double phi = std::atan2(dx, -dy);
         if (phi < 0) phi += 2 * kPi;
         if (r < 2 * kMargin || r * std::min({phi, 2 * kPi - phi}) < kMargin || r * std::abs(phi - a) < kMargin)
           return TExpect{};
         return At(phi < a ? n : o, x);
       }},
      {"flip about the horizontal centre line on black", [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         // Turned by p x pi: the rows near the top and bottom edges are the
         // black backdrop at every moment; edge-on at 50 %, all but the
         // centre line is black. On the axis the slide shows, shaded by
         // round(|cos(p pi)| x 155 + 100), the old one before 50 %.
         const double a = p * kPi, half = kCy * std::abs(std::cos(a));
         if (std::abs(y - kCy) > half + kMargin) return Colour(0xFF000000u);
         // The axis lies in depth, so only its middle part is sure to show.
         if (std::abs(y - kCy) > 1 || p == 0.5 || std::abs(x - kCx) > 60) return TExpect{};
         const TExpect e = At(p < 0.5 ? o : n, x);
         if (!e.judged) return e;
         return Colour(Scaled(e.color, int(std::lround(std::abs(std::cos(a)) * 155 + 100))), 1);
       }},
      {"broom from the top: about the top edge's middle, from pointing right to pointing left",
       [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         return Broom(x, y, kCx, 0, kPi / 2 + kPi * p, o, n);
       }},
      {"broom from the top-left corner: about the corner, from pointing right to pointing down",
       [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         return Broom(x, y, 0, 0, kPi / 2 + kPi / 2 * p, o, n);
       }},
      {"page roll to the right as a pipe of radius 2", [](double x, double, double p, const TPicture& o, const TPicture& n) {
         // The fold runs from -2 to 192; the sheet before it lies flat, the
         // rest is wound onto the pipe within 2 pixels of the fold (past
         // 3 pi / 2 it runs on edge-on, with no width on the screen).
         const double fold = -2 + (kW + 2) * p;
         if (std::abs(x - fold) < 2 + kMargin) return TExpect{};
         return At(x < fold ? n : o, x);
       }},
      {"unknown ref: a slide-made transition without node cross-fades", crossFade},
      {"swap downwards on black, flat (depth 0, angle 0), distance 1", [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         // Eased b: the old slide moves down and the new one up by
         // 108 x sin(b pi); the old one is in front before 50 %.
         const double b = p < 0.5 ? 2 * p * p : 1 - 2 * (1 - p) * (1 - p), s = kH * std::sin(b * kPi);
         if (std::abs(y - s) < kMargin || std::abs(y - (kH - s)) < kMargin) return TExpect{};
         const bool old = y >= s, fresh = y < kH - s;
         if (!old && !fresh) return Colour(0xFF000000u);
         return At((p < 0.5 ? !old : fresh) ? n : o, x);
       }},
      {"page roll towards the bottom-right as a pipe of radius 2", [](double x, double y, double p, const TPicture& o, const TPicture& n) {
         // The diagonal coordinate q = (x + y) / 2; the fold at
         // F = position - (192 - 108) / 2 with the position running from
         // -(2 / sqrt 2 + (108 - 192) / 2) to 192: F from -sqrt 2 to 150.
         // The new sheet lies flat where q < F, its wound part within q
         // F - 2 .. F + 2, that is 2 sqrt 2 pixels of the fold line.
         const double start = -(2 / std::sqrt(2.0) + (kH - kW) / 2), fold = start + (kW - start) * p - (kW - kH) / 2;
         const double d = (2 * fold - (x + y)) / std::sqrt(2.0);
         if (std::abs(d) < 2 * std::sqrt(2.0) + kMargin) return TExpect{};
         return At(d > 0 ? n : o, x);
       }},
      {"slide-made, the variant the slide enables, its own 2000 ms over the transition's 1000",
       [](double x, double, double p, const TPicture& o, const TPicture& n) {
         // The transition slide's time is 2000 p; its incoming buffer's
         // opacity runs from 0 at 0 ms to 100 at 1000 ms and stays there.
         // The slides reach the screen through the effect buffers' textures,
         // one level per channel is left for that round trip.
         const TExpect a = At(o, x), b = At(n, x);
         if (!a.judged) return TExpect{};
         const double opacity = std::min(100.0, 100 * (2000 * p) / 1000);
         if (opacity >= 100) return Colour(b.color, 1);
         return Colour(enginetest::Blend(a.color, b.color, int(255 * opacity / 100)), 1);
       }},
  };
}

class TransitionsShow : public ShowsTest {
 protected:
  void SetUp() override {
    ShowsTest::SetUp();
    static const std::vector<int> fractions = {250, 500, 750};
    for (size_t k = 1; k <= Transitions().size(); ++k)
      for (int f : fractions) times_.push_back(int(k) * kSlideMs + f);
    // The show is played once for all the tests of this program.
    static TFrames played = Frames(Pack("transitions.ovshow", Project("transitions"), Media("transitions")), kW, kH, times_);
    played_ = &played;
    ASSERT_EQ(played.run.exitCode, 0) << played.run.errors;
    ASSERT_EQ(played.frames.size(), times_.size());
  }
  // Transition i goes into slide i + 2; odd slides show a.png.
  static const TPicture& PictureOf(size_t slide) { return slide % 2 ? kA : kB; }
  const Pixels& FrameOf(size_t transition, int moment) const { return played_->frames[transition * 3 + size_t(moment)]; }

  // Every third pixel of every third row that the rule judges, at the
  // three moments of transition i.
  void Judge(const std::vector<TTransition>& transitions, size_t i) {
    const TTransition& tr = transitions[i];
    SCOPED_TRACE(tr.name);
    const TPicture &old = PictureOf(i + 1), &fresh = PictureOf(i + 2);
    for (int m = 0; m < 3; ++m) {
      const double p = 0.25 * (m + 1);
      SCOPED_TRACE("at " + std::to_string(int(p * 100)) + " %");
      const Pixels& f = FrameOf(i, m);
      int judged = 0, wrong = 0;
      for (int y = 0; y < kH; y += 3)
        for (int x = 0; x < kW; x += 3) {
          const TExpect e = tr.rule(x + 0.5, y + 0.5, p, old, fresh);
          if (!e.judged) continue;
          ++judged;
          const uint32_t got = f.At(uint32_t(x), uint32_t(y));
          if (!Near(got, e.color, e.tolerance) && wrong++ < 3)
            ADD_FAILURE() << "(" << x << ", " << y << ") is " << Hex(got) << ", not " << Hex(e.color);
        }
      EXPECT_GT(judged, 20);
      EXPECT_EQ(wrong, 0) << "of " << judged;
    }
  }

  std::vector<int> times_;
  const TFrames* played_ = nullptr;
};

TEST_F(TransitionsShow, EveryTransitionAtAQuarterHalfAndThreeQuarters) {
  const std::vector<TTransition> transitions = Transitions();
  for (size_t i = 0; i < transitions.size(); ++i)
    if (transitions[i].rule) Judge(transitions, i);
}

TEST_F(TransitionsShow, AMosaicAtRandomShowsEachCellWholeAndKeepsIt) {
  // 8 x 6 cells of 24 x 18 pixels; with appearance 1000 each cell's alpha
  // runs from 0 to 255 over 255 of the level's 100256 steps, so a cell is
  // one blend of the two pictures over its whole area and only grows.
  const std::vector<TTransition> transitions = Transitions();
  size_t index = 0;
  while (std::string(transitions[index].name) != "mosaic, appearance 1000") ++index;
  const TPicture &old = PictureOf(index + 1), &fresh = PictureOf(index + 2);
  std::vector<int> previous(48, 0);
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    const Pixels& f = FrameOf(index, m);
    int whole = 0;
    for (int row = 0; row < 6; ++row)
      for (int col = 0; col < 8; ++col) {
        // The cell's left part, away from its edges and the pictures' seam.
        const int x0 = col * 24 + 3, y0 = row * 18 + 3;
        const double sx = x0 + 0.5;
        const uint32_t o = At(old, sx).color, n = At(fresh, sx).color;
        int alpha = -1;
        for (int a = 0; a <= 255; ++a)
          if (enginetest::Blend(o, n, a) == f.At(uint32_t(x0), uint32_t(y0))) alpha = a;
        ASSERT_GE(alpha, 0) << "cell " << col << ", " << row << ": " << Hex(f.At(uint32_t(x0), uint32_t(y0)));
        for (int y = y0; y < y0 + 12; ++y)
          for (int x = x0; x < x0 + 18; ++x)
            ASSERT_EQ(f.At(uint32_t(x), uint32_t(y)), f.At(uint32_t(x0), uint32_t(y0))) << x << ", " << y;
        EXPECT_GE(alpha, previous[size_t(row * 8 + col)]);
        previous[size_t(row * 8 + col)] = alpha;
        whole += alpha == 255;
      }
    // Half-way the level is 49872 of thresholds spread over 0..99999: some
    // cells are shown and some are not.
    if (m == 1) {
      EXPECT_GT(whole, 0);
      EXPECT_LT(whole, 48);
    }
  }
}

}  // namespace
}  // namespace cv::showstest
