/*
 * Drives the styled buttons, check boxes, radio buttons, scroll bars and speed buttons with
 * synthetic mouse and key events and compares their states, sizes and click counts with fixed
 * numbers. Most tests build a Styled fixture: its tree hands out the frames in which the factory
 * functions create controls, and its root carries the theme and scale. Mouse events go straight to
 * a control, keys enter at the root and depend on the focus, and clicks come back through a shared
 * log. The scroll bar repeat runs on a replaced millisecond clock, and the last test renders a
 * whole set of controls against stored images.
 */
#include "ui/toolkit/cvStyledControls.h"

#include <gtest/gtest.h>

#include <string>

#include "core/SysLock.h"
#include "tests/ui/toolkit/ControlTestUtils.h"
#include "ui/toolkit/cvFrameCaption.h"
#include "ui/toolkit/cvFramePanels.h"

namespace cv {
namespace {

using controltest::ControlTree;

// The clock source is a plain function pointer and can carry no state, so the time sits at
// namespace scope. It keeps its value from one test to the next; set it before the first press.
uint32_t fakeNow = 0;
uint32_t FakeClock() { return fakeNow; }

// Ties the fake clock to a scope, so a test that fails halfway still puts the source back to
// nullptr. Declared before the fixture, it is destroyed after it, and the controls see one clock
// for their whole life.
struct FakeClockScope {
  FakeClockScope() { SetMsClockSource(&FakeClock); }
  ~FakeClockScope() { SetMsClockSource(nullptr); }
};

// Counts clicks and drops other event tags. lastSource changes only when the sender is a speed
// button, because the cast gives null for other owners; for them it keeps its -1.
class TClickLog : public TEventHandler {
 public:
  void HandleEvent(TRefObject* owner, int32_t tag, void*) override {
    if (tag != kCtrlClick) return;
    ++clicks;
    if (auto* speed = dynamic_cast<TFrameSpeedButton*>(owner)) lastSource = speed->ClickSource;
  }
  int clicks = 0;
  int32_t lastSource = -1;
};

// Members are destroyed in reverse order, so the tree goes last, after the references to the log
// and the mouse event. The constructor sets the styles on the root before a test can create a
// control, since the sizes checked below depend on theme and scale.
struct Styled {
  ControlTree tree{400, 300};
  TRef<TClickLog> log = Own(New<TClickLog>());
  explicit Styled(int32_t theme = kLightTheme, double scale = 1) { tree.root->SetStyles(theme, scale); }
  // Returns the control in its own type, so creating and subscribing fit into one expression.
  // Controls made without it are not counted: the second button of the Tab test and the second
  // radio button click unheard.
  template <class T>
  T* Listen(T* control) {
    control->GetEvents()->Subscribe(kCtrlClick, log.Get());
    return control;
  }
  TRef<TMouseEx> mouse = Own(New<TMouseEx>());
  // Refills one event object, writing all these fields on each call so that nothing from an
  // earlier event carries over. The event skips the tree's hit testing, which lets a point far
  // outside the control reach it as it would under capture. A drag must pass captured and
  // kLeftButtonHeld itself.
  void Mouse(TFrameControl* c, int32_t kind, int32_t x, int32_t y, bool captured = false, uint32_t shift = 0) {
    mouse->Kind = kind;
    mouse->Button = kind == kMouseMove ? kButtonNone : kButtonLeft;
    mouse->Pos = {x, y};
    mouse->ScreenPos = {x, y};
    mouse->Captured = captured;
    mouse->CapturedButton = captured ? kButtonLeft : kButtonNone;
    mouse->Shift = shift;
    c->MouseEvent(mouse.Get());
  }
  // The event enters at the root and names no control, so the focus at that moment decides who
  // gets it.
  void Key(int32_t kind, uint16_t code) {
    TRef<TKeyboardData> key = Own(New<TKeyboardData>());
    key->Kind = kind;
    key->Code = code;
    tree.root->DispatchKey(key.Get());
  }
};

TEST(StyledControls, ButtonsTakeTheDefaultSizeOrFitTheirCaption) {
  Styled s;
  auto* button = static_cast<TStyledButton*>(ButtonFactory(s.tree.NewFrame(), u"b"));
  TTextFontMetrics metrics{};
  // The expected height comes from the font of the button's own style at scale 1, so the test does
  // not depend on the metrics of one particular font.
  s.tree.rootFrame->GetFontMetrics(s.tree.root->Styles->GetSection(u"btn")->GetState(u"def", 1)->Font, metrics);
  EXPECT_EQ(button->Width, 85);
  EXPECT_EQ(button->Height, metrics.Height + 12);
  button->GetCaption()->SetText(u"&OK");
  const int32_t captionWidth = button->GetCaption()->GetAutoWidth();
  ASSERT_GT(captionWidth, 0);
  button->SetWidthRule(kRuleFitCaption);
  // The 20 are 10 pixels on either side of the caption; the check of Left further down pins the
  // left margin.
  EXPECT_EQ(button->Width, captionWidth + 20);
  // The rules combine as flags: the fitted width is raised to the default 85. This holds as long
  // as the caption takes no more than 65 pixels.
  button->SetWidthRule(kRuleFitCaption | kRuleAtLeastDefault);
  EXPECT_EQ(button->Width, 85);
  EXPECT_EQ(button->GetCaption()->GetBoundsRect().Left, 10);
  EXPECT_EQ(button->Baseline, button->GetCaption()->Baseline + 6);
  TStyleItem* section = s.tree.root->Styles->GetSection(u"checkbox");
  auto* style = TCustomStyle::Get<TCheckBoxStyle>(section, 1);
  EXPECT_EQ(TCustomStyle::Get<TCheckBoxStyle>(section, 1), style) << "one style per section and scale";
  EXPECT_NE(TCustomStyle::Get<TCheckBoxStyle>(section, 2), style);
  EXPECT_EQ(TCustomStyle::Find<TCustomStyle>(section, 1), style) << "a descendant is found";
  // Find throws for an unrelated class instead of returning null. ADD_FAILURE is reached only if
  // it did not throw.
  try {
    TCustomStyle::Find<TButtonStyle>(section, 1);
    ADD_FAILURE() << "the button style is no custom style";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"Invalid CustomStyle Class"), std::u16string::npos);
  }
  // The factories are function pointers. The static casts to the styled classes in these tests are
  // valid only while they point to the styled makers.
  EXPECT_EQ(ScrollBarFactory, &NewStyledScrollBar);
  EXPECT_EQ(CheckBoxFactory, &NewStyledCheckBox);
}

