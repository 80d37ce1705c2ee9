/*
 * Checks a tab control and its simple theme against exact pixel figures: first the theme's sizes
 * and pictures alone, then scrolling, selection, focus, arrow repeat, stretching and auto-size.
 * The Tabs fixture puts one control on a root with text of fixed size, so the expected rectangles
 * can be worked out by hand. Its mouse calls run a layout pass and then send window coordinates,
 * after which the tests read the control's own fields. The repeat test swaps in a clock moved by
 * hand, and two tests compare whole renders with stored pictures.
 */
#include "ui/controls/cvThemedTabControl.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/SysLock.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvImage.h"
#include "tests/ui/toolkit/ControlTestUtils.h"
#include "ui/controls/cvSimpleTabControlTheme.h"
#include "ui/toolkit/cvFrameCaption.h"
#include "ui/toolkit/cvFramePanels.h"

namespace cv {
namespace {

using controltest::ControlTree;
using controltest::TFixedFontUtils;
using controltest::TFontUtilsScope;

uint32_t fakeNow = 0;
uint32_t FakeClock() { return fakeNow; }

// Takes the fake clock out again on scope exit, even when an ASSERT leaves the test early, so that
// later tests do not read fakeNow.
struct FakeClockScope {
  FakeClockScope() { SetMsClockSource(&FakeClock); }
  ~FakeClockScope() { SetMsClockSource(nullptr); }
};

// "Wg" is 13 pixels high: tabs of 17, a band of 19, arrows of 17 x 17.
class TThirteenPixelFont : public TFixedFontUtils {
 public:
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams&) override { metrics = {10, 3, 13}; }
};

// Counts by tag only. Which control and which event it hears is decided by the Subscribe call in
// each test.
class TChangeLog : public TEventHandler {
 public:
  void HandleEvent(TRefObject*, int32_t tag, void*) override {
    if (tag == kCtrlChanged) ++changes;
    if (tag == kCtrlAnimate) ++ticks;
  }
  int changes = 0;
  int ticks = 0;
};

// A tab control of w x h at (x, y) on a 400 x 300 root, with text of a
// known size.
struct Tabs {
  // Declared before the tree, so the fixed font is in force before any control exists and is
  // withdrawn only after the tree is gone. Members are built in declaration order and destroyed in
  // reverse.
  TFontUtilsScope fonts;
  ControlTree tree{400, 300};
  TThemedTabControl* tabs;
  Tabs(int32_t w, int32_t h, TFontUtils* font, int32_t theme = kLightTheme, double scale = 1, TPoint at = {20, 10})
      : fonts(font) {
    tree.root->SetStyles(theme, scale);
    tabs = static_cast<TThemedTabControl*>(TabControlFactory(tree.NewFrame(), u"tabs"));
    tabs->SetBoundsRect({at.X, at.Y, at.X + w, at.Y + h});
    tree.root->SetActiveChild(tabs);
  }
  TThemedPage* Add(const std::u16string& text) {
    auto* page = static_cast<TThemedPage*>(tabs->AddPage());
    // The caption is set after the page has joined the control, so the tab's width depends on
    // caption changes being noticed.
    page->GetCaption()->SetText(text);
    return page;
  }
  TThemedPage* Page(int32_t i) { return static_cast<TThemedPage*>(tabs->GetPage(i)); }
  void LayOut() { tree.device->Layout(tree.rootFrame.Get(), {0, 0}, {0, 0, 400, 300}); }
  // Window coordinates.
  void Mouse(int32_t kind, int32_t x, int32_t y, uint32_t shift = 0) {
    // Layout runs first, so the mouse is routed by current bounds even right after a test has
    // changed tabs or sizes.
    LayOut();
    tree.device->RouteMouse(tree.rootFrame.Get(), {x, y}, {x, y}, shift, kind,
                            kind == kMouseMove ? kButtonNone : kButtonLeft, true);
  }
  // Takes a point inside the control. It goes to screen coordinates and back by the root frame's
  // origin, because Mouse expects window coordinates. The move comes before the press so that the
  // control is under the pointer by then, and the release carries no button flag.
  void Click(TFrameControl* control, int32_t x, int32_t y) {
    const TPoint p = control->ClientToScreen(x, y);
    const TPoint origin = tree.rootFrame->GetScreenOrigin();
    const int32_t wx = p.X - origin.X, wy = p.Y - origin.Y;
    Mouse(kMouseMove, wx, wy);
    Mouse(kMouseDown, wx, wy, kShiftLeftButton);
    Mouse(kMouseUp, wx, wy);
  }
  void Key(uint16_t code, uint32_t shift) {
    TRef<TKeyboardData> key = Own(New<TKeyboardData>());
    key->Kind = kKeyChar;
    key->Code = code;
    key->Shift = shift;
    tree.root->DispatchKey(key.Get());
  }
  // Bounds with the scroll already taken off: a tab laid out at 200 to 300 reads 116 to 216 at
  // offset 84.
  TRect Tab(int32_t i) { return Page(i)->TabButton->GetBoundsRect(); }
};

TEST(SimpleTabTheme, SizesFollowTheTextHeightAndFixedInsets) {
  Tabs t(300, 200, New<TThirteenPixelFont>());
  TFrameTabControlTheme* theme = t.tabs->Theme;
  TDrawFrame* frame = t.tabs->Frame;
  // 13 pixels of text plus 4. Without a frame to measure text with, the height is 22.
  EXPECT_EQ(theme->GetTabHeight(frame), 17);
  EXPECT_EQ(theme->GetTabHeight(nullptr), 22);
  TRect band;
  EXPECT_EQ(theme->GetBandRect(band, frame, 250, 100, false, kTabsAtTop), 19);
  EXPECT_EQ(frametest::RectText(band), "(0,0,250,19)");
  // With arrows the band gives up two squares of 17, so it ends at 250 - 34 = 216, and the call
  // returns those 34 instead of the height 19.
  EXPECT_EQ(theme->GetBandRect(band, frame, 250, 100, true, kTabsAtTop), 34);
  EXPECT_EQ(frametest::RectText(band), "(0,0,216,19)");
  theme->GetBandRect(band, frame, 250, 100, false, kTabsAtBottom);
  EXPECT_EQ(frametest::RectText(band), "(0,81,250,100)");
  TRect arrow;
  // Arrow 0 is the outer one, at 250 - 17 = 233, and arrow 1 stands to its left. At the bottom
  // both start at the band's top, 100 - 19 = 81.
  theme->GetArrowRect(arrow, frame, 250, 100, 0, kTabsAtTop);
  EXPECT_EQ(frametest::RectText(arrow), "(233,0,250,17)");
  theme->GetArrowRect(arrow, frame, 250, 100, 1, kTabsAtBottom);
  EXPECT_EQ(frametest::RectText(arrow), "(216,81,233,98)");
  TRect page;
  // No frame is passed, so these insets cannot follow the text height. Left and right take 6 each.
  // Top and bottom together take 32 in both positions, as 26 + 6 or 4 + 28, which the auto-size
  // test relies on.
  theme->GetPageRect(page, 300, 200, kTabsAtTop);
  EXPECT_EQ(frametest::RectText(page), "(6,26,294,194)");
  theme->GetPageRect(page, 300, 200, kTabsAtBottom);
  EXPECT_EQ(frametest::RectText(page), "(6,4,294,172)");
  EXPECT_EQ(frametest::RectText(theme->GetCaptionRect(60, 17)), "(7,2,53,17)");
  // Both start at 9, so a result of 0 proves that the call wrote it.
  int32_t dx = 9, dy = 9;
  theme->GetCaptionOffset(kTabStateSelected | kTabStateHot, dx, dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, -2);
  theme->GetCaptionOffset(kTabStateHot, dx, dy);
  EXPECT_EQ(dy, 0);
  // 21 pixels of text plus the 7 on each side that GetCaptionRect leaves free.
  EXPECT_EQ(theme->GetTabWidth(21), 35);
  struct Case {
    int32_t flags, position;
    std::u16string name;
  } names[] = {{0, 0, u""}, {4, 0, u"s"}, {2, 0, u"h"}, {6, 1, u"bsh"}, {2, 1, u"bh"}};
  // Flag 4 gives "s", flag 2 gives "h", and the bottom position puts "b" in front, so 6 at the
  // bottom becomes "bsh".
  for (const Case& c : names) EXPECT_EQ(theme->GetStateName(c.flags, c.position), c.name);
  EXPECT_EQ(theme->GetRepeatInterval(), 120);
  EXPECT_EQ(theme->GetDefaultAlignment(t.tabs), 0);
  EXPECT_EQ(theme->GetSingleTabShape(1), kTabShapeSingle);
  // One edge in common is enough: the first tab shares the left edge 0, the second the right edge
  // 250, and the third, from 10 to 40, neither.
  EXPECT_TRUE(theme->TouchesBandEdge({0, 2, 40, 19}, {0, 0, 250, 19}));
  EXPECT_TRUE(theme->TouchesBandEdge({200, 2, 250, 19}, {0, 0, 250, 19}));
  EXPECT_FALSE(theme->TouchesBandEdge({10, 2, 40, 19}, {0, 0, 250, 19}));
}

// Reads a run of a single pixel. The corner check below takes the top byte as opacity.
uint32_t PixelAt(TImage* image, int32_t x, int32_t y) {
  uint32_t pixel = 0;
  image->GetBitmap()->GetPixels32(std::span<uint32_t>(&pixel, 1), 0, x, y, 1);
  return pixel;
}

// Each tab is 40 x 19. The selected one grows by 2 on every side to 44 x 23 and moves by -2, -2 to
// stay centred. The selected first tab at the band's edge grows only in height, so it stays at x 0
// with width 40.
TEST(SimpleTabTheme, TabPicturesStandOutWhenSelectedAndLoseTheirCutEdges) {
  Tabs t(300, 200, New<TFixedFontUtils>());
  TFrameTabControlTheme* theme = t.tabs->Theme;
  TControlStyles* styles = t.tree.root->Styles.Get();
  struct Case {
    std::u16string state;
    uint8_t shape, edges;
    TPoint position;
    TSize size;
  } cases[] = {
      {u"", kTabShapeMiddle, 0, {0, 0}, {40, 19}},
      {u"s", kTabShapeMiddle, 0, {-2, -2}, {44, 23}},
      {u"bs", kTabShapeFirstAtEdge, 0, {0, -2}, {40, 23}},
      {u"h", kTabShapeLast, kTabCutLeft | kTabCutRight, {0, 0}, {40, 19}},
  };
  for (const Case& c : cases) {
    // Starts at 7, 7, a value no case expects, so the checks fail if the position is left
    // unwritten.
    TPoint position{7, 7};
    TRef<TImage> picture = Own(theme->MakeTabPicture(c.state, c.shape, c.edges, 40, 19, position));
    ASSERT_TRUE(picture);
    EXPECT_EQ(position.X, c.position.X);
    EXPECT_EQ(position.Y, c.position.Y);
    EXPECT_EQ(picture->Params.Size.cx, c.size.cx);
    EXPECT_EQ(picture->Params.Size.cy, c.size.cy);
    // The middle row keeps clear of the rounded corners, so it shows the plain side borders.
    const int32_t w = c.size.cx, mid = c.size.cy / 2;
    if (c.edges) {
      // Cut at both sides: only the top line and the body.
      EXPECT_EQ(PixelAt(picture.Get(), 0, 0), styles->HiLight3D);
      EXPECT_EQ(PixelAt(picture.Get(), 0, mid), styles->DefFone);
      EXPECT_EQ(PixelAt(picture.Get(), w - 1, mid), styles->DefFone);
    } else {
      // An uncut tab has a light line on the left and two darker columns on the right, at w - 2
      // and w - 1, with the body between them.
      EXPECT_EQ(PixelAt(picture.Get(), 0, mid), styles->HiLight3D);
      EXPECT_EQ(PixelAt(picture.Get(), 1, 1), styles->HiLight3D);
      EXPECT_EQ(PixelAt(picture.Get(), 0, 0) >> 24, 0u) << "the rounded corner stays clear";
      EXPECT_EQ(PixelAt(picture.Get(), w - 1, mid), styles->DefColor);
      EXPECT_EQ(PixelAt(picture.Get(), w - 2, mid), styles->DkShadow3D);
      EXPECT_EQ(PixelAt(picture.Get(), 2, 0), styles->HiLight3D);
      EXPECT_EQ(PixelAt(picture.Get(), 2, mid), styles->DefFone);
    }
  }
  // A width of zero gives no picture at all.
  EXPECT_EQ(theme->MakeTabPicture(u"", 1, 0, 0, 19, cases[0].position), nullptr);
}

// Three tabs take 300 pixels. The arrows leave 250 - 34 = 216 of the band, so the furthest scroll
// is 300 - 216 = 84.
TEST(TabControl, ThreeTabsOfAHundredInABandOf250ScrollBy84) {
  Tabs t(250, 120, New<TThirteenPixelFont>());
  for (const char16_t* name : {u"One", u"Two", u"Three"}) t.Add(name);
  t.tabs->SetFixedTabWidth(100);
  EXPECT_TRUE(t.tabs->Arrows[0]->Shown && t.tabs->Arrows[1]->Shown);
  EXPECT_EQ(frametest::RectText(t.tabs->Arrows[0]->GetBoundsRect()), "(233,0,250,17)");
  EXPECT_EQ(frametest::RectText(t.tabs->Arrows[1]->GetBoundsRect()), "(216,0,233,17)");
  // The third tab runs from 200 to 300 and crosses the band's end at 216, so it is cut on the
  // right.
  EXPECT_EQ(t.Page(2)->TabButton->EdgeFlags, kTabCutRight);
  EXPECT_EQ(t.Page(0)->TabButton->EdgeFlags, 0);
  EXPECT_EQ(frametest::RectText(t.Tab(2)), "(200,2,300,19)");
  EXPECT_EQ(t.Page(0)->TabButton->Shape, kTabShapeFirstAtEdge);
  EXPECT_EQ(t.Page(1)->TabButton->Shape, kTabShapeMiddle);
  EXPECT_EQ(t.Page(2)->TabButton->Shape, kTabShapeLast);

  t.Click(t.tabs->Arrows[0], 8, 8);
  EXPECT_EQ(t.tabs->ScrollOffset, 84);
  EXPECT_EQ(t.Tab(2).Right, 216) << "the third tab ends at the band's end";
  EXPECT_EQ(t.Page(2)->TabButton->EdgeFlags, 0);
  // At offset 84 the first tab runs from -84 to 16 and is now the one cut.
  EXPECT_EQ(t.Page(0)->TabButton->EdgeFlags, kTabCutLeft);
  // The control stands at 20, 10, so this size leaves the same margin on the far sides.
  t.tree.root->SetSize(290, 140);
  controltest::ExpectGolden("../../controls/golden/tabs_250_scrolled", 290, 140, controltest::Render(t.tree));
  t.Click(t.tabs->Arrows[0], 8, 8);
  EXPECT_EQ(t.tabs->ScrollOffset, 84) << "nothing after the last tab";

  t.Click(t.tabs->Arrows[1], 8, 8);
  EXPECT_EQ(t.tabs->ScrollOffset, 0) << "the first tab scrolls fully into view";
  EXPECT_EQ(t.tabs->GetActivePage(), nullptr) << "arrows select nothing";
}

TEST(TabControl, ATabScrollsIntoViewKeepingTwelvePixelsOfTheOneBefore) {
  Tabs t(250, 120, New<TThirteenPixelFont>());
  for (const char16_t* name : {u"A", u"B", u"C", u"D"}) t.Add(name);
  t.tabs->SetFixedTabWidth(100);
  t.tabs->SetActivePage(t.Page(3));
  // The last tab ends at the band's end, without a margin after it.
  EXPECT_EQ(t.tabs->ScrollOffset, 400 - 216);
  EXPECT_EQ(t.Tab(3).Right, 216);
  // At offset 184 the second tab runs from -84 to 16, so a part of it still shows.
  EXPECT_EQ(t.Page(1)->TabButton->EdgeFlags, kTabCutLeft);
  t.tabs->SetActivePage(t.Page(1));
  // The second tab starts at 100. Stopping 12 short of it puts the first tab's end at 100 - 88 =
  // 12.
  EXPECT_EQ(t.tabs->ScrollOffset, 100 - 12);
  EXPECT_EQ(t.Tab(0).Right, 12) << "12 pixels of the tab before stay visible";
  t.tabs->SetActivePage(t.Page(0));
  EXPECT_EQ(t.tabs->ScrollOffset, 0) << "the first tab scrolls fully into view";
  EXPECT_TRUE(t.Page(3)->OutOfView);
  t.tabs->SetActivePage(t.Page(2));
  // The third tab ends at 300, so the offset is 96 and the fourth starts at 300 - 96 = 204, 12
  // before the band's end.
  EXPECT_EQ(t.tabs->ScrollOffset, 300 - 216 + 12) << "12 pixels of the tab after stay visible";
  t.tabs->SetActivePage(t.Page(0));
  // The first visible tab behind a hidden one scrolls to 0, not 12 before it.
  t.Page(0)->SetTabVisible(false);
  // With the first tab hidden, three take 300 pixels. Going to the last one scrolls away from 0,
  // so the next step really has to scroll back.
  t.tabs->SetActivePage(t.Page(3));
  t.tabs->SetActivePage(t.Page(1));
  EXPECT_EQ(t.tabs->ScrollOffset, 0);
  EXPECT_EQ(t.Tab(1).Left, 0);
  t.Page(0)->SetTabVisible(true);
  t.tabs->SetActivePage(t.Page(0));
  // The move is made for the layout pass it brings, before the frame's clip is read.
  t.Mouse(kMouseMove, 0, 0);
  EXPECT_FALSE(t.Page(3)->TabButton->Frame->GetClipping() &&
               !IsRectEmpty(t.Page(3)->TabButton->Frame->ClipRect))
      << "a tab out of view is clipped away";
}

TEST(TabControl, PressingATabSelectsItsPageWhichAloneIsShownAndEnabled) {
  Tabs t(300, 200, New<TFixedFontUtils>());
  TRef<TChangeLog> log = Own(New<TChangeLog>());
  t.tabs->GetEvents()->Subscribe(kCtrlChanged, log.Get());
  TThemedPage* one = t.Add(u"One");
  TThemedPage* two = t.Add(u"Two");
  EXPECT_EQ(frametest::RectText(one->GetBoundsRect()), "(6,26,294,194)");
  // Adding pages selects none of them, so the first page is still hidden and disabled.
  EXPECT_FALSE(one->GetVisible() || one->GetEnabled());
  // Natural widths: three characters of 7 plus the insets.
  EXPECT_EQ(frametest::RectText(t.Tab(0)), "(0,2,35,21)");
  EXPECT_EQ(frametest::RectText(t.Tab(1)), "(35,2,70,21)");
  EXPECT_EQ(one->GetCaption()->GetBoundsRect().Top, 2);
  t.Click(two->TabButton, 10, 10);
  EXPECT_EQ(t.tabs->GetActivePage(), two);
  EXPECT_TRUE(two->GetVisible() && two->GetEnabled() && two->Selected);
  EXPECT_FALSE(one->GetVisible() || one->GetEnabled());
  EXPECT_EQ(two->GetCaption()->GetBoundsRect().Top, 0) << "the selected caption rises with its tab";
  // One click gives one change event, although it sends a move, a press and a release.
  EXPECT_EQ(log->changes, 1);
  t.tabs->SetActivePage(two);
  EXPECT_EQ(log->changes, 1) << "already active";
  // Six characters of 7 plus 14 make 56, and the second tab moves along to start there.
  one->GetCaption()->SetText(u"Longer");
  EXPECT_EQ(frametest::RectText(t.Tab(0)), "(0,2,56,21)") << "a caption change lays the tabs out again";
  EXPECT_EQ(t.Tab(1).Left, 56);
  // A hidden tab takes no room, so the other starts at 0 and gets the shape of a lone tab.
  one->SetTabVisible(false);
  EXPECT_EQ(t.Tab(1).Left, 0);
  EXPECT_EQ(two->TabButton->Shape, kTabShapeSingle);
  // The tabs and the pages move to the other edge at once.
  t.tabs->SetTabPosition(kTabsAtBottom);
  // The band is 21 high here, so it starts at 200 - 21 = 179. The 2 pixels left free above the
  // tabs are now below them.
  EXPECT_EQ(frametest::RectText(t.Tab(1)), "(0,179,35,198)");
  EXPECT_EQ(frametest::RectText(t.tabs->GetCommonPage()->GetBoundsRect()), "(6,4,294,172)");
  EXPECT_EQ(frametest::RectText(two->GetBoundsRect()), "(6,4,294,172)");
}

TEST(TabControl, CtrlTabWrapsOverPagesWithVisibleTabs) {
  Tabs t(300, 200, New<TFixedFontUtils>());
  for (const char16_t* name : {u"A", u"B", u"C", u"D"}) t.Add(name);
  t.Page(0)->SetTabVisible(false);
  struct Case {
    uint32_t shift;
    int32_t active;  // -1: none
  } steps[] = {
      {kShiftCtrl, 1},                 // no active page: the first with a visible tab
      {kShiftCtrl, 2},
      {kShiftCtrl, 3},
      {kShiftCtrl, 1},                 // wraps past the hidden tab
      {kShiftCtrl | kShiftShift, 3},   // backwards
      {kShiftCtrl | kShiftAlt, 3},     // not a tab switch
      {0, 3},                          // plain Tab is navigation
      {kShiftCtrl | kShiftShift, 2},
  };
  for (const Case& c : steps) {
    // Code 9 is the tab character. Each step starts from the page the step before left active, so
    // the order of the table matters.
    t.Key(9, c.shift);
    EXPECT_EQ(t.tabs->GetActivePage(), t.Page(c.active)) << c.shift;
  }
}

TEST(TabControl, FocusInsideTheOldPageMovesToTheNewOne) {
  Tabs t(300, 200, New<TFixedFontUtils>());
  TThemedPage* one = t.Add(u"A");
  TThemedPage* two = t.Add(u"B");
  t.tabs->SetActivePage(one);
  auto* inner = New<TFramePanel>(one->CreateChildFrame());
  inner->SetSize(20, 20);
  t.tree.root->SetFocus();
  inner->SetFocus();
  // The page counts as focused when a panel inside it has the focus. Without that the switch below
  // would have no focus to carry over.
  ASSERT_TRUE(one->Focused);
  t.Key(9, kShiftCtrl);
  EXPECT_EQ(t.tabs->ActiveChild, two);
  EXPECT_TRUE(two->Focused);
}

TEST(TabControl, AnArrowHeldDownScrollsEvery120Milliseconds) {
  FakeClockScope clock;
  fakeNow = 1000;
  Tabs t(150, 100, New<TThirteenPixelFont>());
  for (int i = 0; i < 8; ++i) t.Add(u"x");
  // Eight tabs of 30 take 240 pixels against a band of 150 - 34 = 116, so the offset can reach
  // 124. That leaves room for the four scrolls below, each of which must change it.
  t.tabs->SetFixedTabWidth(30);
  TThemedTabArrow* right = t.tabs->Arrows[0];
  TRef<TChangeLog> log = Own(New<TChangeLog>());
  right->GetEvents()->Subscribe(kCtrlAnimate, log.Get());
  // A short click scrolls once, on release.
  t.Click(right, 5, 5);
  const int32_t once = t.tabs->ScrollOffset;
  EXPECT_GT(once, 0);
  const TPoint p = right->ClientToScreen(5, 5);
  const TPoint origin = t.tree.rootFrame->GetScreenOrigin();
  const int32_t x = p.X - origin.X, y = p.Y - origin.Y;
  t.Mouse(kMouseMove, x, y);
  t.Mouse(kMouseDown, x, y, kShiftLeftButton);
  EXPECT_TRUE(right->Repeating);
  EXPECT_EQ(t.tabs->ScrollOffset, once) << "pressing alone does not scroll";
  struct Step {
    uint32_t advance;
    bool scrolls;
  } steps[] = {{60, false}, {59, false}, {1, true}, {119, false}, {1, true}};
  // The clock stands still from the press until here. The steps reach 60, 119 and 120
  // milliseconds, where it scrolls, then 239 and 240, where it scrolls again.
  for (const Step& s : steps) {
    fakeNow += s.advance;
    const int32_t before = t.tabs->ScrollOffset;
    t.tree.device->AnimationTick();
    EXPECT_EQ(t.tabs->ScrollOffset != before, s.scrolls) << fakeNow;
  }
  // All five ticks are reported, though only two of them scrolled.
  EXPECT_EQ(log->ticks, 5) << "every tick while repeating fires event 2";
  const int32_t held = t.tabs->ScrollOffset;
  t.Mouse(kMouseUp, x, y);
  EXPECT_GT(t.tabs->ScrollOffset, held) << "once more on release over the arrow";
  EXPECT_FALSE(right->Repeating);
  // Well over the interval of 120, so a repeat that was still running would scroll here.
  fakeNow += 500;
  const int32_t released = t.tabs->ScrollOffset;
  t.tree.device->AnimationTick();
  EXPECT_EQ(t.tabs->ScrollOffset, released);
}

TEST(TabControl, StretchedTabsShareTheBandAndTheLastEndsAtItsEnd) {
  Tabs t(100, 80, New<TFixedFontUtils>());
  for (const char16_t* name : {u"Alpha", u"Beta", u"Gamma"}) t.Add(name);
  // Five, four and five characters need 49 + 42 + 49 = 140 pixels, more than the 100 there are, so
  // the tabs share the band and no arrows are needed.
  t.tabs->SetMode(kTabStretchMode);
  EXPECT_FALSE(t.tabs->Arrows[0]->Shown);
  // 100 / 3 = 33.33: widths 33, 33, 34 at 0, 33, 66.
  EXPECT_EQ(frametest::RectText(t.Tab(0)), "(0,2,33,21)");
  EXPECT_EQ(frametest::RectText(t.Tab(1)), "(33,2,66,21)");
  EXPECT_EQ(frametest::RectText(t.Tab(2)), "(66,2,100,21)");
  EXPECT_EQ(t.Page(2)->TabButton->Shape, kTabShapeLastAtEdge);
  t.tabs->SetSize(400, 80);
  EXPECT_EQ(frametest::RectText(t.Tab(0)), "(0,2,49,21)") << "natural widths when they fit";
}

TEST(TabControl, AutoSizeFollowsThePagesContentButNeverGoesBelow50) {
  Tabs t(300, 200, New<TFixedFontUtils>());
  TThemedPage* page = t.Add(u"A");
  t.tabs->SetActivePage(page);
  auto* panel = New<TFramePanel>(page->CreateChildFrame());
  panel->SetBoundsRect({0, 0, 100, 40});
  t.tabs->SetAutoSize(kTabAutoWidth | kTabAutoHeight);
  // The content's 100 x 40 plus the page insets: 12 in width and 32 in height.
  EXPECT_EQ(t.tabs->Width, 112);
  EXPECT_EQ(t.tabs->Height, 72);
  // 10 + 12 and 5 + 32 both fall below the minimum. The control resizes as soon as the panel does,
  // with no layout call in between.
  panel->SetBoundsRect({0, 0, 10, 5});
  EXPECT_EQ(t.tabs->Width, 50);
  EXPECT_EQ(t.tabs->Height, 50);
  auto* shared = New<TFramePanel>(t.tabs->GetCommonPage()->CreateChildFrame());
  shared->SetBoundsRect({0, 0, 150, 10});
  // The wider content decides: 150 + 12, not 10 + 12.
  EXPECT_EQ(t.tabs->Width, 162) << "the common page counts too";
  t.tabs->SetAutoSize(kTabAutoHeight);
  panel->SetBoundsRect({0, 0, 10, 100});
  EXPECT_EQ(t.tabs->Width, 162);
  EXPECT_EQ(t.tabs->Height, 132);
}

// Tabs at the top and at the bottom, scrolled with one cut at each side and
// the selected one raised, in both themes at scales 1 and 2. Text of known
// figures keeps the pictures independent of the fonts installed.
TEST(TabControl, RendersMatchTheirGoldens) {
  struct Case {
    int32_t theme;
    double scale;
    int32_t position;
    const char* golden;
  } cases[] = {
      {kLightTheme, 1, kTabsAtTop, "tabs_light_1_top"},      {kLightTheme, 1, kTabsAtBottom, "tabs_light_1_bottom"},
      {kLightTheme, 2, kTabsAtTop, "tabs_light_2_top"},      {kDarkTheme, 1, kTabsAtTop, "tabs_dark_1_top"},
      {kDarkTheme, 1, kTabsAtBottom, "tabs_dark_1_bottom"},  {kDarkTheme, 2, kTabsAtBottom, "tabs_dark_2_bottom"},
  };
  for (const Case& c : cases) {
    Tabs t(240, 120, New<TFixedFontUtils>(), c.theme, c.scale, {10, 10});
    t.tree.root->SetSize(260, 140);
    for (const char16_t* name : {u"General", u"Pictures", u"Music", u"Video", u"Output"}) t.Add(name);
    t.tabs->SetTabPosition(c.position);
    t.tabs->SetActivePage(t.Page(2));
    // Set by hand after the page is selected, since selecting may scroll too. Half of the first
    // tab is then out of view, and Layout applies the offset.
    t.tabs->ScrollOffset = t.Page(0)->TabButton->Width / 2;
    t.tabs->Layout();
    // Stops before the comparison if the scroll did not take effect.
    ASSERT_EQ(t.Page(0)->TabButton->EdgeFlags, kTabCutLeft) << c.golden;
    controltest::ExpectGolden(std::string("../../controls/golden/") + c.golden, 260, 140,
                              controltest::Render(t.tree));
  }
}

}  // namespace
}  // namespace cv
