// The object tree and the slide: geometry of the plane, fit and centre
// modes, side tests, time windows, hit tests with their click actions,
// change tracking, the planning pass and the slide's timeline and
// background keys, on slides loaded from project text. Objects are of a
// small kind of the test's own that takes its content size from "Size".
#include "slides/cvOrvObjects4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/cvIni.h"
#include "imaging/CustomNavBar.h"
#include "imaging/SysBitmap.h"
#include "show/ColorGradeGenerator.h"
#include "tests/core/IniTestUtils.h"
#include "tests/render3d/DrawerTestUtils.h"

namespace cv {
namespace {

// Its content size comes from the Size key, its picture is whatever the test lends it, and it
// counts how often it is told that its required size changed.
class TSizedObject : public TOrvObject {
 public:
  using TOrvObject::TOrvObject;
  TPoint size;
  int32_t rerendered;
  // Size is read before the base class loads, so a call of GetContentSize during that load already
  // sees the new size.
  void LoadFromNode(TOrvObjectProps* p, bool reload) override {
    size = IniValueToPoint(p->FindNodeItem(u"Size"), TPoint{0, 0});
    TOrvObject::LoadFromNode(p, reload);
  }
  TFloatPoint GetContentSize() override { return {float(size.X), float(size.Y)}; }
  void RequiredSizeChanged() override { ++rerendered; }
  // Borrowed, not owned: the test sets it for one pass and clears it again.
  TSysBitmap* lut;
  TSysBitmap* GetImage() override { return lut; }
};

// Box and Image both become the test's own kind; for other types the factory returns null.
TOrvObject* MakeSized(TOrvObjectType type, TOrvObject* parent, TOrvObjectProps* props) {
  return type == pot_Box || type == pot_StaticImage ? New<TSizedObject>(parent, props) : nullptr;
}

// Installs the factory for the lifetime of the scope. The destructor puts the previous one back
// even when a failing ASSERT leaves the test early.
struct TFactoryScope {
  TObjectFactory previous = SetObjectFactory(&MakeSized);
  ~TFactoryScope() { SetObjectFactory(previous); }
};

// Answers the host's callbacks. The host is given this object's address, so it has to outlive the
// host.
struct TSizeSource {
  TSize size{1920, 1080};
  TSize Get() { return size; }
  TIniList* Section(std::u16string_view) { return nullptr; }
};

std::string Object(const std::string& name, const std::string& body, const std::string& children = "") {
  return "object " + name + ":Box\nGUID={" + name + "}\n" + body + children + "end\n";
}

std::string Key(const std::string& lines) { return "object k:KeyPoint\nTime=0\n" + lines + "end\n"; }

// A project of one slide lasting 0 .. 10000 ms whose root holds the text.
std::string Project(const std::string& objects, const std::string& slideKeys = "", const std::string& main = "") {
  // With this timeline slide 0 runs from 0 to opt_synchpos1.
  return "[Main]\n" + main + "[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\n" + slideKeys +
         "object Container:Root\nGUID={R}\n" + objects + "end\n";
}

// The order of the members matters: the factory is installed before the slide creates its objects,
// and destruction runs backwards, so the slide is released first, then the host, the tree and the
// sizes the host points to, and the factory last.
struct TLoadedSlide {
  TFactoryScope factory;
  TSizeSource sizes;
  TRef<TIniFile> tree;
  TRef<TOrvSlideHost> host;
  TRef<TOrvSlide> slide;

