// The timeline show (tests/shows/timeline) played by tools/showframes: its
// spans, the time before the first slide, cross-fades at exact times, every
// repeat mode, a slide of length 0 and a slide shorter than its cross-fade;
// timeline/rules.md says the rules in words.
#include "tests/shows/ShowsTestUtils.h"

namespace cv::showstest {
namespace {

constexpr int32_t kW = 192, kH = 108;
constexpr uint32_t kBack = 0xFF204060u, kRed = 0xFFE01010u, kGreen = 0xFF10C020u, kBlue = 0xFF2030E0u,
                   kYellow = 0xFFE0D010u;

struct TMoment {
  int t;
  uint32_t color;
};

class TimelineShow : public ShowsTest {
 protected:
  // Plays the variant and checks the whole frame at each moment: every
  // slide is one colour, so every pixel must have it.
  void Expect(const std::string& project, const std::vector<TMoment>& moments) {
    const std::string show = Pack("timeline.ovshow", project, Media("timeline"));
    std::vector<int> times;
    for (const TMoment& m : moments) times.push_back(m.t);
    const TFrames played = Frames(show, kW, kH, times);
    ASSERT_EQ(played.run.exitCode, 0) << played.run.errors;
    ASSERT_EQ(played.frames.size(), moments.size());
    for (size_t i = 0; i < moments.size(); ++i) {
      SCOPED_TRACE("t = " + std::to_string(moments[i].t));
      const Pixels& f = played.frames[i];
      ASSERT_EQ(f.width, uint32_t(kW));
      ASSERT_EQ(f.height, uint32_t(kH));
      int wrong = 0;
      for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x)
          if (f.At(x, y) != moments[i].color && wrong++ == 0)
            ADD_FAILURE() << "(" << x << ", " << y << ") is " << Hex(f.At(x, y)) << ", not " << Hex(moments[i].color);
      EXPECT_EQ(wrong, 0);
    }
  }
};

// The moments every repeat mode shares: the first pass of the show.
std::vector<TMoment> FirstPass() {
  return {
      {0, kBack},  // before the first slide: its fade at alpha 0
      {250, CrossFade(kBack, kRed, 250, 1000)},
      {500, CrossFade(kBack, kRed, 500, 1000)},
      {1000, kRed},
      {2990, kRed},
      {3000, kRed},  // slide 2 starts: its fade at alpha 0
      {3250, CrossFade(kRed, kGreen, 250, 1000)},
      {3750, CrossFade(kRed, kGreen, 750, 1000)},
      {4000, kGreen},
      {5990, kGreen},
      // Slide 4 starts at 6000 with the slide of length 0 as its outgoing
      // slide: that one stays visible until 6000 + 1000.
      {6000, kBlue},
      {6250, CrossFade(kBlue, kYellow, 250, 1000)},
      {6500, CrossFade(kBlue, kYellow, 500, 1000)},
      {6750, CrossFade(kBlue, kYellow, 750, 1000)},
      {7000, kYellow},
      {8990, kYellow},
  };
}

TEST_F(TimelineShow, RepeatPlaysTheShowAgainWithTheFirstFadeFromTheLastSlide) {
  std::vector<TMoment> moments = FirstPass();
  // The last slide's next transition is the first slide's (1000 ms) when
  // the show repeats; the second pass starts at the show length, 9000.
  moments.insert(moments.end(), {
                                    {9000, kYellow},
                                    {9250, CrossFade(kYellow, kRed, 250, 1000)},
                                    {9750, CrossFade(kYellow, kRed, 750, 1000)},
                                    {10000, kRed},
                                    {12500, CrossFade(kRed, kGreen, 500, 1000)},
                                    {15250, CrossFade(kBlue, kYellow, 250, 1000)},
                                    {18500, CrossFade(kYellow, kRed, 500, 1000)},
                                });
  Expect(Project("timeline"), moments);
}

TEST_F(TimelineShow, EveryRepeatModeEndsAsItsNameSays) {
  struct Case {
    const char* repeat;
    bool repeats;
  };
  const Case cases[] = {
      {"close", false}, {"stop", false}, {"CLOSE", false}, {"Stop", false},
      {"twice", true},  // an unknown mode counts as "repeat"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repeat);
    std::vector<TMoment> moments = {{250, CrossFade(kBack, kRed, 250, 1000)}, {8990, kYellow}};
    if (c.repeats)
      moments.insert(moments.end(), {{9250, CrossFade(kYellow, kRed, 250, 1000)}, {12500, CrossFade(kRed, kGreen, 500, 1000)}});
    else  // the show ends: its last slide holds, with no fade after it
      moments.insert(moments.end(), {{9250, kYellow}, {12500, kYellow}});
    Expect(Replaced(Project("timeline"), "opt_repeat=repeat", std::string("opt_repeat=") + c.repeat), moments);
  }
}

TEST_F(TimelineShow, ASlideShorterThanItsFadeHoldsTheWindowBack) {
  // Slide 2 lasts 3000 ms and fades in over 5000: the fade runs at its own
  // length and is never finished. Slide 1's next transition is those 5000
  // ms, so it stays visible until 8000 and the window of three slides
  // around the time holds slides 1 to 3 until then: at 6250 the newest
  // held slide is the slide of length 0, fading in from slide 2 over its
  // own 500 ms; once slide 2's visible end (6000 + 500) has passed, it
  // shows alone; after 8000 the window moves on to slide 4.
  std::string project = Project("timeline");
  const std::string slide2 = "slideid=green\nobject TheEffect:AnEffect\n  ref=dissolve\n  time=1000";
  project = Replaced(project, slide2, "slideid=green\nobject TheEffect:AnEffect\n  ref=dissolve\n  time=5000");
  Expect(project, {
                      {3000, kRed},
                      {4500, CrossFade(kRed, kGreen, 1500, 5000)},
                      {5990, CrossFade(kRed, kGreen, 2990, 5000)},
                      {6250, CrossFade(kGreen, kBlue, 250, 500)},
                      {7000, kBlue},
                      {8500, kYellow},
                  });
}

}  // namespace
}  // namespace cv::showstest
