/*
 * Builds slide show sources from small project texts and checks what they report. The main subject
 * is the timeline: slide end times and transitions become spans, indexes past the last slide
 * continue into later passes of the show, and a time is turned back into such an index. The other
 * tests cover repeat modes, end actions, options and their defaults, the screen saver's overrides
 * and the input for which no source is made. Some read the project tree after loading, because
 * creating a source also writes keys into it.
 */
#include "slides/cvOrvSource2.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "core/cxExceptions.h"
#include "slides/cvOrvTimings2.h"
#include "tests/slides/SourceTestUtils.h"

namespace cv {
namespace {

// Three slides ending at 5000, 9000 and 15000; every transition lasts
// 2000 ms but the second slide's, which lasts 1000.
std::string ThreeSlides(const std::string& mainKeys = "") {
  // mainKeys must come before the effect object, so that they are read as keys of [Main] and not
  // of the object. Slide lengths are 5000, 4000 and 6000 ms.
  return "[Main]\n" + mainKeys + "object TheEffect:AnEffect\n  time=2000\nend\n" + Times({5000, 9000, 15000}) +
         SlideEntry(1, "slideid=intro\n", "  ref=dissolve\n  time=2000\n") +
         SlideEntry(2, "Picture=pics\\beach.JPG\nPers_EndAction=LOOP\n", "  ref=dissolve\n  time=1000\n") +
         SlideEntry(3, "Pers_EndAction=pause\nPers_RunApp=1\nRunAppFN=tool.exe\n",
                    "  ref=dissolve\n  time=2000\n");
}

TEST(OrvSource, Timeline) {
  TestSource s(ThreeSlides());
  ASSERT_EQ(s->GetSlideCount(), 3);
  EXPECT_EQ(s->GetShowLength(), 15000);
  struct Span {
    double start, end, in, next;
  };
  // Each next value is the incoming transition of the slide that follows. The last slide's 2000
  // comes from the first one, as the show repeats by default.
  const Span spans[] = {{0, 5000, 2000, 1000}, {5000, 9000, 1000, 2000}, {9000, 15000, 2000, 2000}};
  for (int i = 0; i < 3; ++i) {
    TSlideSpan span;
    EXPECT_EQ(s->GetSlideSpan(i, span), 0);
    EXPECT_EQ(span.Start, spans[i].start) << i;
    EXPECT_EQ(span.End, spans[i].end) << i;
    EXPECT_EQ(span.InTransition, spans[i].in) << i;
    EXPECT_EQ(span.NextTransition, spans[i].next) << i;
  }
  TSlideSpan span;
  // GetSlideSpan returns the pass and fills the span in show time. Index 4 is slide 1 of pass 1,
  // so 15000 is added to its 5000 and 9000.
  EXPECT_EQ(s->GetSlideSpan(4, span), 1);
  EXPECT_EQ(span.Start, 20000);
  EXPECT_EQ(span.End, 24000);
  // Negative indexes do not count back through the slides. Index -1 is one long span that ends
  // where the show begins and leads into the first slide's transition; -7 gets the span before
  // that, and both return -1.
  EXPECT_EQ(s->GetSlideSpan(-1, span), -1);
  EXPECT_EQ(span.Start, -1073741823);
  EXPECT_EQ(span.End, 0);
  EXPECT_EQ(span.NextTransition, 2000);
  EXPECT_EQ(s->GetSlideSpan(-7, span), -1);
  EXPECT_EQ(span.Start, -2147483647);
  EXPECT_EQ(span.End, -1073741823);
  EXPECT_EQ(s->GetSlideSpan(INT_MAX, span), INT_MAX / 3);
}

TEST(OrvSource, FindSlideAtTime) {
  TestSource s(ThreeSlides());
  struct Case {
    double time;
    int32_t slide;
  };
  // A slide owns its end time but not its start: 5000 is still slide 0 and 5000.5 is slide 1,
  // which also puts time 0 before the show. For 1e12 there are 66666666 full passes with 10000 ms
  // left, which is slide 2, so the index is 66666666 * 3 + 2 = 200000000. Larger times stop at
  // INT_MAX, and NaN counts as before the show.
  const Case cases[] = {
      {-5, -1},      {0, -1},      {0.5, 0},    {5000, 0},     {5000.5, 1},  {9000, 1},
      {15000, 2},    {15001, 3},   {20000, 3},  {20001, 4},    {30000, 5},   {30000.25, 6},
      {-3e9, -1},    {1e12, 200000000},         {1e300, INT_MAX},            {std::numeric_limits<double>::infinity(), INT_MAX},
      {std::numeric_limits<double>::quiet_NaN(), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s->FindSlideAtTime(c.time), c.slide) << c.time;
    // The round trip is checked only for indexes that name one exact slide. INT_MAX is a limit and
    // -1 also answers for NaN and -3e9, so their spans need not contain the time.
    if (c.slide < 0 || c.slide == INT_MAX) continue;
    TSlideSpan span;
    s->GetSlideSpan(c.slide, span);
    EXPECT_TRUE(span.Start <= c.time && c.time <= span.End) << c.time;
  }
}

TEST(OrvSource, ZeroLengthShowsAndEmptyShows) {
  TestSource zero("[Main]\n" + Times({0, 0}));
  EXPECT_EQ(zero->GetShowLength(), 0);
  EXPECT_EQ(zero->FindSlideAtTime(0), -1);
  // With a length of 0 there are no passes to divide the time into, so any time after 0 gives the
  // last slide.
  EXPECT_EQ(zero->FindSlideAtTime(10), 1);
  EXPECT_EQ(zero->FindSlideAtTime(1e18), 1);

  TestSource empty("[Main]\n[Times]\nopt_slidescount=0\n");
  EXPECT_EQ(empty->GetSlideCount(), 0);
  EXPECT_EQ(empty->FindSlideAtTime(100), -1);
  TSlideSpan span;
  // Without slides the span is still filled in, with an end of 0, and an index past the end
  // reports pass 0 instead of dividing by the slide count.
  EXPECT_EQ(empty->GetSlideSpan(5, span), 0);
  EXPECT_EQ(span.End, 0);
  EXPECT_EQ(empty->GetSlideSpan(-1, span), -1);

  TestSource negative("[Main]\n[Times]\nopt_slidescount=-4\n");
  EXPECT_EQ(negative->GetSlideCount(), 0);
}

TEST(OrvSource, ShortSlidesClipTheirIncomingTransition) {
  TestSource s("[Main]\nobject TheEffect:AnEffect\n  time=2000\nend\n" + Times({1000}) +
               SlideEntry(1, "", "  ref=dissolve\n  time=2000\n"));
  // The only slide lasts 1000 ms, so its incoming 2000 is cut to that. It also follows itself when
  // the show repeats, and there NextTransition keeps the full 2000.
  EXPECT_EQ(s->GetSlides()[0].InTransition, 1000);
  EXPECT_EQ(s->GetSlides()[0].NextTransition, 2000);
}

TEST(OrvSource, RepeatModes) {
  struct Case {
    const char* keys;
    int32_t mode;
    double lastNext;
  };
  // Values are compared without regard to case, and an unknown one means repeat. With close or
  // stop nothing follows the last slide, so its next transition is 0.
  const Case cases[] = {
      {"", kRepeatModeRepeat, 2000},
      {"opt_repeat=CLOSE\n", kRepeatModeClose, 0},
      {"opt_repeat=stop\n", kRepeatModeStop, 0},
      {"opt_repeat=whatever\n", kRepeatModeRepeat, 2000},
  };
  for (const Case& c : cases) {
    TestSource s(ThreeSlides(c.keys));
    EXPECT_EQ(s->GetRepeatMode(), c.mode) << c.keys;
    EXPECT_EQ(s->GetSlides()[2].NextTransition, c.lastNext) << c.keys;
  }
}

// 30,000 slides of 2000 ms each whose transitions cycle through "default"
// (the project's 1500 ms, a definition being checked), "quick" (none) and
// a dissolve of its own 2500 ms, clipped to the slide's 2000 as it comes
// in. Such a show opens, and its spans follow the same rule throughout.
TEST(OrvSource, ManySlidesKeepTheirTimesAndTransitions) {
  constexpr int kSlides = 30000;
  std::string project;
  for (const char* repeat : {"", "opt_repeat=close\n"}) {
    project = std::string("[Main]\n") + repeat +
              "object TheEffect:AnEffect\n  time=1500\n  object d:dissolve\n    checked=1\n  end\nend\n"
              "[Times]\nopt_slidescount=" + std::to_string(kSlides) + "\n";
    for (int n = 1; n <= kSlides; ++n)
      project += "opt_synchpos" + std::to_string(n) + "=" + std::to_string(n * 2000) + "\n";
    const char* entries[] = {"  ref=dissolve\n  time=2500\n", "  ref=default\n", "  ref=quick\n"};
    // n counts from 1, so the first slide takes entries[1], the default of 1500, the second has
    // none and the third has the 2500.
    for (int n = 1; n <= kSlides; ++n) project += SlideEntry(n, "", entries[n % 3]);
    TestSource s(project);
    ASSERT_EQ(s->GetSlideCount(), kSlides);
    EXPECT_EQ(s->GetShowLength(), 2000.0 * kSlides);
    const bool repeats = *repeat == 0;
    struct Case {
      int32_t index;
      double in, next;
    };
    const Case cases[] = {
        {0, 1500, 0},     {1, 0, 2500},     {2, 2000, 1500},
        {14998, 0, 2500}, {14999, 2000, 1500}, {15000, 1500, 0},
        {kSlides - 1, 2000, repeats ? 1500.0 : 0.0},
    };
    for (const Case& c : cases) {
      TSlideSpan span;
      EXPECT_EQ(s->GetSlideSpan(c.index, span), 0) << c.index;
      EXPECT_EQ(span.Start, 2000.0 * c.index) << c.index;
      EXPECT_EQ(span.End, 2000.0 * (c.index + 1)) << c.index;
      EXPECT_EQ(span.InTransition, c.in) << c.index;
      EXPECT_EQ(span.NextTransition, c.next) << c.index << " " << repeat;
    }
    TSlideSpan span;
    // Index kSlides + 2 is slide 2 of the second pass. That holds for the closing show as well:
    // spans continue past the end whatever the repeat mode is.
    EXPECT_EQ(s->GetSlideSpan(kSlides + 2, span), 1);
    EXPECT_EQ(span.Start, 2000.0 * (kSlides + 2));
    EXPECT_EQ(span.InTransition, 2000);
    // The extra millisecond is needed because 40000000 itself is the end of slide 19999.
    EXPECT_EQ(s->FindSlideAtTime(2000.0 * 20000 + 1), 20000);
  }
}

// End times may be equal, as in the zero-length show, but may not fall, and a first time below 0
// is refused too. Null arguments and more than 100000 slides raise the same exception type.
TEST(OrvSource, DecreasingTimesAreRefused) {
  TRef<TIniFile> tree = LoadIni("[Main]\n" + Times({5000, 4000}));
  TRef<TFileAccessor> accessor = DiskAccessor();
  try {
    CreateOrvSource(accessor.Get(), tree.Get(), true, false);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), u"Incorrect time");
    EXPECT_EQ(e.UnitName(), u"cvOrvSource2");
  }
  // Still the caller's.
  EXPECT_EQ(tree->RefCount(), 1);
  EXPECT_THROW(CreateOrvSource(accessor.Get(), LoadIni("[Main]\n" + Times({-1})).Get(), false, false),
               EAssertionFailed);
  EXPECT_THROW(CreateOrvSource(nullptr, tree.Get(), false, false), EAssertionFailed);
  EXPECT_THROW(CreateOrvSource(accessor.Get(), nullptr, false, false), EAssertionFailed);
  EXPECT_THROW(TestSource("[Times]\nopt_slidescount=100001\n"), EAssertionFailed);
}