  // n is the slide's place in the timeline, counted from 0, and out a time that follows the
  // slide's end. The objects are read from Slide1 whatever n is.
  explicit TLoadedSlide(const std::string& text, int32_t n = 0, double out = 0) : tree(LoadIni(text)) {
    host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(
        nullptr, false, u"", TOrvSlideHost::TSlideSizeProc::Of<&TSizeSource::Get>(&sizes),
        TOrvSlideHost::TSectionProc::Of<&TSizeSource::Section>(&sizes), TOrvSlideHost::TEffectResourceProc{}));
    slide = TRef<TOrvSlide>::Adopt(New<TOrvSlide>(host.Get(), 1, nullptr));
    slide->Load(FindSection(tree.Get(), u"Main"), FindSection(tree.Get(), u"Slide1"),
                FindSection(tree.Get(), u"Times"), false, n, 0, out, false);
  }
  // Follows child indices down from the slide. The cast holds only for objects made by the test's
  // factory, so an empty path, which ends at the slide itself, must not be passed.
  TSizedObject* At(std::initializer_list<int32_t> path) const {
    TOrvObject* o = slide.Get();
    for (int32_t i : path) o = o->Child(i);
    return static_cast<TSizedObject*>(o);
  }
};

void ExpectPoint(T3DPoint p, float x, float y, float z, const char* what) {
  EXPECT_NEAR(p.X, x, 1e-3) << what;
  EXPECT_NEAR(p.Y, y, 1e-3) << what;
  EXPECT_NEAR(p.Z, z, 1e-3) << what;
}

TEST(ObjectTree, PlaneOfAHalfSizeObjectInTheSlide) {
  TLoadedSlide s(Project(Object("o", "Size=960,540\n")));
  s.slide->Update(0, true);
  TSizedObject* o = s.At({0});
  EXPECT_TRUE(o->planeValid);
  // The scale is 1920 / 960 = 2 and the origin is the slide's centre. The content starts half its
  // own size before the origin, so its left edge lies at 960 + 2 * -480 = 0.
  ExpectPoint(o->plane.Origin, 960, 540, 0, "origin");
  ExpectPoint(o->plane.AxisX, 2, 0, 0, "x");
  ExpectPoint(o->plane.AxisY, 0, 2, 0, "y");
  ExpectPoint(o->plane.AxisZ, 0, 0, 2, "z");
  EXPECT_FLOAT_EQ(o->contentX, -480);
  EXPECT_FLOAT_EQ(o->contentY, -270);
}

TEST(ObjectTree, FitPositionAndCentreModes) {
  // Percent positions count from the centre in halves of the slide: 100 gives 960 + 960 = 1920.
  // Cover takes the larger of 400 / 100 = 4 and 200 / 100 = 2, so the square fills the box and
  // overhangs it in height.
  struct Case {
    const char* what;
    std::string parentKeys, keys;
    double scaleX;
    float originX, contentX;
  } cases[] = {
      {"Pos.X 100 reaches the right edge", "", Key("Position=100,0\n"), 2, 1920, -480},
      {"Pos.X -50 in absolute pixels", "", "PosMode=Absolute\n" + Key("Position=-50,0\n"), 2, 960 - 50, -480},
      {"Cover of a square in a 2:1 box", "Size=400,200\nFitMode=None\n", "FitMode=cover\n", 4, 960, -480},
      {"None keeps the own size", "Size=400,200\nFitMode=None\n", "FitMode=None\n", 1, 960, -480},
      {"Absolute centre in content pixels", "Size=400,200\nFitMode=None\n",
       "FitMode=None\nCenterMode=Absolute\n" + Key("CenterPos=10,0\n"), 1, 960, -490},
      {"Percent centre 100 puts the edge on the position", "Size=400,200\nFitMode=None\n",
       "FitMode=None\n" + Key("CenterPos=100,0\n"), 1, 960, -960},
  };
  for (const Case& c : cases) {
    // Cases with parent keys nest an object of 100 by 100 in that parent; the others place one of
    // 960 by 540 directly in the slide.
    std::string child = c.parentKeys.empty() ? Object("o", "Size=960,540\n" + c.keys)
                                             : Object("p", c.parentKeys, Object("o", "Size=100,100\n" + c.keys));
    TLoadedSlide s(Project(child));
    s.slide->Update(0, true);
    TSizedObject* o = c.parentKeys.empty() ? s.At({0}) : s.At({0, 0});
    EXPECT_NEAR(o->scaleX, c.scaleX, 1e-9) << c.what;
    EXPECT_NEAR(o->plane.Origin.X, c.originX, 1e-3) << c.what;
    // The expected content origins are based on half of 960, so they fit only the objects placed
    // directly in the slide.
    if (c.parentKeys.empty()) {
      EXPECT_FLOAT_EQ(o->contentX, c.contentX) << c.what;
    }
  }
  // The content origins of the nested cases, in the object's own units.
  TLoadedSlide none(Project(Object("p", "Size=400,200\nFitMode=None\n",
                                   Object("o", "Size=100,100\nFitMode=None\nCenterMode=Absolute\n" +
                                                   Key("CenterPos=10,-20\n")))));
  none.slide->Update(0, true);
  // The absolute centre is subtracted from the usual start at minus half the size: -50 - 10 = -60
  // across and -50 + 20 = -30 down.
  EXPECT_FLOAT_EQ(none.At({0, 0})->contentX, -60);
  EXPECT_FLOAT_EQ(none.At({0, 0})->contentY, -30);
}

TEST(ObjectTree, ZeroSidesGiveNoScale) {
  // Two ways to a zero side: a Cover child in a parent without width, and an object that has no
  // width itself. Both end with scale 0 instead of a division by zero, and the second gets no
  // valid plane.
  TLoadedSlide s(Project(Object("p", "Size=0,200\nFitMode=None\n", Object("o", "Size=100,100\nFitMode=Cover\n")) +
                         Object("q", "Size=0,50\n")));
  s.slide->Update(0, true);
  EXPECT_EQ(s.At({0, 0})->scaleX, 0.0);
  EXPECT_EQ(s.At({1})->scaleX, 0.0);
  EXPECT_FALSE(s.At({1})->planeValid);
}

TEST(ObjectTree, SidesAndChildVisibility) {
  // HideMode 1 hides an object seen from behind, 2 one seen from the front, and a half turn about
  // Y shows the back. The child is hidden only when ChildInvis is set and the parent's visible
  // side is the hidden one.
  struct Case {
    const char* what;
    std::string keys;
    bool shown, childHidden;
  } cases[] = {
      {"unrotated, both sides", "", true, false},
      {"unrotated, front hidden", "HideMode=2\n", false, false},
      {"turned, back hidden", "HideMode=1\n" + Key("AngleY=180\n"), false, false},
      {"turned, front hidden", "HideMode=2\n" + Key("AngleY=180\n"), true, false},
      {"turned, back hidden with its children", "HideMode=1\nChildInvis=1\n" + Key("AngleY=180\n"), false, true},
      {"children stay when the own side shows", "HideMode=2\nChildInvis=1\n" + Key("AngleY=180\n"), true, false},
  };
  for (const Case& c : cases) {
    TLoadedSlide s(Project(Object("o", "Size=960,540\n" + c.keys, Object("c", "Size=10,10\n"))));
    s.slide->Update(0, true);
    EXPECT_EQ(s.At({0})->SideShown(), c.shown) << c.what;
    EXPECT_EQ(s.At({0, 0})->hiddenByAncestor, c.childHidden) << c.what;
  }
}

TEST(ObjectTree, HitsAndClickActions) {
  // Drawn at their own sizes around the slide's centre.
  TLoadedSlide s(Project(Object("under", "Size=960,540\nFitMode=None\nAction=gotoslide(4)\n") +
                         Object("over", "Size=480,270\nFitMode=None\nAction=NextSlide\n") +
                         Object("glass", "Size=240,135\nFitMode=None\nTranspForClick=1\nAction=exit\n")));
  s.slide->Update(0, true);
  TFloatPoint local;
  // ObjectAt gives the topmost object, glass, although it has TranspForClick; the hit test in the
  // steps looks through it to the object below.
  EXPECT_EQ(s.slide->ObjectAt({960, 540}, local, nullptr, nullptr), s.At({2}));
  // The steps share state and must run in this order: a release gives the action only after a
  // press on the object, and it uses the press up, so a second release gives nothing. The point
  // {960, 540} lies in all three objects, {500, 300} only in under, which spans 480 to 1440 by 270
  // to 810, and {10, 10} in none.
  struct Step {
    uint32_t shift;
    TFloatPoint at;
    int32_t event;
    const char* hit;
    int32_t kind, number;
  } steps[] = {
      {0, {960, 540}, kMouseMove, "over", ak_None, 0},
      {0, {960, 540}, kMouseUp, "over", ak_None, 0},  // released without a press
      {0, {960, 540}, kMouseDown, "over", ak_None, 0},
      {kShiftLeftHeld, {960, 540}, kMouseMove, "over", ak_None, 0},
      {0, {960, 540}, kMouseUp, "over", ak_NextSlide, 0},
      {0, {960, 540}, kMouseUp, "over", ak_None, 0},
      {0, {500, 300}, kMouseDown, "under", ak_None, 0},
      {0, {500, 300}, kMouseUp, "under", ak_GotoSlide, 4},
      {kShiftLeftHeld | 1, {500, 300}, kMouseMove, nullptr, ak_None, 0},
      {0, {10, 10}, kMouseDown, nullptr, ak_None, 0},
  };
  for (const Step& step : steps) {
    // Filled with stale values, so that a call which leaves the action as it was fails the checks
    // below.
    TOrvActionInfo action = {99, 99, u"stale"};
    TOrvObject* hit = TOrvSlide::HitTestAndButtonState(s.slide.Get(), step.shift, step.at, kLeftButton, step.event,
                                                       action, true);
    if (step.hit) {
      // Widens the ASCII name to UTF-16 for the comparison; a miss appears as (none) in the
      // failure message.
      EXPECT_EQ(hit ? hit->name : u"(none)", std::u16string(step.hit, step.hit + std::char_traits<char>::length(step.hit)));
    } else {
      EXPECT_EQ(hit, nullptr);
    }
    EXPECT_EQ(action.Kind, step.kind);
    EXPECT_EQ(action.Number, step.number);
  }
  TOrvActionInfo action;
  // With the last argument false, even a press in the middle of the objects hits nothing.
  EXPECT_EQ(TOrvSlide::HitTestAndButtonState(s.slide.Get(), 0, {960, 540}, kLeftButton, kMouseDown, action, false),
            nullptr);
}

TEST(ObjectTree, TimeWindowAndRedrawFlags) {
  TLoadedSlide s(Project(Object("o", "Size=960,540\n" + Key("Opacity=100\n") +
                                           "object k:KeyPoint\nTime=4000\nOpacity=100\nend\n" +
                                           "object k:KeyPoint\nTime=6000\nOpacity=0\nend\n")));
  // Set after loading and before the first update: the object now appears only 2000 ms into the
  // slide, which lasts until 10000.
  s.At({0})->props->DeltaTime1 = 2000;
  s.slide->Update(0, true);
  EXPECT_FALSE(s.At({0})->visible);
  EXPECT_TRUE(s.slide->NeedsRedraw());
  // The redraw flag compares the current state with the last committed one, so a drawn state has
  // to be committed before the next update can be judged.
  s.slide->CommitDrawnState(true);
  EXPECT_FALSE(s.slide->NeedsRedraw());
  s.slide->Update(1000, true);
  EXPECT_FALSE(s.slide->NeedsRedraw()) << "hidden and unmoved";
  s.slide->Update(2000, true);
  EXPECT_TRUE(s.At({0})->visible);
  EXPECT_TRUE(s.slide->NeedsRedraw()) << "visibility changed";
  s.slide->CommitDrawnState(true);
  s.slide->Update(2000, true);
  EXPECT_FALSE(s.slide->NeedsRedraw());
  // Halfway between the keys at 4000 and 6000 the opacity is 50, against the 100 committed at
  // 2000.
  s.slide->Update(5000, true);
  EXPECT_TRUE(s.slide->NeedsRedraw()) << "opacity changed";
  s.slide->Update(10001, true);
  EXPECT_FALSE(s.At({0})->visible);
}

// A keyframe's blur of any size reaches the drawer as a finite single, and
// one that is not a number as none: it then equals the drawn blur, so an
// unmoved object is not redrawn.
TEST(ObjectTree, HostileBlursAreFiniteForTheDrawer) {
  // 1e39 fits a double but exceeds the largest single, about 3.4e38, so a plain conversion would
  // give an infinity. 2147483648 is one above the largest signed 32-bit integer.
  struct Case {
    const char* blur;
    bool sharpens;
  } cases[] = {{"1e308", false}, {"-1e308", true}, {"2147483648", false}, {"-2147483648", true}, {"1e39", false},
               {"-1e39", true},  {"NaN", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blur);
    TLoadedSlide s(Project(Object("o", "Size=960,540\n" + Key(std::string("Blur=") + c.blur + "\n"))));
    s.slide->Update(0, true);
    const float blur = s.At({0})->GetBlur();
    EXPECT_TRUE(std::isfinite(blur)) << blur;
    EXPECT_EQ(blur < 0, c.sharpens) << blur;
    s.slide->CommitDrawnState(true);
    s.slide->Update(0, true);
    EXPECT_FALSE(s.slide->NeedsRedraw());
  }
}

TEST(ObjectTree, MagnificationOfThePlanningPass) {
  // The depth at which the magnification 1 / (1 - depth / e) would grow without limit: e / 2 gives
  // 2, e * 0.8 gives 5 and -e gives 0.5. From e * 0.9 on, and also beyond e, it is held at 10.
  const double e = -1080 / kSlideProjection;
  struct Case {
    double depth;
    double magnification;
  } cases[] = {{0, 1}, {e / 2, 2}, {e, 10}, {e * 2, 10}, {e * 0.95, 10}, {e * 0.9, 10}, {e * 0.8, 5},
               {-e, 0.5}};
  TLoadedSlide s(Project(Object("o", "Size=960,540\n")));
  s.slide->Update(0, true);
  TSizedObject* o = s.At({0});
  for (const Case& c : cases) {
    // The inputs are set anew for each case because ComputeRequiredSize overwrites depthFactor: it
    // goes in as a depth and comes out as the magnification.
    o->largestWidth = 100;
    o->largestHeight = 50;
    o->depthFactor = c.depth;
    bool changed = false;
    o->ComputeRequiredSize(false, changed);
    EXPECT_NEAR(o->depthFactor, c.magnification, 1e-9) << c.depth;
    EXPECT_NEAR(o->requiredSize.X, 100 * c.magnification, 1e-3) << c.depth;
  }
}

TEST(ObjectTree, PlanningMeasuresEveryKeyTimeAndRerendersOnChange) {
  TLoadedSlide s(Project(Object("o", "Size=960,540\n" + Key("ScaleX=100\nScaleY=100\n") +
                                           "object k:KeyPoint\nTime=5000\nScaleX=150\nScaleY=50\nend\n",
                                       Object("c", "Size=480,270\n"))));
  s.slide->Update(0, true);
  TSizedObject* o = s.At({0});
  // The largest width and height are kept separately and may come from different keys: the width
  // is 1920 * 1.5 = 2880 at 5000, the height 1080 at 0, since the later key has only half of it.
  EXPECT_NEAR(o->largestWidth, 1920 * 1.5, 1e-2);
  EXPECT_NEAR(o->largestHeight, 1080, 1e-2);
  EXPECT_NEAR(o->requiredSize.X, 2880, 1e-2) << "in the slide plane, magnification 1";
  EXPECT_FLOAT_EQ(s.slide->requiredSize.X, 1920);
  // The pass runs once per load; a new load plans again, and a changed
  // size re-renders the object and those below it.
  int32_t before = o->rerendered, childBefore = s.At({0, 0})->rerendered;
  // Clearing planned lets PlanSizes run again; with nothing changed it arrives at the same size
  // and must not re-render.
  s.slide->planned = false;
  s.slide->PlanSizes(true);
  EXPECT_EQ(o->rerendered, before);
  // Alters the stored size, so the next pass computes a different one and reports the change to
  // the object and its child.
  o->requiredSize.X += 1;
  s.slide->planned = false;
  s.slide->PlanSizes(true);
  EXPECT_EQ(o->rerendered, before + 1);
  EXPECT_EQ(s.At({0, 0})->rerendered, childBefore + 1);
}

TEST(Slide, TimesFromTheTimeline) {
  const std::string times = "opt_slidescount=5\nopt_synchpos1=1000\nopt_synchpos2=2000\nopt_synchpos3=3000\n"
                            "opt_synchpos4=4000\nopt_synchpos5=5000\n";
  // Slide n runs from opt_synchpos n to the following one, and slide 0 starts at 0. Slide 5 has no
  // following entry, so it starts and ends at 5000; 6 lies past the count and gets 0 for both.
  struct Case {
    int32_t n;
    double start, end;
  } cases[] = {{3, 3000, 4000}, {5, 5000, 5000}, {0, 0, 1000}, {6, 0, 0}};
  for (const Case& c : cases) {
    TLoadedSlide s("[Main]\n[Times]\n" + times + "[Slide1]\n", c.n, 500);
    EXPECT_EQ(s.slide->start, c.start) << c.n;
    EXPECT_EQ(s.slide->end, c.end) << c.n;
    // Index 3 is the slide's end plus the out time of 500. It is the last index allowed; 4 raises
    // an assertion.
    EXPECT_EQ(s.slide->GetTime(3), c.end + 500) << c.n;
    EXPECT_THROW(s.slide->GetTime(4), EAssertionFailed);
  }
}

TEST(Slide, ScaleModeStretchesTheAuthoredTimes) {
  // The slide lasts 10000 ms where ScaleTimes names 5000 first, a factor of 2, so the key at 3000
  // moves to 6000. That key has index 1 because Key supplies one at 0.
  const std::string project = "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\nScaleMode=1\n"
                              "ScaleTimes=5000,1000,2000\nobject Container:Root\nGUID={R}\n" +
                              Object("o", "Size=10,10\n" + Key("") +
                                              "object k:KeyPoint\nTime=3000\nOpacity=0\nend\n") +
                              "end\n";
  TLoadedSlide s(project, 0, 4000);
  EXPECT_EQ(s.At({0})->props->KeyFrame(1)->Time, 6000);
}

TEST(Slide, BackgroundKeys) {
  // Colour numbers hold the first component in the low byte: 255 gives {255, 0, 0}, 65280 is
  // 0xFF00 and gives {0, 255, 0}, and 16711680 is 0xFF0000 and gives {0, 0, 255}. The opt_ keys of
  // Main serve a slide that has no background keys of its own. An unknown gradient style or a
  // picture without a name falls back to plain black, even when bcolor1 is given.
  struct Case {
    const char* what;
    std::string slideKeys, mainKeys;
    uint8_t style;
    TFColor color1;
  } cases[] = {
      {"colour of the slide", "bstyle=1\nbcolor=16711680\n", "", kBackColor, {0, 0, 255}},
      {"gradient from Main", "", "opt_bstyle=3\nopt_bcolorstyle=2\nopt_bcolor1=255\n", kBackGradient6, {255, 0, 0}},
      {"gradient of pattern 5", "bstyle=3\nbcolorstyle=1\nbcolor1=65280\n", "", kBackGradient5, {0, 255, 0}},
      {"unknown gradient keeps black", "bstyle=3\nbcolorstyle=7\nbcolor1=255\n", "", kBackColor, {0, 0, 0}},
      {"picture without a name", "bstyle=2\nbfn=\n", "", kBackColor, {0, 0, 0}},
      {"picture", "bstyle=2\nbfn=sea.jpg\nbsize=50\n", "", kBackPicture, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    TLoadedSlide s("[Main]\n" + c.mainKeys + "[Times]\n[Slide1]\n" + c.slideKeys);
    const TSlideBackground& b = s.slide->background;
    EXPECT_EQ(b.style, c.style) << c.what;
    EXPECT_EQ(b.color1.R, c.color1.R) << c.what;
    EXPECT_EQ(b.color1.G, c.color1.G) << c.what;
    EXPECT_EQ(b.color1.B, c.color1.B) << c.what;
  }
}

TEST(ObjectTree, ReloadKeepsObjectsAndDroppedPropsReleaseTheirs) {
  TLoadedSlide s(Project(Object("a", "Size=10,10\n") + Object("b", "Size=20,20\n")));
  TOrvObject* a = s.At({0});
  ASSERT_EQ(s.slide->ChildCount(), 2);
  // The new text drops b and resizes a. Since a keeps its GUID, the same object must stay, at the
  // same address, and read its size anew.
  s.tree = LoadIni(Project(Object("a", "Size=30,30\n")));
  s.slide->Load(FindSection(s.tree.Get(), u"Main"), FindSection(s.tree.Get(), u"Slide1"),
                FindSection(s.tree.Get(), u"Times"), false, 0, 0, 0, false);
  ASSERT_EQ(s.slide->ChildCount(), 1);
  EXPECT_EQ(s.At({0}), a);
  EXPECT_EQ(s.At({0})->size.X, 30);
  EXPECT_EQ(s.At({0})->IndexInParent(), 0);
  // The slide is the top of the tree and has no parent, hence -1.
  EXPECT_EQ(s.slide->IndexInParent(), -1);
}

// Supplies the drawer that GetColorGrading is called with.
class Grading : public r3dtest::DrawerTest {};

std::string Picture(const std::string& name, const std::string& body) {
  return "object " + name + ":Image\nGUID={" + name + "}\nSize=8,8\n" + body + "end\n";
}

TEST_F(Grading, LookupsAndFiltersGiveTheirModes) {
  Open(32, 32);
  const std::string invert = "object Invert:Filter\nend\n";
  const std::string levels = "object Levels:Filter\nMin=10\nMax=200\nend\n";
  // The three pictures differ in their keys: plain has two without filters, filtered has another
  // filter on each of its two, and bare has none.
  TLoadedSlide s(Project(Picture("plain", Key("") + "object k:KeyPoint\nTime=5000\nend\n") +
                         Picture("filtered", "object k:KeyPoint\nTime=0\n" + invert + "end\n" +
                                                 "object k:KeyPoint\nTime=5000\n" + levels + "end\n") +
                         Picture("bare", "")));
  TRef<TSysBitmap> lut = TRef<TSysBitmap>::Adopt(CreateSysBitmap(kColorCubeWidth, kColorCubeHeight, R8G8B8));
  FillIdentityColorLUT(lut.Get());
  // Halfway between the keys at 0 and 5000, hence the fraction of 0.5 expected below.
  s.slide->Update(2500, true);
  struct Case {
    int32_t child;
    bool withLut;
    uint8_t mode;
    float fraction;
  } cases[] = {
      {0, false, 0, 0},    // keyframes without filters, no lookup
      {0, true, 1, 0.5f},  // a lookup always grades through volumes
      {1, false, 2, 0.5f}, // per-channel filters on both sides
      {2, true, 1, 0},     // no keyframe at all keeps the picture's lookup
      {2, false, 0, 0},
  };
  for (const Case& c : cases) {
    TSizedObject* o = s.At({c.child});
    o->lut = c.withLut ? lut.Get() : nullptr;
    TColorGrading g{};
    o->GetColorGrading(g, drawer);
    EXPECT_EQ(g.mode, c.mode) << c.child << c.withLut;
    EXPECT_FLOAT_EQ(g.fraction, c.fraction) << c.child << c.withLut;
    // A table is handed out exactly when there is something to grade, that is for modes 1 and 2.
    EXPECT_EQ(g.table1 != nullptr, c.mode != 0) << c.child << c.withLut;
    if (c.mode) {
      EXPECT_NE(g.table1->GetTexture(), nullptr);
    }
    // The bitmap is declared after s and so released before it; clearing the pointer keeps the
    // object from referring to a bitmap that is gone.
    o->lut = nullptr;
  }
  EXPECT_FALSE(s.At({1})->GradingChanged()) << "drawn at this fraction";
  s.slide->Update(3000, true);
  // At 3000 the fraction is 0.6 instead of the 0.5 used for grading, which counts as a change only
  // where a filter takes part.
  EXPECT_TRUE(s.At({1})->GradingChanged());
  EXPECT_FALSE(s.At({0})->GradingChanged()) << "no filters on either side";
}

}  // namespace
}  // namespace cv