TEST(StyledControls, AButtonClicksOnlyWhenReleasedOverItself) {
  Styled s;
  auto* button = s.Listen(static_cast<TStyledButton*>(ButtonFactory(s.tree.NewFrame(), u"b")));
  button->TabStop = 1;
  // The centre is a point surely inside the button, while 500, 500 lies outside even the 400 by
  // 300 tree.
  const int32_t cx = button->Width / 2, cy = button->Height / 2;
  s.Mouse(button, kMouseMove, cx, cy);
  EXPECT_EQ(button->StateName(), u"hot");
  s.Mouse(button, kMouseDown, cx, cy);
  EXPECT_EQ(button->StateName(), u"down");
  EXPECT_TRUE(button->Focused);
  s.Mouse(button, kMouseMove, 500, 500, true, kLeftButtonHeld);
  EXPECT_EQ(button->StateName(), u"hot") << "pressed but off the button";
  s.Mouse(button, kMouseUp, 500, 500, true);
  EXPECT_EQ(s.log->clicks, 0);
  // A second full gesture on the same button. The count going from 0 to 1 also shows that the
  // first gesture left no pending click behind.
  s.Mouse(button, kMouseMove, cx, cy);
  s.Mouse(button, kMouseDown, cx, cy);
  s.Mouse(button, kMouseMove, 500, 500, true, kLeftButtonHeld);
  s.Mouse(button, kMouseMove, cx, cy, true, kLeftButtonHeld);
  s.Mouse(button, kMouseUp, cx, cy, true);
  EXPECT_EQ(s.log->clicks, 1) << "back over the button before the release";
}

