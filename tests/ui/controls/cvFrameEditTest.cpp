/*
 * Checks the themed edit from its parts up to the whole control: the style's layout and pictures,
 * the fade arithmetic, then an edit in a control tree with a fixed-width font, and finally the
 * anchors and hyperlink captions that work beside it. Focus sets a fade's target, rendering turns
 * the fade's current value into a picture, and the picture's key names that value, so the tests
 * read the keys instead of comparing pixels. Tests that depend on time install a clock they
 * advance themselves.
 */
#include "ui/controls/cvFrameEdit.h"

#include <gtest/gtest.h>

#include <string>

#include "core/SysLock.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvImage.h"
#include "tests/ui/toolkit/ControlTestUtils.h"
#include "ui/controls/cvFrameHyperlink.h"
#include "ui/controls/cvStdFrameEdit.h"
#include "ui/toolkit/cvFrameCaption.h"

namespace cv {
namespace {

using controltest::ControlTree;
using controltest::TFixedFontUtils;
using controltest::TFontUtilsScope;

uint32_t now = 0;
uint32_t Clock() { return now; }

// Sets the start time before the clock is installed, so no reader sees the time of an earlier
// test, and gives the real clock back at the end of the scope even when an assertion leaves the
// test early.
struct TClockScope {
  explicit TClockScope(uint32_t start) {
    now = start;
    SetMsClockSource(Clock);
  }
  ~TClockScope() { SetMsClockSource(nullptr); }
};

std::string RectText(const TRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

TEditStyle* LightEditStyle() {
  return TCustomStyle::Get<TEditStyle>(GetStylesStore(kLightTheme)->GetItem(u"edit"), 1.0f);
}

// The inner area is the box less 2 pixels on each side, and the text lies a further 3 pixels in
// horizontally and 2 vertically. Kinds 1 and 2 take 17 pixels off the right: 98 - 17 = 81, so the
// text ends at 78. Kinds 0, 5 and -1 have no button. In the 10 wide box the same sums give 8 - 17
// = -9 and -12, which are kept as negative edges and not clamped.
TEST(EditStyle, LaysOutTheBoxItsButtonsAndTheText) {
  struct Case {
    int32_t w, h, kind;
    int32_t count;
    const char* text;
    const char* inner;
    const char* part1;
    const char* part2;
  } cases[] = {
      {100, 23, 0, 1, "5,4,95,19", "2,2,98,21", "0,0,0,0", "0,0,0,0"},
      {100, 23, 5, 1, "5,4,95,19", "2,2,98,21", "0,0,0,0", "0,0,0,0"},
      {100, 23, -1, 1, "5,4,95,19", "2,2,98,21", "0,0,0,0", "0,0,0,0"},
      {100, 23, 1, 2, "5,4,78,19", "2,2,81,21", "81,2,98,21", "0,0,0,0"},
      // Inner height 19: the upper and the lower 9 rows; row 11 is neither.
      {100, 23, 2, 3, "5,4,78,19", "2,2,81,21", "81,12,98,21", "81,2,98,11"},
      // Narrower than the button: the area starts at the inner left.
      {10, 23, 1, 2, "5,4,-12,19", "2,2,-9,21", "2,2,8,21", "0,0,0,0"},
  };
  for (const Case& c : cases) {
    TEditLayout layout;
    LightEditStyle()->Layout(layout, c.w, c.h, c.kind);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " kind " + std::to_string(c.kind));
    EXPECT_EQ(layout.PartCount, c.count);
    EXPECT_EQ(RectText(layout.Parts[0].Rect), "0,0," + std::to_string(c.w) + "," + std::to_string(c.h));
    EXPECT_EQ(RectText(layout.TextRect), c.text);
    EXPECT_EQ(RectText(layout.InnerRect), c.inner);
    if (c.count > 1) EXPECT_EQ(RectText(layout.Parts[1].Rect), c.part1);
    if (c.count > 2) EXPECT_EQ(RectText(layout.Parts[2].Rect), c.part2);
    EXPECT_EQ(layout.Parts[0].FadeToOff, 30);
    EXPECT_EQ(layout.Parts[0].FadeToOn, 50);
  }
  // GetSizeForContent undoes Layout: a box of the size it returns has a text rectangle of exactly
  // the content's size, with the buttons allowed for.
  for (int32_t kind : {0, 1, 2}) {
    const TSize size = LightEditStyle()->GetSizeForContent(80, 15, kind);
    TEditLayout layout;
    LightEditStyle()->Layout(layout, size.cx, size.cy, kind);
    EXPECT_EQ(layout.TextRect.Right - layout.TextRect.Left, 80) << kind;
    EXPECT_EQ(layout.TextRect.Bottom - layout.TextRect.Top, 15) << kind;
  }
  EXPECT_EQ(LightEditStyle()->GetSizeForContent(80, 15, 0).cx, 90);
  EXPECT_EQ(LightEditStyle()->GetSizeForContent(80, 15, 0).cy, 23);
}

TEST(EditStyle, PartPicturesAreKeyedAndRebuiltOnlyWhenTheKeyChanges) {
  TEditStyle* style = LightEditStyle();
  TImage* picture = nullptr;
  // DrawPart returns whether it changed the picture. The key holds the width, the height, the fade
  // in steps of 1/256 and the two flags as T or F, so 0.5 becomes 128 and 0.001 still rounds to
  // step 0.
  EXPECT_TRUE(style->DrawPart(picture, 0, 120, 23, 0.0, false, true));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Params.FileName, u"DefEditTh:120,23,0,FT");
  EXPECT_FALSE(style->DrawPart(picture, 0, 120, 23, 0.001, false, true)) << "the same fade step";
  EXPECT_TRUE(style->DrawPart(picture, 0, 120, 23, 1.0, false, true));
  EXPECT_EQ(picture->Params.FileName, u"DefEditTh:120,23,256,FT");
  EXPECT_TRUE(style->DrawPart(picture, 1, 17, 19, 0.5, true, false));
  EXPECT_EQ(picture->Params.FileName, u"DefEditTh:17,19,128,TF");
  // Dropping the old picture counts as a change, hence true with a null picture.
  EXPECT_TRUE(style->DrawPart(picture, 0, 0, 23, 0.0, false, true));
  EXPECT_EQ(picture, nullptr) << "an empty part has no picture";
}

TEST(Fades, RunLinearlyAndReverseFromWhereTheyAre) {
  TClockScope clock(1000);
  TFadeRecord fade{};
  EXPECT_TRUE(SetFadeTarget(fade, 1, 50));
  EXPECT_TRUE(fade.Active);
  now = 1025;
  EXPECT_NEAR(GetFadeValue(fade), 0.5, 1e-6);
  now = 1050;
  // Nothing else touches the record in between, so it is this read that clears Active. A fade that
  // is never read stays active.
  EXPECT_EQ(GetFadeValue(fade), 1.0);
  EXPECT_FALSE(fade.Active) << "ended at exactly 1";
  EXPECT_FALSE(SetFadeTarget(fade, 1, 50)) << "already there";

  // From 1 towards 0 over 30 ms, reversed at 0.4 towards 1: 30 ms for the
  // rest of a 50 ms run.
  SetFadeTarget(fade, 0, 30);
  // The run down began at 1050: 18 of 30 ms are gone, which leaves 1 - 18 / 30 = 0.4. The way back
  // up is 0.6 of a 50 ms run, so it ends at 1068 + 30 = 1098.
  now = 1068;
  EXPECT_NEAR(GetFadeValue(fade), 0.4, 1e-5);
  SetFadeTarget(fade, 1, 50);
  now = 1097;
  EXPECT_LT(GetFadeValue(fade), 1.0);
  now = 1098;
  EXPECT_EQ(GetFadeValue(fade), 1.0);
  // At 0.4 towards 0 with 30 ms: 12 ms.
  SetFadeTarget(fade, 0, 50);
  // 30 of the 50 ms since 1098 are gone, so the value is 0.4 again.
  now = 1128;
  EXPECT_NEAR(GetFadeValue(fade), 0.4, 1e-5);
  // The target is the same but not yet reached, so the new duration applies to the rest: 0.4 * 30
  // = 12 ms, ending at 1140.
  SetFadeTarget(fade, 0, 30);
  now = 1139;
  EXPECT_GT(GetFadeValue(fade), 0.0);
  now = 1140;
  EXPECT_EQ(GetFadeValue(fade), 0.0);
  EXPECT_TRUE(SetFadeTarget(fade, 1, 0));
  EXPECT_FALSE(fade.Active) << "a duration of 0 jumps";
  EXPECT_EQ(GetFadeValue(fade), 1.0);
}

// Between 2^31 and 2^32 neighbouring float values lie 256 apart, so a whole 50 ms run would fit
// between two of them. The start time has to be kept in a type that holds it exactly.
TEST(Fades, KeepTheirPrecisionLateInTheClock) {
  TClockScope clock(4000000000u);
  TFadeRecord fade{};
  SetFadeTarget(fade, 1, 50);
  now += 25;
  EXPECT_NEAR(GetFadeValue(fade), 0.5, 1e-6) << "a float start time would be 256 ms off here";
}

class FrameEditTest : public ::testing::Test {
 protected:
  // The styles are set on the root before the edit is made. The height of 0 is no real request,
  // since the edit takes its height from its text.
  void SetUp() override {
    tree.root->SetStyles(kLightTheme, 1.0);
    edit = NewFrameEdit(tree.NewFrame());
    edit->SetSize(120, 0);
  }
  // Declared before the tree so that the fixed font is in place while the tree is built and stays
  // until the tree is destroyed.
  TFontUtilsScope fonts{New<TFixedFontUtils>()};
  ControlTree tree{200, 60};
  TFrameEdit* edit = nullptr;
};

TEST_F(FrameEditTest, TheHeightFollowsTheTextAndTheInnerControlSitsInTheTextRectangle) {
  // The fixed font is 15 pixels high: 15 + 8.
  EXPECT_EQ(edit->Height, 23);
  // The text margins are 5 at the sides and 4 above and below: 120 - 5 = 115 and 4 + 15 = 19.
  EXPECT_EQ(RectText(edit->Inner->GetBoundsRect()), "5,4,115,19");
  // The top margin plus the font's 11 pixels above the baseline.
  EXPECT_EQ(edit->Baseline, 4 + 11);
  edit->SetText(u"abc");
  EXPECT_EQ(edit->GetAutoWidth(), 3 * TFixedFontUtils::kCharWidth + 10);
}

TEST_F(FrameEditTest, FocusFadesTheBorderInAndOut) {
  TClockScope clock(5000);
  edit->Inner->SetFocus();
  EXPECT_TRUE(edit->Fades[0].Active);
  EXPECT_EQ(edit->Fades[0].Target, 1);
  tree.device->AnimationTick();
  // The fade to on lasts 50 ms and the fade to off 30, so each step of the clock lands exactly on
  // the end of a run and the key shows the full 256 or 0.
  now += 50;
  controltest::Render(tree);
  EXPECT_EQ(edit->PartPictures[0]->Params.FileName, u"DefEditTh:120,23,256,FT");
  TFrameEditText* other = NewFrameEditText(tree.NewFrame(), u"");
  other->SetFocus();
  EXPECT_EQ(edit->Fades[0].Target, 0);
  now += 30;
  controltest::Render(tree);
  EXPECT_EQ(edit->PartPictures[0]->Params.FileName, u"DefEditTh:120,23,0,FT");
}

TEST_F(FrameEditTest, ADisabledEditShowsShadowAndRefusesTyping) {
  edit->SetText(u"ab");
  edit->SetEnabled(false);
  EXPECT_TRUE(edit->Inner->ReadOnly);
  TFontParams font;
  edit->Inner->GetFont(font);
  const uint32_t shadow = tree.root->Styles->Shadow3D;
  EXPECT_EQ(FColorToColor32(font.Color, 0xFF), shadow | 0xFF000000u) << "text in 3DShadow";
  controltest::Render(tree);
  EXPECT_EQ(edit->PartPictures[0]->Params.FileName, u"DefEditTh:120,23,0,FF");
  auto* bitmap = dynamic_cast<TSysBitmap*>(edit->PartPictures[0]->GetBitmap());
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(bitmap->Lines32(5), nullptr);
  // The first pixel of row 5 lies on the left border, which has the shadow colour too. The mask
  // leaves the alpha out of the comparison.
  EXPECT_EQ(FColorAToColor32(bitmap->Lines32(5)[0]) & 0xFFFFFF, shadow & 0xFFFFFF);
  edit->SetEnabled(true);
  // Focused first and disabled afterwards, with the key handed straight to the inner control. The
  // refusal thus has to come from the edit itself and not from a key that never arrives.
  edit->Inner->SetFocus();
  edit->SetEnabled(false);
  TRef<TKeyboardData> key = Own(New<TKeyboardData>());
  key->Kind = kKeyChar;
  key->Code = u'x';
  edit->Inner->KeyEvent(key.Get());
  EXPECT_EQ(edit->GetText(), u"ab");
}

TEST_F(FrameEditTest, AnAnchorKeepsTheControlOnTheReferenceRectangle) {
  TFrameControl* reference = New<TFrameControl>(tree.NewFrame());
  reference->SetBoundsRect({10, 10, 60, 40});
  TFrameControl* all = New<TFrameControl>(reference->CreateChildFrame());
  // 15 sets all four edges. With the distances at zero the control covers its parent, so its
  // rectangle starts at 0,0 wherever the parent lies.
  TRef<TFrameAnchor> fill = Own(NewFrameAnchor(reference, all, 15));
  fill->ZeroDistances();
  EXPECT_EQ(RectText(all->GetBoundsRect()), "0,0,50,30") << "in the parent's coordinates";
  reference->SetSize(80, 50);
  EXPECT_EQ(RectText(all->GetBoundsRect()), "0,0,80,50");

  TFrameControl* right = New<TFrameControl>(tree.NewFrame());
  right->SetBoundsRect({70, 20, 80, 30});
  // The reference now spans 10 to 90, and the control ends at 80, hence the distance of 10. At
  // width 100 the reference ends at 110 and the control moves to 90 to 100. Moved by hand to 95 it
  // ends at 105, which leaves 5.
  TRef<TFrameAnchor> keepRight = Own(NewFrameAnchor(reference, right, kAnchorRight | kAnchorBottom));
  EXPECT_EQ(keepRight->Right, 10) << "measured at creation";
  reference->SetSize(100, 50);
  EXPECT_EQ(RectText(right->GetBoundsRect()), "90,20,100,30") << "moved with the right edge, same size";
  right->SetPosition(95, 20);
  EXPECT_EQ(keepRight->Right, 5) << "a manual move is measured anew";
  reference->Free();
  // The resize makes the anchor react once more, now without a reference to measure against.
  right->SetSize(20, 10);
  EXPECT_EQ(keepRight->Reference, nullptr) << "forgotten with the reference";
}

TEST_F(FrameEditTest, AHyperlinkCaptionUnderlinesWhileHoveredUnlessPassiveOrDisabled) {
  TFrameCaption* caption = NewFrameCaption(tree.NewFrame(), u"");
  caption->SetText(u"link");
  caption->SetPosition(0, 30);
  caption->SetWidthAutoHeight(caption->GetAutoWidth());
  THyperlinkHelper* link = GetHyperlinkHelper(caption);
  EXPECT_EQ(GetHyperlinkHelper(caption), link) << "one per caption";
  const TFColor former = link->FormerColor;
  // Routed from the root frame, so that entering and leaving the caption follow from the position.
  // The caption starts at y 30: 5,35 is on it and 150,5 is off it.
  auto move = [&](int32_t x, int32_t y) {
    tree.device->RouteMouse(tree.rootFrame.Get(), {x, y}, {x, y}, 0, kMouseMove, 0, true);
  };
  move(5, 35);
  // 4 is the underline style and 0 the plain one.
  EXPECT_EQ(caption->Font.Style, 4);
  const uint32_t sel = tree.root->Styles->SelFone;
  EXPECT_EQ(FColorToColor32(caption->Font.Color, 0) & 0xFFFFFF, sel & 0xFFFFFF);
  move(150, 5);
  EXPECT_EQ(caption->Font.Style, 0);
  EXPECT_EQ(FColorToColor32(caption->Font.Color, 0), FColorToColor32(former, 0));
  caption->SetEnabled(false);
  move(5, 35);
  EXPECT_EQ(caption->Font.Style, 0) << "disabled: no underline";
  EXPECT_EQ(FColorToColor32(caption->Font.Color, 0) & 0xFFFFFF, tree.root->Styles->Shadow3D & 0xFFFFFF);
  caption->SetEnabled(true);
  link->TransparentWhenPassive = 1;
  link->SetPassive(true);
  // The pointer leaves first, so that the next move would be a new entry if the link were not
  // passive.
  move(150, 5);
  move(5, 35);
  EXPECT_EQ(caption->Font.Style, 0) << "passive: the pointer is ignored";
  EXPECT_FALSE(caption->HitTest(5, 5)) << "and the mouse goes through";
}

}  // namespace
}  // namespace cv
