// Slide production: the slide size of a window (fit, cover, the fixed-size
// rule, ties to even), the slide rectangle, the window search that must end
// for any time, the cache's window and the container it keeps, containers
// of later repetitions, and dialog slides by name.
#include "slides/cvOrvSlideUtils3.h"

#include <gtest/gtest.h>

#include "core/cxExceptions.h"
#include "tests/slides/SourceTestUtils.h"

namespace cv {
namespace {

// Slide i ends at i * 1000 ms, so every slide lasts one second. slideKeys goes into [Slide1]
// alone, ahead of the Root object, and must end with a newline because the object line follows it
// directly.
std::string Show(const std::string& mainKeys, int slides, const std::string& slideKeys = "") {
  std::string text = "[Main]\n" + mainKeys + "[Times]\nopt_slidescount=" + std::to_string(slides) + "\n";
  for (int i = 1; i <= slides; ++i) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 1000) + "\n";
  for (int i = 1; i <= slides; ++i)
    text += "[Slide" + std::to_string(i) + "]\n" + (i == 1 ? slideKeys : "") + "object Container:Root\nGUID={R" +
            std::to_string(i) + "}\nend\n";
  return text;
}

// Puts a producer on a parsed show and gives it a timing at 0, which BuildContainer needs. Members
// are destroyed in reverse order, so keep show declared first: the producer is made from its
// source and has to be released before it.
struct TProducer {
  explicit TProducer(const std::string& text) : show(text) {
    producer = TRef<TSlideProducer>::Adopt(New<TSlideProducer>(show.source.Get(), false,
                                                                TOrvSlideHost::TEffectResourceProc{}, nullptr));
    timing = TRef<TTiming>::Adopt(New<TTiming>(0));
    producer->SetCurrentTiming(timing.Get());
  }
  TestSource show;
  TRef<TSlideProducer> producer;
  TRef<TTiming> timing;
};

// Each case builds a new producer, because the result depends on the project keys as well as the
// window. In the third case 1002 * 0.999 = 1000.998 rounds to 1001, which is odd and below 2000,
// so it becomes 1002. In the fourth the width of 1001 is odd too, but equals the window's and
// stays. With the fixed-size rule the slide still shrinks to a smaller window, and stops at
// 1920x1080 in a larger one.
TEST(SlideProducer, SlideSizeOfAWindow) {
  struct Case {
    const char* keys;
    TSize window;
    bool cover;
    TSize slide;
  };
  const Case cases[] = {
      // 562.5 rounds to the even 562; a 16:9 slide fits the width.
      {"opt_scr_width=1920\nopt_scr_height=1080\n", {1000, 600}, false, {1000, 562}},
      // 1066.67 rounds to 1067, odd but not below the window's 1000.
      {"opt_scr_width=1920\nopt_scr_height=1080\n", {1000, 600}, true, {1067, 600}},
      // An odd side below the window's grows by one.
      {"opt_scr_width=1000\nopt_scr_height=999\n", {1002, 2000}, false, {1002, 1002}},
      {"opt_scr_width=1000\nopt_scr_height=999\n", {1001, 2000}, false, {1001, 1000}},
      {"opt_scr_width=1920\nopt_scr_height=1080\nopt_scr_fullfixedsize=1\n", {1280, 1024}, false, {1280, 720}},
      {"opt_scr_width=1920\nopt_scr_height=1080\nopt_scr_fullfixedsize=1\n", {2560, 1600}, false, {1920, 1080}},
      // Older projects take the window's aspect, or opt_scr_ratio.
      {"MinorVersion=12\nopt_scr_width=1920\nopt_scr_height=1080\n", {800, 800}, false, {800, 800}},
      {"MinorVersion=12\nopt_scr_ratio=2\nopt_scr_width=1920\nopt_scr_height=1080\n", {800, 800}, false, {800, 400}},
      {"opt_scr_width=1920\nopt_scr_height=1080\n", {0, 0}, false, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + std::to_string(c.window.cx) + "x" + std::to_string(c.window.cy));
    TProducer p(Show(c.keys, 2));
    p.producer->SetWindowSize(c.window, 100, 100, c.cover);
    EXPECT_EQ(p.producer->GetSlideSize().cx, c.slide.cx);
    EXPECT_EQ(p.producer->GetSlideSize().cy, c.slide.cy);
    EXPECT_EQ(p.producer->IsCover(), c.cover);
  }
}

// GetSlideRect takes its window as an argument, so SetWindowSize is not called first. For 1000x600
// the slide is 562 high, and (600 - 562) / 2 = 19 gives the top edge, with the bottom at 19 + 562
// = 581. A window without height gives an all-zero rectangle, not one 640 wide.
TEST(SlideProducer, SlideRectangles) {
  TProducer p(Show("opt_scr_width=1920\nopt_scr_height=1080\nopt_scr_fullfixedsize=1\n", 2));
  struct Case {
    TSize window;
    TRect rect;
  };
  // Never the fixed-size rule, always the show's aspect, centred.
  const Case cases[] = {{{1000, 600}, {0, 19, 1000, 581}}, {{1920, 1200}, {0, 60, 1920, 1140}}, {{640, 0}, {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    const TRect r = p.producer->GetSlideRect(c.window);
    EXPECT_EQ(r.Left, c.rect.Left);
    EXPECT_EQ(r.Top, c.rect.Top);
    EXPECT_EQ(r.Right, c.rect.Right);
    EXPECT_EQ(r.Bottom, c.rect.Bottom);
  }
}

// A show of length 0 or a time far before every span once made the search
// walk for ever.
TEST(SlideProducer, TheWindowSearchEndsForAnyTime) {
  TProducer zero("[Main]\n[Times]\nopt_slidescount=3\nopt_synchpos1=0\nopt_synchpos2=0\nopt_synchpos3=0\n"
                 "[Slide1]\n[Slide2]\n[Slide3]\n");
  TProducer plain(Show("", 3));
  // Besides ordinary times, these reach far outside the range of int32_t on both sides, so an
  // index computed from them must be limited before it is stored.
  const double times[] = {0, 500, 1e9, -1073741824.0, -2e9, -1e300, 1e300};
  for (TProducer* p : {&zero, &plain})
    for (double t : times) {
      SCOPED_TRACE(t);
      int32_t first = 0, second = 0;
      p->producer->FindSlideWindow(t, first, second);
      // -1 stands for the time before the show and is the lowest index the search may return. The
      // exact window is left open here, since only the end of the search and the order of the two
      // indexes matter for such times.
      EXPECT_GE(first, -1);
      EXPECT_GE(second, first);
    }
  int32_t first, second;
  // 1500 lies in the second slide, which runs from 1000 to 2000, hence index 1.
  plain.producer->FindSlideWindow(1500, first, second);
  EXPECT_EQ(first, 1);
  plain.producer->FindSlideWindow(-5, first, second);
  EXPECT_EQ(first, -1);
}

TEST(SlideCache, TheWindowAtTheStart) {
  struct Case {
    const char* firstSlideKeys;
    std::vector<int32_t> indexes;
  };
  // Both cases ask for time 0 with room for three containers. Where the window begins depends on
  // the first slide alone: with a transition to play, index -1 takes a place and slide 2 drops
  // out.
  const Case cases[] = {
      {"", {0, 1, 2}},
      // The first slide's incoming transition keeps the time before the show visible.
      {"object TheEffect:AnEffect\n  ref=Dissolve\n  time=500\nend\n", {-1, 0, 1}},
  };
  for (const Case& c : cases) {
    TProducer p(Show("", 4, c.firstSlideKeys));
    TRef<TSlideCache> cache = TRef<TSlideCache>::Adopt(New<TSlideCache>(p.producer.Get(), false, 3));
    // The window fills over several calls: Update returns true while it still has work to do, and
    // the fourth call at the same time finds nothing left.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(cache->Update(0));
    EXPECT_FALSE(cache->Update(0));
    ASSERT_EQ(cache->Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cache->Item(i)->index, c.indexes[size_t(i)]);
    // A negative index and a slide that starts before 0 must go together, so the container at -1
    // needs a slide of its own and the one at 0 must not start early.
    EXPECT_EQ(cache->Item(0)->index < 0, cache->Item(0)->slide && cache->Item(0)->slide->start < 0);
  }
}

TEST(SlideCache, TheLastContainerStaysUntilTheNewWindowHasOne) {
  TProducer p(Show("opt_repeat=repeat\n", 3));
  TRef<TSlideCache> cache = TRef<TSlideCache>::Adopt(New<TSlideCache>(p.producer.Get(), false, 1));
  std::vector<std::vector<int32_t>> changes;
  // Keeps only the indexes of each reported list, so the record stays usable after the callback
  // returns and holds on to no container.
  struct Recorder {
    std::vector<std::vector<int32_t>>* out;
    void Changed(TSlideCache*, TDrawContainer* const* items, int32_t n) {
      std::vector<int32_t> indexes;
      for (int32_t i = 0; i < n; ++i) indexes.push_back(items[i]->index);
      out->push_back(indexes);
    }
  } recorder{&changes};
  cache->OnChange = TSlidesChangeMethod::Of<&Recorder::Changed>(&recorder);
  EXPECT_TRUE(cache->Update(7500));
  ASSERT_EQ(cache->Count(), 1);
  // Index 7 is slide 1 of the third pass.
  EXPECT_EQ(cache->Item(0)->index, 7);
  // The show is 3000 ms long, so 7500 lies 1500 into the third pass. Two passes give the offset of
  // 6000, the index is 2 * 3 + 1 = 7, and the slide's own start of 1000 becomes 7000.
  EXPECT_EQ(cache->Item(0)->timeOffset, 6000);
  ASSERT_TRUE(cache->Item(0)->slide);
  EXPECT_EQ(cache->Item(0)->slide->index, 1);
  EXPECT_EQ(cache->Item(0)->span.Start, 7000);
  EXPECT_TRUE(cache->Update(500));
  EXPECT_FALSE(cache->Update(500));
  // The cache has room for one container, yet the list holds both 0 and 7 for one step. The old
  // container leaves only after the new one is in, so no reported list is empty during the jump.
  EXPECT_EQ(changes, (std::vector<std::vector<int32_t>>{{7}, {0, 7}, {0}}));
}

// Builds the producer by hand instead of through TProducer, which would set the timing and hide
// the first failure.
TEST(SlideProducer, ContainersNeedTheCurrentTiming) {
  TestSource show(Show("", 2));
  TRef<TSlideProducer> producer = TRef<TSlideProducer>::Adopt(
      New<TSlideProducer>(show.source.Get(), false, TOrvSlideHost::TEffectResourceProc{}, nullptr));
  // Adopt takes over the result, so a container returned by mistake would be released instead of
  // leaking when the expectation fails.
  EXPECT_THROW(TRef<TDrawContainer>::Adopt(producer->BuildContainer(0)), EAssertionFailed);
  EXPECT_THROW(New<TSlideCache>(producer.Get(), false, 4), EAssertionFailed);
  EXPECT_THROW(New<TSlideCache>(nullptr, false, 1), EAssertionFailed);
}

// A name is looked up in the custom dialog list without regard to case, and its position there
// picks the section: Prices is second, so dialog_2_. Other is not in the list and is found through
// the section name itself. An unknown name gives a null dialog, not an exception. Only dialog_2_
// sets DialogPause=0; without the key a dialog pauses.
TEST(SlideProducer, DialogsByName) {
  TProducer p(Show("opt_customdialogscount=2\ncustom_dialog1=Intro\ncustom_dialog2=Prices\n", 1) +
              "[dialog_1_]\nhelp=0\n[dialog_2_]\nhelp=1\nDialogPause=0\n[dialog_Other_]\n");
  struct Case {
    const char16_t* name;
    bool made;
    bool pause;
  };
  const Case cases[] = {{u"help", true, false},  // the first section with help on: dialog_2_
                        {u"PRICES", true, false}, {u"intro", true, true}, {u"Other", true, true}, {u"none", false, false}};
  for (const Case& c : cases) {
    TRef<TOrvDialog> dialog = TRef<TOrvDialog>::Adopt(p.producer->CreateDialog(c.name));
    ASSERT_EQ(bool(dialog), c.made);
    if (!dialog) continue;
    // The dialog carries the name as the caller wrote it, PRICES and not the project's Prices.
    EXPECT_EQ(dialog->dialogName, c.name);
    EXPECT_EQ(dialog->dialogPause, c.pause);
    EXPECT_EQ(dialog->fadePercent, 0);
    EXPECT_FALSE(dialog->drawn);
  }
}

}  // namespace
}  // namespace cv