TEST(StyledControls, SpaceShowsDownUntilReleasedAndTabAwayCancels) {
  Styled s;
  auto* button = s.Listen(static_cast<TStyledButton*>(ButtonFactory(s.tree.NewFrame(), u"b")));
  auto* other = static_cast<TStyledButton*>(ButtonFactory(s.tree.NewFrame(), u"o"));
  button->TabStop = other->TabStop = 1;
  button->SetFocus();
  EXPECT_EQ(button->StateName(), u"focused");
  s.Key(kKeyDown, kSpaceCode);
  // A held key repeats its key down. The single release below must still give one click.
  s.Key(kKeyDown, kSpaceCode);
  EXPECT_EQ(button->StateName(), u"down");
  s.Key(kKeyUp, kSpaceCode);
  EXPECT_EQ(s.log->clicks, 1);
  EXPECT_EQ(button->StateName(), u"focused");
  s.Key(kKeyDown, kSpaceCode);
  // Tab arrives as a character event with code 9, sent while the space bar is still down. The key
  // up that follows therefore reaches a tree whose focus has moved on.
  s.Key(kKeyChar, 9);
  EXPECT_TRUE(other->Focused);
  s.Key(kKeyUp, kSpaceCode);
  EXPECT_EQ(s.log->clicks, 1) << "Tab away before the release gives no click";
  EXPECT_EQ(button->StateName(), u"def");
  button->SetEnabled(false);
  EXPECT_EQ(button->StateName(), u"disabled");
}

