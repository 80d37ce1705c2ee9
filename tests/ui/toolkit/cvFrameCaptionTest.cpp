/*
 * Checks how a caption finds its reading direction, places or shortens its text, inherits its
 * font, arranges child controls and takes clicks. FixedTree supplies a 100 by 20 caption with
 * fixed-width letters, so positions can be computed, and a counter of change and click events.
 * Setting text, size or alignment lays the caption out at once, and the tests then read its
 * fields. The last test instead uses installed fonts and compares the rendered picture with a
 * stored one.
 */
#include "ui/toolkit/cvFrameCaption.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cxExceptions.h"
#include "tests/ui/toolkit/ControlTestUtils.h"

namespace cv {
namespace {

using controltest::ControlTree;
using controltest::TFixedFontUtils;
using controltest::TFontUtilsScope;

constexpr int32_t kChar = TFixedFontUtils::kCharWidth;

class TCounter : public TEventHandler {
 public:
  void HandleEvent(TRefObject*, int32_t tag, void*) override {
    if (tag == kCtrlChanged) ++changed;
    if (tag == kCtrlClick) ++clicks;
  }
  int changed = 0;
  int clicks = 0;
};

TEST(FrameCaption, TheFirstStrongCharacterDecidesTheDirection) {
  struct Case {
    std::u16string text;
    bool rightToLeft;
  } cases[] = {
      {u"\u05E9\u05DC\u05D5\u05DD", true},  // Hebrew
      {u"\u0645\u0631\u062D\u0628\u0627", true},  // Arabic
      {u"123 abc", false},                   // digits do not decide
      {u"12 \u05E9", true},
      {u"12 34", false},
      {u"\u03B1\u03B2\u03B3 \u05E9", true},  // Greek is neutral here
      {u"\u4E2D\u6587", false},              // no strong character
      {u"", false},
  };
  // The scan takes a 1-based start and a count. It passes over digits and neutral characters up to
  // the first strong one, and a text without any reads left to right.
  for (const Case& c : cases)
    EXPECT_EQ(FirstStrongIsRightToLeft(c.text, 1, static_cast<int32_t>(c.text.size())), c.rightToLeft)
        << std::string(c.text.begin(), c.text.end());
  EXPECT_FALSE(FirstStrongIsRightToLeft(u"a\u05E9", 1, 1)) << "the count bounds the scan";
  EXPECT_TRUE(FirstStrongIsRightToLeft(u"a\u05E9", 2, 5)) << "from the start, clamped to the text";
  // The table is indexed by UTF-16 unit. 0x202E and 0x202F are neighbours of different classes, so
  // a range that ends one too early or too late shows here.
  const TDirectionTable& table = DirectionTable();
  EXPECT_EQ(table[0x202E], kBidiRightToLeftOverride);
  EXPECT_EQ(table[0x202F], kBidiCommonSeparator);
  EXPECT_EQ(table[0x0660], kBidiArabicNumber);
  EXPECT_EQ(table[0x00F7], kBidiOtherNeutral) << "the division sign is between the Latin ranges";
  EXPECT_EQ(table[0xD800], kBidiOtherNeutral);
}

TEST(FrameCaption, AlignmentPlacesTheTextByItsDirection) {
  struct Case {
    uint8_t alignment;
    bool rightToLeft;
    int32_t x;
  } cases[] = {
      {kCaptionAlignAuto, false, 10}, {kCaptionAlignAuto, true, 70},  {kCaptionAlignCenter, true, 40},
      {kCaptionAlignLeft, true, 10},  {kCaptionAlignRight, false, 70},
  };
  // The arguments 10 and 100 are the left and right edges, not a start and a width: aligned right
  // gives 100 - 30 = 70, centred gives (10 + 100 - 30) / 2 = 40.
  for (const Case& c : cases) EXPECT_EQ(AlignTextX(c.alignment, c.rightToLeft, 10, 100, 30), c.x);
}

// Member order matters: the fixed font must be in place before the tree and the caption are built,
// and stay until they are gone. The caption is a plain pointer into the tree and is not freed
// here.
struct FixedTree {
  TFontUtilsScope fonts{New<TFixedFontUtils>()};
  ControlTree tree{200, 40};
  TFrameCaption* caption = NewFrameCaption(tree.NewFrame(), u"caption");
  TRef<TCounter> counter = Own(New<TCounter>());
  FixedTree() {
    caption->SetSize(100, 20);
    caption->GetEvents()->Subscribe(kCtrlChanged, counter.Get());
    caption->GetEvents()->Subscribe(kCtrlClick, counter.Get());
  }
};

TEST(FrameCaption, TextIsPlacedShortenedWithAnEllipsisOrNotShown) {
  struct Case {
    std::u16string text;
    int32_t width;
    int32_t mode;
    int32_t shortCount;  // -1: no short element
    int32_t x;
  } cases[] = {
      {u"abcdef", 100, kCaptionShowText, -1, 0},
      {u"\u05E9\u05E9\u05E9", 100, kCaptionShowText, -1, 100 - 3 * kChar},
      // 10 pixels narrower than the text: the longest prefix beside "…".
      {u"abcdefghij", 10 * kChar - 10, kCaptionShowShortened, 7, 0},
      // Narrower than "…" alone: only "…".
      {u"abcdefghij", kChar, kCaptionShowShortened, -1, 0},
      {u"abcdefghij", kChar + 3, kCaptionShowShortened, -1, 0},
      {u"abc", 0, kCaptionShowNothing, -1, 0},
      {u"", 100, kCaptionShowNothing, -1, 0},
  };
  for (const Case& c : cases) {
    FixedTree f;
    f.caption->SetText(c.text);
    f.caption->SetSize(c.width, 20);
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " in " + std::to_string(c.width));
    EXPECT_EQ(f.caption->DisplayMode, c.mode);
    // Count can be read only if there is a short element; the full text and a lone "…" have none.
    EXPECT_EQ(f.caption->ShortElement ? f.caption->ShortElement->Count : -1, c.shortCount);
    EXPECT_EQ(f.caption->TextX, c.x);
    if (c.mode != kCaptionShowNothing) {
      // A line is 15 high with its baseline 11 below the top, so in 20 pixels the text starts at 2
      // and the baseline is at 13.
      EXPECT_EQ(f.caption->TextY, (20 - 15) / 2);
      EXPECT_EQ(f.caption->Baseline, (20 - 15) / 2 + 11);
    }
  }
  FixedTree f;
  // Set before the text and the size, so that the layouts these cause already see it.
  f.caption->EllipsisEnabled = 0;
  f.caption->SetText(u"abcdefghij");
  f.caption->SetSize(20, 20);
  EXPECT_EQ(f.caption->DisplayMode, kCaptionShowText) << "without the ellipsis the text is clipped";
}

TEST(FrameCaption, ChangesFireOnceFiltersApplyAndBadAlignmentsAssert) {
  FixedTree f;
  f.caption->SetText(u"same");
  f.caption->SetText(u"same");
  EXPECT_EQ(f.counter->changed, 1);
  f.caption->TextFilter = [](const std::u16string& t) { return t + u"!"; };
  // The filter runs before the comparison with the stored text, so the same input now counts as a
  // change, from "same" to "same!".
  f.caption->SetText(u"same");
  EXPECT_EQ(f.caption->Text, u"same!");
  EXPECT_EQ(f.counter->changed, 2);
  EXPECT_THROW(f.caption->SetAlignment(4), EAssertionFailed);
  f.caption->SetAlignment(kCaptionAlignCenter);
  EXPECT_EQ(f.caption->TextX, (100 - 5 * kChar) / 2);
  EXPECT_EQ(f.counter->changed, 2) << "alignment only lays out";
  EXPECT_EQ(f.caption->GetAutoWidth(), 5 * kChar);
  EXPECT_EQ(f.caption->GetHeightForWidth(0), 15);
}

TEST(FrameCaption, FontsFollowTheInheritedPartsOfTheMask) {
  FixedTree f;
  EXPECT_EQ(f.caption->Font.Name, u"Arial") << "all parts follow at creation";
  f.caption->SetText(u"x");
  TFontParams own{u"Own", 20.0f, 1, {1, 2, 3}, {4, 5, 6}, false};
  // The mask names the parts taken from the parent: the name comes from own, while its size of 20
  // gives way to the root's 9.
  f.caption->SetFont(own, kFontParamSize);
  EXPECT_EQ(f.caption->Font.Name, u"Own");
  EXPECT_EQ(f.caption->Font.Size, 9.0f) << "the size is inherited";
  EXPECT_EQ(f.counter->changed, 2);
  f.caption->SetFont(own, kFontParamSize);
  EXPECT_EQ(f.counter->changed, 2) << "the same result changes nothing";
  // Writing the root's field does not reach the caption; NotifyFontChanged makes it merge its font
  // again.
  f.tree.root->Font.Size = 12.0f;
  f.tree.root->NotifyFontChanged();
  EXPECT_EQ(f.caption->Font.Size, 12.0f);
  f.caption->SetFont(own, 0);
  f.tree.root->Font.Size = 14.0f;
  f.tree.root->NotifyFontChanged();
  EXPECT_EQ(f.caption->Font.Size, 20.0f) << "mask 0 keeps its own font";
}

TEST(FrameCaption, AnIconChildStandsBeforeLeftToRightTextAndAfterRightToLeft) {
  struct Case {
    std::u16string text;
    uint8_t placement;
    int32_t iconX;
    int32_t textX;
  } cases[] = {
      {u"ab", kCaptionChildrenBeside, 0, 16 + 4},
      {u"\u05E9\u05E9", kCaptionChildrenBeside, 100 - 16, 100 - 16 - 4 - 2 * kChar},
      {u"\u05E9\u05E9", kCaptionChildrenLeft, 0, 100 - 2 * kChar},
      {u"ab", kCaptionChildrenRight, 100 - 16, 0},
  };
  // In the second case the icon takes 84..100 and the text ends 4 before it, at 80. A fixed side
  // moves only the icon: with the icon on the left, right-to-left text still ends at 100.
  for (const Case& c : cases) {
    FixedTree f;
    f.caption->Spacing = 4;
    f.caption->ChildPlacement = c.placement;
    auto* icon = New<TFrameControl>(f.caption->CreateChildFrame());
    icon->SetSize(16, 10);
    f.caption->SetText(c.text);
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " placement " + std::to_string(c.placement));
    EXPECT_EQ(icon->GetPosition().X, c.iconX);
    EXPECT_EQ(icon->GetPosition().Y, 5) << "a child without baseline is centred";
    EXPECT_EQ(f.caption->TextX, c.textX);
  }
  FixedTree f;
  f.caption->SetText(u"ab");
  auto* icon = New<TFrameControl>(f.caption->CreateChildFrame());
  // The text has already counted as a change, so the test compares with the count just before the
  // resize.
  const int before = f.counter->changed;
  icon->SetSize(10, 10);
  EXPECT_EQ(f.counter->changed, before + 1) << "a child's new size lays the caption out";
  EXPECT_EQ(f.caption->TextX, 10);
  icon->Baseline = 8;
  f.caption->Layout();
  EXPECT_EQ(icon->GetPosition().Y, (20 - 15) / 2 + f.caption->Baseline - 8);
  EXPECT_EQ(f.caption->GetAutoWidth(), 10 + 2 * kChar);
}

