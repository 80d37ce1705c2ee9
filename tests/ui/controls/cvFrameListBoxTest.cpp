/*
 * Checks when a scroll box shows its bars and how far it scrolls, and how a list box turns the
 * wheel and the page keys into moves over its items. BoxFixture sets the sizes of box and content
 * by hand, while ListBoxFixture fills a list and leaves the content's size to the box. In both,
 * the styled tree is the first member because the frames after it are created from it. Input goes
 * in through that tree, and the results are read from the scroll offset, the focused index or a
 * golden picture.
 */
#include "ui/controls/cvFrameListBox.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ui/controls/ListTestUtils.h"

namespace cv {
namespace {

using listtest::FocusedIndex;
using listtest::kItemHeight;
using listtest::StyledTree;

constexpr int32_t kBar = 16;

struct BoxFixture {
  StyledTree s{400, 400};
  TFrameScrollBox* box = New<TFrameScrollBox>(s.tree.NewFrame());
  TFrameControl* content = New<TFrameControl>(box->CreateChildFrame());
  BoxFixture(int32_t w, int32_t h, int32_t cw, int32_t ch) {
    box->SetSize(w, h);
    content->SetSize(cw, ch);
    box->Content->SetSize(cw, ch);
  }
};

TEST(FrameScrollBox, BarsComeWithTheContentsSize) {
  // A bar takes kBar off the other direction, so one bar can force the second. Content 150 wide
  // needs the horizontal bar, which leaves 100 - 16 = 84 pixels of height: 80 still fits, 90 does
  // not and brings the vertical bar too.
  struct Case {
    const char* name;
    int32_t cw, ch;
    uint32_t bars;
    int32_t viewW, viewH;
  } cases[] = {
      {"fits", 100, 100, 0, 100, 100},
      {"wider", 150, 80, kBarHorizontal, 100, 100 - kBar},
      {"wider, and the bar makes it too tall", 150, 90, kBarHorizontal | kBarVertical, 100 - kBar, 100 - kBar},
      {"taller", 80, 150, kBarVertical, 100 - kBar, 100},
      {"taller, and the bar makes it too wide", 90, 150, kBarHorizontal | kBarVertical, 100 - kBar, 100 - kBar},
  };
  for (const Case& c : cases) {
    BoxFixture f(100, 100, c.cw, c.ch);
    EXPECT_EQ(f.box->Bars, c.bars) << c.name;
    EXPECT_EQ(f.box->HorzBar != nullptr, (c.bars & kBarHorizontal) != 0) << c.name;
    EXPECT_EQ(f.box->View->Width, c.viewW) << c.name;
    EXPECT_EQ(f.box->View->Height, c.viewH) << c.name;
    if (f.box->HorzBar) {
      EXPECT_TRUE(f.box->HorzBar->IsHorizontal()) << c.name;
      EXPECT_EQ(f.box->HorzBar->GetBoundsRect().Top, 100 - kBar) << c.name;
      EXPECT_EQ(f.box->HorzBar->Width, c.viewW) << c.name;
    }
    if (f.box->VertBar) {
      EXPECT_EQ(f.box->VertBar->GetBoundsRect().Left, 100 - kBar) << c.name;
      EXPECT_EQ(f.box->VertBar->Height, c.viewH) << c.name;
      // The page size is the visible share of the content, so 100 of 150 pixels gives two thirds.
      // The view's height counts here, after the horizontal bar has taken its part, not the box's
      // height.
      EXPECT_FLOAT_EQ(f.box->VertBar->PageSize, float(c.viewH) / float(c.ch)) << c.name;
    }
  }
}

TEST(FrameScrollBox, EnlargingTheBoxPullsTheContentBack) {
  BoxFixture f(100, 100, 80, 300);
  ASSERT_NE(f.box->VertBar, nullptr);
  // Positions run from 0 to 1 over the overflow, not over the content: 300 - 100 = 200 pixels are
  // hidden, so position 1 means an offset of 200. A line step of 8 pixels is then 8 / 200.
  f.box->VertBar->SetParams(1, f.box->VertBar->PageSize, true);
  EXPECT_EQ(f.box->Scrolled().Y, 200) << "the bar scrolls the content";
  EXPECT_FLOAT_EQ(f.box->VertBar->SmallChange, 8.0f / 200) << "steps as fractions of the overflow";
  // The overflow shrinks to 300 - 250 = 50, so the old offset of 200 has to be cut to 50. The
  // position stays at 1 because the content is still at its end.
  f.box->SetSize(100, 250);
  EXPECT_EQ(f.box->Scrolled().Y, 50) << "no empty space below the content";
  EXPECT_FLOAT_EQ(f.box->VertBar->Position, 1);
  f.box->SetSize(100, 400);
  EXPECT_EQ(f.box->Scrolled().Y, 0);
  EXPECT_EQ(f.box->VertBar, nullptr);
}

TEST(FrameScrollBox, ABarIsNeverShorterThan48Pixels) {
  // Both bars are needed, which leaves a view of 20 - 16 = 4 pixels. The bars do not follow the
  // view down to that length and stick out of the box instead.
  BoxFixture f(20, 20, 100, 100);
  ASSERT_NE(f.box->VertBar, nullptr);
  ASSERT_NE(f.box->HorzBar, nullptr);
  EXPECT_EQ(f.box->VertBar->Height, kMinScrollBarLength);
  EXPECT_EQ(f.box->HorzBar->Width, kMinScrollBarLength);
}

struct ListBoxFixture {
  StyledTree s{300, 300};
  TFrameListBox* box = New<TFrameListBox>(s.tree.NewFrame());
  TFrameList* list = box->List;
  ListBoxFixture(int32_t items, int32_t h) {
    box->SetSize(120, h);
    list->BeginUpdate();
    // The letters start again after 26 items, so a caption is unique only in lists up to that
    // length.
    for (int32_t i = 0; i < items; ++i) list->AddItem(u"item " + std::u16string(1, char16_t(u'a' + i % 26)));
    list->EndUpdate();
    list->SetFocus();
  }
};

TEST(FrameListBox, TheListFillsTheViewAndScrollsWithTheWheel) {
  ListBoxFixture f(20, 100);
  EXPECT_EQ(f.list->GetName(), u"list");
  EXPECT_EQ(f.box->Content->Height, 20 * kItemHeight);
  EXPECT_EQ(f.list->Width, f.box->View->Width) << "a narrow list takes the view's width";
  EXPECT_EQ(f.box->View->Width, 120 - kBar);
  EXPECT_EQ(f.box->GetAutoWidth(), f.list->GetAutoWidth() + kBar);
  // A negative wheel delta scrolls down. Two notches move by two whole items, and the event is
  // sent to an item, not to the box.
  f.s.Mouse(f.list->GetItem(0), kMouseWheel, 5, 5, 0, -2);
  EXPECT_EQ(f.box->Scrolled().Y, 2 * kItemHeight) << "one item height a notch";
  f.box->SetOptions(kListBoxWheelByLineStep);
  // One notch up now takes off 8 pixels, the default line step, instead of an item's height.
  f.s.Mouse(f.list->GetItem(0), kMouseWheel, 5, 5, 0, 1);
  EXPECT_EQ(f.box->Scrolled().Y, 2 * kItemHeight - 8) << "the line step";
  // With this option the steps come from the list: a line is one item and a page is the view's
  // height of 100.
  f.box->SetOptions(kListBoxStepsFollowItems);
  EXPECT_EQ(f.box->VertSteps.Line, kItemHeight);
  EXPECT_EQ(f.box->VertSteps.Page, 100);
}

TEST(FrameListBox, PageKeysMoveByAViewAndKeepTheFocusInView) {
  // The indices below hold for item heights above 20 and up to 25 pixels: four items then fit into
  // the view of 100 and five do not. A change of kItemHeight beyond that range changes them.
  ListBoxFixture f(20, 100);
  f.list->FocusItem(f.list->GetItem(0));
  EXPECT_TRUE(f.s.Down(kVkNext));
  EXPECT_EQ(FocusedIndex(f.list), 3) << "the lowest item that ends within the view";
  EXPECT_EQ(f.box->Scrolled().Y, 0);
  // The page is counted from the top of item 3. Item 6 ends at 7 item heights, which is at most 3
  // item heights plus 100, and item 7 would end below that. The view then scrolls just far enough
  // to show the end of item 6.
  f.s.Down(kVkNext);
  EXPECT_EQ(FocusedIndex(f.list), 6) << "the lowest that ends within a view below the focused item's top";
  EXPECT_EQ(f.box->Scrolled().Y, 7 * kItemHeight - 100) << "scrolled to show it";
  // The view now starts at 7 item heights less 100, so item 3 is the first one that begins inside
  // it, and the offset need not change for this step.
  f.s.Down(kVkPrior);
  EXPECT_EQ(FocusedIndex(f.list), 3) << "the topmost item that starts within the view";
  f.s.Down(kVkPrior);
  EXPECT_EQ(FocusedIndex(f.list), 0);
  EXPECT_EQ(f.box->Scrolled().Y, 0);
  f.s.Down(kVkEnd);
  EXPECT_EQ(f.box->Scrolled().Y, 20 * kItemHeight - 100) << "the focused item is scrolled into view";
  f.list->FocusItem(nullptr);
  f.s.Down(kVkPrior);
  EXPECT_EQ(FocusedIndex(f.list), 0) << "without focus: the first item";
}

TEST(FrameListBox, Renders) {
  // The six items are taller than 90 pixels, so the picture includes the vertical bar as well as
  // the focused second item.
  StyledTree s(140, 90);
  auto* box = New<TFrameListBox>(s.tree.NewFrame());
  box->SetSize(140, 90);
  for (const char16_t* text : {u"alpha", u"beta", u"gamma", u"delta", u"epsilon", u"zeta"}) box->List->AddItem(text);
  box->List->SetFocus();
  box->List->FocusItem(box->List->GetItem(1));
  controltest::ExpectGolden("../../controls/golden/list_box", 140, 90, controltest::Render(s.tree));
}

}  // namespace
}  // namespace cv