TEST(StyledControls, AVerticalBarPlacesItsThumbAndRepeatsUnderTheClock) {
  FakeClockScope clock;
  fakeNow = 1000;
  Styled s;
  auto* bar = static_cast<TStyledScrollBar*>(ScrollBarFactory(s.tree.NewFrame(), kScrollVertical, u"bar"));
  bar->SetSize(50, 200);
  EXPECT_EQ(bar->Width, 16) << "the thickness is fixed";
  // The bar is 200 long and its two arrows take 16 each, which leaves a track of 168. A thumb of a
  // quarter is 42 long and can travel 126, so position 0.5 puts its top at 16 + 63 = 79.
  struct Case {
    float position;
    int32_t top;
  } cases[] = {{0, 16}, {0.5f, 16 + 63}, {1, 16 + 126}};
  for (const Case& c : cases) {
    bar->SetParams(c.position, 0.25f, false);
    const TRect thumb = bar->Thumb->GetBoundsRect();
    EXPECT_EQ(thumb.Bottom - thumb.Top, 42);
    EXPECT_EQ(thumb.Top, c.top);
  }
  bar->SetParams(0, 0.25f, false);
  bar->SetSmallChange(0.25f);

  // Down arrow: one step at once, the next after more than 450 ms, then
  // after more than 50 ms each.
  s.Mouse(bar, kMouseDown, 8, 195);
  EXPECT_FLOAT_EQ(bar->Position, 0.25f);
  // The press came at 1000 and stepped at once. At 1450 exactly 450 ms have passed, which is not
  // yet enough; 1451 steps. From there 1500 is 49 ms later and does nothing, 1502 is 51 ms later
  // and steps, and so does 1553. The step at 1604 finds the position already at its end of 1.
  struct Tick {
    uint32_t at;
    float position;
  } ticks[] = {{1300, 0.25f}, {1450, 0.25f}, {1451, 0.5f}, {1500, 0.5f}, {1502, 0.75f}, {1553, 1.0f}, {1604, 1.0f}};
  for (const Tick& t : ticks) {
    // The time must be set before the tick, because the bar gets its chance to repeat during the
    // tick.
    fakeNow = t.at;
    s.tree.device->AnimationTick();
    EXPECT_FLOAT_EQ(bar->Position, t.position) << "at " << t.at;
  }
  EXPECT_EQ(bar->PressedPart, kScrollPartLastArrow) << "the arrow keeps repeating at the end";
  s.Mouse(bar, kMouseUp, 8, 195, true);
  EXPECT_EQ(bar->PressedPart, kScrollPartNone);

  // Dragged off the arrow the press pauses; back on it, it steps again.
  bar->SetParams(0, 0.25f, false);
  s.Mouse(bar, kMouseDown, 8, 195);
  // The clock stands still during this drag, so no repeat can be due. The press moves the position
  // from 0 to 0.25, and the return to the arrow itself moves it to 0.5.
  s.Mouse(bar, kMouseMove, 8, 100, true, kLeftButtonHeld);
  EXPECT_EQ(bar->PressedPart, kScrollPartNone);
  s.Mouse(bar, kMouseMove, 8, 195, true, kLeftButtonHeld);
  EXPECT_EQ(bar->PressedPart, kScrollPartLastArrow);
  EXPECT_FLOAT_EQ(bar->Position, 0.5f);
  s.Mouse(bar, kMouseUp, 8, 195, true);

  // A page press repeats until the thumb reaches the pointer.
  bar->SetParams(0, 0.25f, false);
  bar->SetLargeChange(0.25f);
  // The thumb covers 16 to 58, so 120 lies in the track below it. Each page step moves it by 31.5;
  // at position 0.5 it covers 79 to 121 and so holds the pointer.
  s.Mouse(bar, kMouseDown, 8, 120);
  EXPECT_FLOAT_EQ(bar->Position, 0.25f);
  // Thirteen ticks, more than the two page steps need. A bar that failed to stop would run on to
  // the end, where the thumb begins at 142 and misses the pointer.
  for (uint32_t at = 1700; at < 3000; at += 100) {
    fakeNow = at;
    s.tree.device->AnimationTick();
  }
  EXPECT_EQ(bar->PressedPart, kScrollPartNone);
  const TRect thumb = bar->Thumb->GetBoundsRect();
  EXPECT_TRUE(thumb.Top <= 120 && 120 < thumb.Bottom) << "stopped under the pointer";
  EXPECT_FALSE(bar->AcceptsWheel);
  EXPECT_FALSE(bar->Thumb->AcceptsWheel);
}

TEST(StyledControls, DraggingTheThumbMovesThePosition) {
  Styled s;
  auto* bar = static_cast<TStyledScrollBar*>(ScrollBarFactory(s.tree.NewFrame(), kScrollHorizontal, u"bar"));
  bar->SetSize(200, 5);
  bar->SetParams(0, 0.25f, false);
  TPoint to{16 + 63, 30};
  // ThumbDrag corrects the point it is given as well as moving the bar: Y is forced to 0 and X is
  // kept within the track. The sizes are those of the vertical case, so X = 79 is the middle.
  bar->ThumbDrag(to);
  EXPECT_EQ(to.Y, 0);
  EXPECT_FLOAT_EQ(bar->Position, 0.5f);
  to = {1000, 0};
  bar->ThumbDrag(to);
  EXPECT_EQ(to.X, 200 - 16 - 42);
  EXPECT_FLOAT_EQ(bar->Position, 1.0f);
}

