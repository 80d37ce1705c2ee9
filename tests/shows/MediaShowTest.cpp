// The media show (tests/shows/media) played by tools/showframes: an animated
// GIF as an image and as a video, and an H.264 clip with a start, an offset
// into the file, a speed and a duration; media/rules.md says the rules in
// words.
#include "tests/shows/ShowsTestUtils.h"

namespace cv::showstest {
namespace {

constexpr int32_t kW = 192, kH = 108;
constexpr uint32_t kRed = 0xFFC03020u, kGreen = 0xFF30B040u, kBlue = 0xFF2040C0u, kGrey = 0xFFE0E0E0u;

struct TMoment {
  int t;
  uint32_t color;
  int tolerance;
};

class MediaShow : public ShowsTest {
 protected:
  void Expect(const std::vector<TMoment>& moments) {
    std::vector<int> times;
    for (const TMoment& m : moments) times.push_back(m.t);
    const TFrames played = Frames(Pack("media.ovshow", Project("media"), Media("media")), kW, kH, times);
    ASSERT_EQ(played.run.exitCode, 0) << played.run.errors;
    ASSERT_EQ(played.frames.size(), moments.size());
    for (size_t i = 0; i < moments.size(); ++i) {
      const TMoment& m = moments[i];
      SCOPED_TRACE("t = " + std::to_string(m.t));
      int wrong = 0;
      for (uint32_t y = 0; y < uint32_t(kH); y += 3)
        for (uint32_t x = 0; x < uint32_t(kW); x += 3) {
          const uint32_t got = played.frames[i].At(x, y);
          if (!Near(got, m.color, m.tolerance) && wrong++ < 3) ADD_FAILURE() << "(" << x << ", " << y << ") is " << Hex(got) << ", not " << Hex(m.color);
        }
      EXPECT_EQ(wrong, 0);
    }
  }
};

TEST_F(MediaShow, AnAnimatedGifAsAnImageStepsByItsDelays) {
  Expect({
      {100, kRed, 0},
      {200, kRed, 0},  // a cell lasts while t <= its end
      {210, kGreen, 0},
      {500, kGreen, 0},
      {510, kBlue, 0},
      {1000, kBlue, 0},
      {1010, kRed, 0},  // the second cycle
      {1350, kGreen, 0},
      {1750, kBlue, 0},
      {2100, kBlue, 0},  // two cycles done: the last cell stays
      {2900, kBlue, 0},
  });
}

TEST_F(MediaShow, AnAnimatedGifAsAVideoPlaysItsFramesInCycles) {
  // Slide 2 starts at 3000; frame index round(t x 5 / 1000) at t + 0.25
  // frames, so rounding and truncation agree.
  Expect({
      {3050, kRed, 0},     // index 0: 0 ms
      {3250, kGreen, 0},   // index 1: 200 ms
      {3450, kGreen, 0},   // index 2: 400 ms
      {3650, kBlue, 0},    // index 3: 600 ms
      {3850, kBlue, 0},    // index 4: 800 ms
      {4250, kGreen, 0},   // index 6: 1200 ms, reduced to 200
      {4450, kGreen, 0},   // index 7: 400 ms
      {4650, kBlue, 0},    // index 8: 600 ms
  });
}

TEST_F(MediaShow, AnAnimatedGifAsAVideoStartsEachCycleOnItsFirstFrame) {
  Expect({
      {4050, kRed, 0},  // index 5: 1000 ms, a whole cycle: the first frame again
      {5050, kRed, 0},  // index 10: 2000 ms, two cycles
      {5250, kGreen, 0},  // index 11: 2200 ms, 200 in its cycle
  });
}

TEST_F(MediaShow, AnH264ClipShowsTheSecondItsTimeMappingGives) {
  // Slide 3 starts at 6000.
  Expect({
      {6500, kRed, 2},     // before its start: the file at 500 ms
      {7200, kRed, 2},     // (1200 - 1000) x 2 + 500 = 900
      {7400, kGreen, 2},   // 1300
      {7900, kBlue, 2},    // 2300
      {8300, kGrey, 2},    // 3100
      {8490, kGrey, 2},    // 3480
      {10000, kGrey, 2},   // past 1000 + 3000 / 2: rests on 3500
  });
}

}  // namespace
}  // namespace cv::showstest