TEST(OrvSource, EndActionsAndPrograms) {
  struct Case {
    const char* mainKeys;
    int32_t slide;
    bool waits;
    double value;
  };
  // Slide 1 loops, and its value of 3000 equals its 4000 ms less the incoming 1000. In a manual
  // show slides wait unless their own action is Timer. Index 5 follows the [Slide6] entry although
  // the slide it repeats pauses, so the entry is looked up by the continued index; index 6 has
  // none and waits.
  const Case cases[] = {
      {"", 0, false, 0}, {"opt_manualshow=1\n", 0, true, 0}, {"", 1, true, 3000},
      {"", 2, true, 0},  {"opt_manualshow=1\n", 5, false, 0}, {"opt_manualshow=1\n", 6, true, 0},
  };
  for (const Case& c : cases) {
    TestSource s(ThreeSlides(c.mainKeys) + "[Slide6]\nPers_EndAction=Timer\n");
    // Starting from -1 shows that GetEndAction writes the value even when it returns false.
    double value = -1;
    EXPECT_EQ(s->GetEndAction(c.slide, value), c.waits) << c.slide << c.mainKeys;
    EXPECT_EQ(value, c.value) << c.slide;
  }
  TestSource s(ThreeSlides("opt_manualshow=1\n") + "[Slide4]\nPers_EndAction=timer\n");
  double value = -1;
  EXPECT_FALSE(s->GetEndAction(3, value));
  std::u16string program;
  EXPECT_TRUE(s->GetRunApp(2, program));
  EXPECT_EQ(program, u"tool.exe");
  EXPECT_FALSE(s->GetRunApp(0, program));
  // A slide without a program clears the string, so tool.exe from the call before does not remain.
  EXPECT_EQ(program, u"");
}