TEST(StyledControls, CheckBoxesAreTheBoxHighAndToggleOnRelease) {
  Styled s(kLightTheme, 2);
  auto* box = s.Listen(static_cast<TStyledCheckBox*>(CheckBoxFactory(s.tree.NewFrame(), u"c")));
  box->GetCaption()->SetText(u"Do not show again");
  EXPECT_EQ(box->Height, 26) << "whatever the caption's font";
  // At scale 2 the box takes 26 and the gap 12, so the caption begins at 38. The probes at x = 5,
  // 30 and 40 fall into these three zones in turn.
  EXPECT_EQ(box->Width, 26 + 12 + box->GetCaption()->GetAutoWidth());
  EXPECT_EQ(box->HitValue(5, 5), kCheckHitBox);
  EXPECT_EQ(box->HitValue(30, 5), kCheckHitGap);
  EXPECT_EQ(box->HitValue(40, 5), kCheckHitCaption);
  s.Mouse(box, kMouseMove, 5, 5);
  s.Mouse(box, kMouseDown, 5, 5);
  s.Mouse(box, kMouseUp, 5, 5, true);
  EXPECT_TRUE(box->GetChecked());
  EXPECT_EQ(s.log->clicks, 1);
  box->RightToLeft = 1;
  // Setting RightToLeft is a plain assignment here, so the layout is asked for explicitly before
  // the box is looked for on the right.
  box->LayoutCaption();
  EXPECT_EQ(box->HitValue(box->Width - 5, 5), kCheckHitBox) << "the box moves to the right";
}

TEST(StyledControls, FlatAndDropDownSpeedButtons) {
  Styled s;
  auto* speed = s.Listen(static_cast<TStyledSpeedButton*>(SpeedButtonFactory(s.tree.NewFrame(), u"s")));
  EXPECT_EQ(speed->Width, 29);
  EXPECT_EQ(speed->Height, 27);
  TRect paint{};
  speed->GetPaintRect(paint);
  EXPECT_TRUE(IsRectEmpty(paint)) << "flat: nothing in the normal state";
  s.Mouse(speed, kMouseMove, 14, 13);
  EXPECT_EQ(speed->StateName(), u"hot");
  speed->GetPaintRect(paint);
  EXPECT_FALSE(IsRectEmpty(paint));
  // Toggle mode is on to give the later check of Down a meaning: a press on the drop-down part
  // must not flip the button.
  speed->ToggleMode = 1;
  speed->SetHasDropDown(true);
  EXPECT_EQ(speed->Width, 29 + 16);
  // The drop-down part adds 16 to the width of 29, so x = 40 lies in it, between 29 and 45. Its
  // click is sent on the press and not on the release.
  s.Mouse(speed, kMouseMove, 40, 13);
  s.Mouse(speed, kMouseDown, 40, 13);
  EXPECT_EQ(s.log->clicks, 1);
  EXPECT_EQ(s.log->lastSource, kClickSourceDropDown);
  EXPECT_FALSE(speed->Down);
  s.Mouse(speed, kMouseUp, 40, 13, true);
  EXPECT_EQ(s.log->clicks, 1) << "the drop-down press was the click";
}

TEST(StyledControls, RadioRingsCheckOnPress) {
  Styled s;
  auto* a = s.Listen(static_cast<TStyledRadioButton*>(RadioButtonFactory(s.tree.NewFrame(), u"a")));
  auto* b = static_cast<TStyledRadioButton*>(RadioButtonFactory(s.tree.NewFrame(), u"b"));
  a->GetCaption()->SetText(u"One");
  // The second button starts out checked, so the press on the first has a sibling to uncheck. The
  // events below go to the ring, a control of its own inside the radio button.
  b->SetChecked(true);
  s.Mouse(a->Ring, kMouseMove, 6, 6);
  s.Mouse(a->Ring, kMouseDown, 6, 6);
  EXPECT_TRUE(a->Checked);
  EXPECT_FALSE(b->Checked);
  EXPECT_EQ(s.log->clicks, 1);
  EXPECT_NE(a->Ring->Overlay, nullptr);
  EXPECT_EQ(b->Ring->Overlay, nullptr);
  EXPECT_EQ(a->Height, 13);
}