TEST(FrameCaption, ClicksPassThroughUnlessHitIsAskedFor) {
  FixedTree f;
  f.caption->SetText(u"abc");
  TRef<TMouseEx> mouse = Own(New<TMouseEx>());
  mouse->Pos = {3, 8};
  EXPECT_EQ(f.caption->AcceptsMouse(mouse.Get()), 0) << "a default caption is never hit";
  f.caption->HitTransparent = 0;
  EXPECT_EQ(f.caption->AcceptsMouse(mouse.Get()), 1);
  mouse->Pos = {3 * kChar + 1, 8};
  EXPECT_EQ(f.caption->AcceptsMouse(mouse.Get()), 0) << "beside the text";
  mouse->Kind = kMouseDown;
  mouse->Button = kButtonLeft;
  // MouseEvent is called directly and does not ask AcceptsMouse, so the first press counts
  // although the pointer is still beside the text.
  f.caption->MouseEvent(mouse.Get());
  mouse->Captured = 1;
  f.caption->MouseEvent(mouse.Get());
  EXPECT_EQ(f.counter->clicks, 1) << "a press under capture is no click";
}

// Golden pictures with the installed fonts.
TEST(FrameCaption, RightToLeftAndShortenedCaptionsMatchTheirGoldens) {
  struct Case {
    const char* golden;
    std::u16string face;
    std::u16string text;
    int32_t width;
  } cases[] = {
      // A face with Hebrew letters, as the font replacer would pick.
      {"caption_rtl", u"DejaVu Sans", u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", 160},
      {"caption_ellipsis", u"Arial", u"An error occurred while opening the show", 120},
  };
  for (const Case& c : cases) {
    ControlTree tree(c.width, 24);
    // Set before the caption is created, as the caption takes over the root's font at that moment;
    // a later write would need NotifyFontChanged.
    tree.root->Font.Name = c.face;
    TFrameCaption* caption = NewFrameCaption(tree.NewFrame(), u"caption");
    caption->SetSize(c.width, 24);
    caption->SetText(c.text);
    controltest::ExpectGolden(c.golden, c.width, 24, controltest::Render(tree));
  }
}

}  // namespace
}  // namespace cv