TEST(OrvSource, OptionsAndSlideIds) {
  TestSource s(ThreeSlides("opt_scr_hidercolor=16744576\nopt_scr_unsharpamount=12.5\nopt_motion_blur_frames=3\n"
                           "opt_motion_blur_fade=40\nopt_pausewheninactive=0\n"));
  // The number is 0xFF8080 with red in the lowest byte, so blue is the one at 0xFF.
  EXPECT_EQ(s->GetHiderColor().R, 0x80);
  EXPECT_EQ(s->GetHiderColor().G, 0x80);
  EXPECT_EQ(s->GetHiderColor().B, 0xFF);
  EXPECT_FLOAT_EQ(s->GetUnsharpAmount(), 12.5f);
  EXPECT_EQ(s->GetMotionBlurFrames(), 3);
  EXPECT_EQ(s->GetMotionBlurFade(), 40);
  EXPECT_FALSE(s->PausesWhenInactive());
  EXPECT_EQ(s->GetSlides()[0].SlideId, u"intro");
  // Without a slideid key the id is the picture's file name, less folder and extension. The third
  // slide has neither key, so its id is empty.
  EXPECT_EQ(s->GetSlides()[1].SlideId, u"beach");
  EXPECT_EQ(s->GetSlides()[2].SlideId, u"");
  // The size keys are added, empty, when missing.
  TIniSection* main = s.tree->FindSection(u"Main");
  ASSERT_NE(main->FindItem(u"opt_scr_width"), nullptr);
  EXPECT_EQ(GetValue(main->FindItem(u"opt_scr_width")), u"");
  // The added width key is empty, and the effect manager then works with a width of 1920.
  EXPECT_EQ(s->GetEffectManager()->GetWidth(), 1920);
  EXPECT_TRUE(TestSource(ThreeSlides())->PausesWhenInactive());
}