// A focused control loses its focus while it is being freed, after its
// caption child is already gone; laying out the caption then must not reach it.
TEST(StyledControls, AFocusedControlWithACaptionCanBeFreed) {
  Styled s;
  // The casts below rely on the order of this array.
  TFrameControl* controls[] = {ButtonFactory(s.tree.NewFrame(), u"b"), CheckBoxFactory(s.tree.NewFrame(), u"c"),
                               RadioButtonFactory(s.tree.NewFrame(), u"r")};
  auto* button = static_cast<TStyledButton*>(controls[0]);
  button->GetCaption()->SetText(u"Ok");
  static_cast<TStyledCheckBox*>(controls[1])->GetCaption()->SetText(u"Check");
  static_cast<TStyledRadioButton*>(controls[2])->GetCaption()->SetText(u"Radio");
  for (TFrameControl* control : controls) {
    control->TabStop = 1;
    control->SetFocus();
    // Without the focus the free would not take the path under test, so the test stops here
    // instead of passing for nothing.
    ASSERT_TRUE(control->Focused);
    control->Free();
  }
  auto* fresh = static_cast<TStyledButton*>(ButtonFactory(s.tree.NewFrame(), u"after"));
  fresh->SetFocus();
  EXPECT_TRUE(fresh->Focused) << "the tree keeps working after the frees";
}

// The controls of both themes at scales 1 and 2, each against its golden.
TEST(StyledControls, BothThemesAtBothScalesMatchTheirGoldens) {
  struct Case {
    int32_t theme;
    double scale;
    const char* golden;
  } cases[] = {
      {kLightTheme, 1, "styled_light_1"},
      {kLightTheme, 2, "styled_light_2"},
      {kDarkTheme, 1, "styled_dark_1"},
      {kDarkTheme, 2, "styled_dark_2"},
  };
  for (const Case& c : cases) {
    // The layout is drawn up for 220 by 110 at scale 1. Positions go through the root's scaling,
    // so scale 2 gives the same picture in 440 by 220.
    const int32_t w = static_cast<int32_t>(220 * c.scale), h = static_cast<int32_t>(110 * c.scale);
    ControlTree tree(w, h);
    tree.root->SetStyles(c.theme, c.scale);
    TFramePanel* ground = NewFramePanel(tree.NewFrame(), u"ground");
    ground->SetSize(w, h);
    ground->SetColor(tree.root->Styles->DlgFone);
    TStyledButton* button = static_cast<TStyledButton*>(ButtonFactory(tree.NewFrame(), u"ok"));
    button->GetCaption()->SetText(u"&Ok");
    button->SetPosition(tree.root->ScaleX(8), tree.root->ScaleY(8));
    button->SetDefault(true);
    auto* box = CheckBoxFactory(tree.NewFrame(), u"check");
    box->GetCaption()->SetText(u"Check");
    box->SetState(kCheckChecked);
    box->SetPosition(tree.root->ScaleX(110), tree.root->ScaleY(12));
    auto* radio = RadioButtonFactory(tree.NewFrame(), u"radio");
    radio->GetCaption()->SetText(u"Radio");
    radio->SetChecked(true);
    radio->SetPosition(tree.root->ScaleX(110), tree.root->ScaleY(36));
    auto* bar = ScrollBarFactory(tree.NewFrame(), kScrollHorizontal, u"bar");
    // The 0 has no effect on the thickness, which the bar fixes itself.
    bar->SetSize(tree.root->ScaleX(200), 0);
    bar->SetPosition(tree.root->ScaleX(8), tree.root->ScaleY(64));
    bar->SetParams(0.3f, 0.25f, false);
    auto* speed = SpeedButtonFactory(tree.NewFrame(), u"speed");
    // A flat button paints nothing in its normal state and would be missing from the picture.
    speed->SetFlat(false);
    speed->SetHasDropDown(true);
    speed->SetPosition(tree.root->ScaleX(8), tree.root->ScaleY(82));
    controltest::ExpectGolden(c.golden, w, h, controltest::Render(tree));
  }
}

}  // namespace
}  // namespace cv
