// The incremental cursors of the evaluation against a search of the whole
// keyframe list at every time, over random keyframes and random walks of
// the time forwards, backwards and by jumps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "slides/cvOrvObjectProps.h"
#include "tests/slides/PropsTestUtils.h"

namespace cv {
namespace {

using propstest::TLoadedProps;

constexpr double kEpsilon = 0.0001;

// An interval that is empty, negative or no longer than the epsilon gives 0, so the fraction stays
// 0 instead of dividing by nothing. This covers a last keyframe at or beyond the end of the span.
double Inverse(double d) { return d > kEpsilon ? 1.0 / d : 0.0; }

struct TExpected {
  float values[kRowCount];
  // Meaningful only for a group with keyframes; the walk does not compare it otherwise.
  double fraction[kGroupCount];
  bool hasKeyframes[kGroupCount];
};

// Where every group stands at t, found from scratch.
TExpected BruteForce(const TOrvObjectProps* p, double t) {
  TExpected e{};
  const double span = p->Times.Span;
  t = std::max(0.0, std::min(t, span));
  const int32_t n = p->KeyFrameCount();
  auto time = [p](int32_t k) { return p->KeyFrame(k)->Time; };
  int32_t start[kGroupCount], end[kGroupCount];
  for (int32_t g = 0; g < kGroupCount; ++g) {
    std::vector<int32_t> setters;
    for (int32_t k = 0; k < n; ++k) {
      if (p->KeyFrame(k)->SetsGroup(g)) setters.push_back(k);
    }
    e.hasKeyframes[g] = !setters.empty();
    if (setters.empty()) continue;
    double inverse = 0.0;
    // Before the first setter both ends are the same keyframe and the inverse stays 0, so the rows
    // take that keyframe's values unchanged.
    if (t < time(setters.front())) {
      start[g] = end[g] = setters.front();
    } else {
      // Goes on to the last setter not later than t, so of several at equal times the last one
      // starts the segment.
      size_t i = 0;
      while (i + 1 < setters.size() && time(setters[i + 1]) <= t) ++i;
      start[g] = setters[i];
      end[g] = i + 1 < setters.size() ? setters[i + 1] : setters[i];
      // Past the last setter the fraction runs over what is left of the span: with the last one at
      // 2000, a span of 6000 and t = 3000 it is 1000 / 4000 = 0.25.
      inverse = start[g] < end[g] ? Inverse(time(end[g]) - time(start[g])) : Inverse(span - time(setters.back()));
    }
    e.fraction[g] = (t - time(start[g])) * inverse;
  }
  // The rows are filled in ascending order and the pan reads e.values[kRowFrameS], so the zoom row
  // has to come before both pan rows.
  for (int32_t row = 0; row < kRowCount; ++row) {
    const int32_t g = AnimatedFieldDesk[row].Group;
    if (!e.hasKeyframes[g]) {
      e.values[row] = AnimatedFieldDesk[row].Default;
      continue;
    }
    float a, b;
    p->KeyFrame(start[g])->GetRowValue(row, a);
    if (start[g] == end[g]) {
      e.values[row] = a;
      continue;
    }
    p->KeyFrame(end[g])->GetRowValue(row, b);
    double value = a + (static_cast<double>(b) - a) * e.fraction[g];
    if ((row == kRowFrameX || row == kRowFrameY) && std::fabs(a - b) > kEpsilon) {
      float za, zb;
      p->KeyFrame(start[g])->GetRowValue(kRowFrameS, za);
      p->KeyFrame(end[g])->GetRowValue(kRowFrameS, zb);
      const double f = row == kRowFrameX ? p->AspectX : p->AspectY;
      const double l = e.values[kRowFrameS] * f - 1.0;
      if (std::fabs(za - zb) > kEpsilon && l > 0.0) {
        // Interpolates the offset weighted by zoom * f - 1 and divides by that weight at t. With f
        // = 0.01, zoom 300 to 200 and offset 0 to 30, halfway gives 15 / 1.5 = 10, where a plain
        // interpolation gives 15.
        value = (((zb * f - 1.0) * b - (za * f - 1.0) * a) * e.fraction[g] + (za * f - 1.0) * a) / l;
      }
    }
    e.values[row] = static_cast<float>(value);
  }
  return e;
}

std::string RandomSlide(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string keyframes;
  // At least two keyframes, because an object with a single one follows rules of its own that the
  // search does not model. A group may still have one setter or none, as the masks are random.
  const int count = pick(2, 10);
  for (int i = 0; i < count; ++i) {
    // Coarse times, so that equal times occur; some lie outside the span.
    keyframes += "object k:KeyPoint\nTime=" + std::to_string(pick(-2, 26) * 250) + "\n";
    keyframes += "grps=" + std::to_string(pick(0, 255)) + "\n";
    keyframes += "Opacity=" + std::to_string(pick(0, 100)) + "\n";
    keyframes += "Position=" + std::to_string(pick(-500, 500)) + "," + std::to_string(pick(-500, 500)) + "\n";
    keyframes += "Angle=" + std::to_string(pick(-720, 720)) + "\n";
    keyframes += "Zoom=" + std::to_string(pick(1, 6) * 50) + "\n";
    keyframes += "OffsX=" + std::to_string(pick(-3, 3) * 20) + "\nOffsY=" + std::to_string(pick(-3, 3) * 20) + "\n";
    keyframes += "end\n";
  }
  return "object Container:Root\nGUID={R}\nobject o:Image\nGUID={O}\n" + keyframes + "end\nend\n";
}

TEST(EvaluationWalk, IncrementalCursorsAgreeWithASearchOfAllKeyframes) {
  // The fixed seed repeats the same slides and walks on every run, so a reported failure can be
  // reproduced.
  std::mt19937 rng(20261217);
  for (int slide = 0; slide < 200; ++slide) {
    std::string text = RandomSlide(rng);
    TLoadedProps loaded(text, {6000, 0, 0});
    TOrvObjectProps* p = loaded.At({0});
    double t = std::uniform_real_distribution<double>(-500, 6500)(rng);
    for (int step = 0; step < 300; ++step) {
      // One step in ten jumps anywhere, one lands on the 250 ms grid of the keyframe times, three
      // go back and five go forward by less than 300 ms. So the cursors have to move both ways,
      // pass several keyframes at once and stop exactly on one.
      switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
        case 0: t = std::uniform_real_distribution<double>(-1000, 7000)(rng); break;
        case 1: t = std::uniform_int_distribution<int>(-2, 26)(rng) * 250.0; break;
        case 2: case 3: case 4: t -= std::uniform_real_distribution<double>(0, 300)(rng); break;
        default: t += std::uniform_real_distribution<double>(0, 300)(rng); break;
      }
      EvaluateObjectProps(loaded.Props.Get(), t, true);
      TExpected e = BruteForce(p, t);
      for (int32_t g = 0; g < kGroupCount; ++g) {
        ASSERT_EQ(p->Cursors[g].Last >= 0, e.hasKeyframes[g]);
        if (e.hasKeyframes[g]) {
          ASSERT_NEAR(p->Cursors[g].Fraction, e.fraction[g], 1e-9) << text << " t=" << t;
        }
      }
      for (int32_t row = 0; row < kRowCount; ++row) {
        // Looser than for the fraction, because the values are compared in single precision and
        // the pan divides by a weight that can be small.
        ASSERT_NEAR(p->Values[row], e.values[row], 1e-3) << text << " row " << row << " t=" << t;
      }
    }
  }
}

}  // namespace
}  // namespace cv