TEST(OrvSource, ScreenSaverOverridesTheProject) {
  TestSource saver(ThreeSlides("opt_repeat=close\nopt_hidecursor=0\n"), true);
  EXPECT_TRUE(saver->IsScreenSaver());
  EXPECT_EQ(saver->GetRepeatMode(), kRepeatModeRepeat);
  TIniSection* main = saver.tree->FindSection(u"Main");
  struct Key {
    const char16_t* key;
    const char16_t* value;
  };
  // The overrides are written into the tree itself, replacing the project's close and 0, so code
  // that reads [Main] later sees the same values as the source.
  for (const Key& k : {Key{u"opt_ssaver", u"1"}, Key{u"opt_fcp", u"0"}, Key{u"opt_hidecursor", u"1"},
                       Key{u"opt_scr_full", u"1"}, Key{u"opt_repeat", u"repeat"}})
    EXPECT_EQ(GetValue(main->FindItem(k.key)), k.value);

  TestSource plain(ThreeSlides("opt_repeat=close\n"));
  // An ordinary show gets opt_ssaver written as well, with 0, but keeps its own repeat mode.
  EXPECT_EQ(GetValue(plain.tree->FindSection(u"Main")->FindItem(u"opt_ssaver")), u"0");
  EXPECT_EQ(plain->GetRepeatMode(), kRepeatModeClose);

  EXPECT_TRUE(IsScreenSaverFileName(u"/opt/show/Player.SCR"));
  EXPECT_FALSE(IsScreenSaverFileName(u"/opt/show/player.exe"));
  // Only the extension of the last path part counts, in either case; a folder ending in .scr does
  // not make a screen saver.
  EXPECT_FALSE(IsScreenSaverFileName(u"/opt/show.scr/player"));
}

// The timing holds whatever was last stored in Time, and a reader with the interface pointer sees
// a new value at its next call.
TEST(OrvSource, Timing) {
  TRef<TTiming> timing = TRef<TTiming>::Adopt(New<TTiming>(1250.5));
  ITiming* reader = timing.Get();
  EXPECT_EQ(reader->GetTime(), 1250.5);
  timing->Time = 3;
  EXPECT_EQ(reader->GetTime(), 3);
}

}  // namespace
}  // namespace cv
