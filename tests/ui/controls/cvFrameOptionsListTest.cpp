/*
 * Checks a sheet of options: a list that stacks lines, places the cells of each line in columns
 * and scrolls when the lines outgrow it. A test adds a line, hands AddProp a factory that makes
 * the cell, then compares positions with worked-out pixels or passes texts through SetPropValue
 * and GetPropValue. The fixture puts a 200 by 100 list on a control tree with a fixed font, so
 * heights are exact. The last test stands apart and looks names up in TParamInfoList.
 */
#include "ui/controls/cvFrameOptionsList.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cxExceptions.h"
#include "tests/ui/toolkit/ControlTestUtils.h"
#include "ui/controls/cvComboHelper.h"
#include "ui/controls/cvFrameEdit.h"
#include "ui/controls/cvParamList.h"
#include "ui/controls/cvStdFrameEdit.h"
#include "ui/toolkit/cvFrameCaption.h"
#include "ui/toolkit/cvStdFrameControls.h"

namespace cv {
namespace {

using controltest::ControlTree;
using controltest::TFixedFontUtils;
using controltest::TFontUtilsScope;

// The fixed font's 15 pixels and the cell margins 4 + 4.
constexpr int32_t kCaptionLine = 23;

// A cell that keeps its value as text, with the choices Low and High.
TOptionsProp* NewLowHighProp(TOptionsLine*, TDrawFrame* frame) {
  auto* cell = New<TOptionsPropProxy>(frame);
  cell->SetEditor(NewFramePanel(cell->CreateChildFrame(), u""));
  cell->Choices = {u"Low", u"High"};
  // One function serves both directions: with set true it writes newText to the panel, otherwise
  // it copies the panel's text out. The panel holds the stored form, which lets a test read or
  // plant it without going through the choices.
  cell->Accessor = [](std::u16string& text, TFrameControl* editor, const std::u16string& newText, bool set) {
    auto* panel = static_cast<TFramePanel*>(editor);
    if (set)
      panel->Text = newText;
    else
      text = panel->Text;
  };
  return cell;
}

TOptionsProp* NewRadioProp(TOptionsLine*, TDrawFrame* frame) {
  auto* cell = New<TOptionsProp>(frame);
  cell->SetEditor(RadioButtonFactory(cell->CreateChildFrame(), u""));
  return cell;
}

class OptionsListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.root->SetStyles(kLightTheme, 1.0);
    list = NewFrameOptionsList(tree.root.Get());
    list->SetBoundsRect({0, 0, 200, 100});
  }
  TOptionsLine* CaptionLine(const std::u16string& text) {
    TOptionsLine* line = list->AddLine(0);
    line->AddProp(NewCaptionProp, &text, nullptr);
    return line;
  }
  // Declared before the tree, so the fixed font is in place while the tree is built and goes away
  // only after it.
  TFontUtilsScope fonts{New<TFixedFontUtils>()};
  ControlTree tree{300, 200};
  TFrameOptionsList* list = nullptr;
};

TEST_F(OptionsListTest, AnEmptyLineIsAnEightPixelGap) {
  TOptionsLine* first = CaptionLine(u"a");
  TOptionsLine* empty = list->AddLine(0);
  TOptionsLine* last = CaptionLine(u"b");
  EXPECT_EQ(empty->PropCount(), 1) << "a spacer went into the empty line";
  // Positions are read before the test's own Relayout call, so adding lines must already have
  // placed them: at 0, 23 and 31, with 54 as the full height.
  EXPECT_EQ(first->GetPosition().Y, 0);
  EXPECT_EQ(first->Height, kCaptionLine);
  EXPECT_EQ(empty->GetPosition().Y, kCaptionLine);
  EXPECT_EQ(empty->Height, 8);
  EXPECT_EQ(last->GetPosition().Y, kCaptionLine + 8);
  EXPECT_EQ(list->Relayout(0), 2 * kCaptionLine + 8);
  EXPECT_EQ(last->LineIndex, 2);
}

TEST_F(OptionsListTest, CellsFollowTheColumnsOfTheirLineFormat) {
  list->MarginLeft = 10;
  list->MarginRight = 10;
  // Format 3 starts without columns, so the two added are columns 0 and 1. The first cell spans 20
  // to 100 and loses 3 pixels on each side, which leaves 74 at x 33 with the margin; the second
  // spans 100 to 180 and is 74 wide at x 113.
  TOptionsLineFormat* format = list->GetLineFormat(3);
  format->AddColumn(20);
  format->AddColumn(100);
  TOptionsLine* line = list->AddLine(3);
  TOptionsProp* a = line->AddProp(NewCaptionProp, nullptr, nullptr);
  TOptionsProp* b = line->AddProp(NewCaptionProp, nullptr, nullptr);
  list->Relayout(0);
  // The content is 180 wide: columns at 20, 100 and then the content width.
  EXPECT_EQ(a->Width, 100 - 20 - 6);
  EXPECT_EQ(a->GetPosition().X, 10 + 20 + 3);
  EXPECT_EQ(b->Width, 180 - 100 - 6);
  EXPECT_EQ(b->GetPosition().X, 10 + 100 + 3);
  format->UpperBound = 1;
  format->Columns[0] = 150;
  EXPECT_EQ(line->ColumnX(0), 100) << "limited by the later column";
  EXPECT_EQ(list->GetLineFormat(0)->Columns, std::vector<int32_t>{12});
  // A position past the line's two cells is refused with null, whereas a factory that yields no
  // cell raises an assertion.
  EXPECT_EQ(line->InsertProp(5, NewCaptionProp, nullptr, nullptr), nullptr);
  EXPECT_THROW(line->AddProp([](TOptionsLine*, TDrawFrame*) -> TOptionsProp* { return nullptr; }, nullptr, nullptr),
               EAssertionFailed)
      << "a failed insert";
}

TEST_F(OptionsListTest, AShortSheetHasNoScrollBarAndALongOneScrollsByTheWheel) {
  CaptionLine(u"a");
  EXPECT_EQ(list->ScrollBar, nullptr);
  EXPECT_EQ(list->Panel->GetPosition().Y, 0);
  // Ten lines of 23 make 230 pixels in a view of 100, so 130 are hidden and the bar has to appear.
  for (int i = 0; i < 9; ++i) CaptionLine(u"line");
  ASSERT_NE(list->ScrollBar, nullptr);
  EXPECT_TRUE(list->ScrollBar->GetVisible());
  const int32_t overflow = 10 * kCaptionLine - 100;
  EXPECT_EQ(list->Panel->Width, 200 - 16) << "the bar takes its width";
  auto wheel = [&](int32_t delta) {
    tree.device->RouteMouse(tree.rootFrame.Get(), {50, 50}, {50, 50}, 0, kMouseWheel, delta, true);
  };
  wheel(-1);
  EXPECT_EQ(list->Panel->GetPosition().Y, -32) << "one notch is 32 pixels";
  // Position is the share of the hidden part scrolled away, 32 / 130, while PageSize is the
  // visible share of the content, 100 / 230.
  EXPECT_FLOAT_EQ(list->ScrollBar->Position, 32.0f / overflow);
  EXPECT_FLOAT_EQ(list->ScrollBar->PageSize, 100.0f / (10 * kCaptionLine));
  for (int i = 0; i < 20; ++i) wheel(-1);
  EXPECT_EQ(list->Panel->GetPosition().Y, -overflow) << "never beyond the content";
  wheel(1);
  EXPECT_EQ(list->Panel->GetPosition().Y, -overflow + 32);
  list->ScrollIntoView(list->Line(0)->GetBoundsRect());
  EXPECT_EQ(list->Panel->GetPosition().Y, 0);
  list->ScrollIntoView(list->Line(9)->GetBoundsRect());
  EXPECT_EQ(list->Panel->GetPosition().Y, -overflow);
}

TEST_F(OptionsListTest, ChoicesReadAndWriteAsTheirTexts) {
  TOptionsProp* cell = list->AddLine(0)->AddProp(NewLowHighProp, nullptr, nullptr);
  // Writing ignores case and turns a known choice into its index; an unknown text is stored and
  // read back unchanged.
  SetPropValue(cell, u"high");
  auto* panel = static_cast<TFramePanel*>(cell->Editor);
  EXPECT_EQ(panel->Text, u"1") << "stored as the choice's index";
  EXPECT_EQ(GetPropValue(cell), u"High");
  SetPropValue(cell, u"medium");
  EXPECT_EQ(GetPropValue(cell), u"medium") << "not a choice: the text itself";
  // Planted straight in the panel, past the matching that SetPropValue does; 7 is no index of the
  // two choices.
  panel->Text = u"7";
  EXPECT_EQ(GetPropValue(cell), u"7") << "an index out of range stays a number";
}

TEST_F(OptionsListTest, AChoiceCellShowsItsChoiceOnADropDownButton) {
  const std::u16string choices = u"Low|High";
  TOptionsProp* cell = list->AddLine(0)->AddProp(NewChoiceProp, &choices, nullptr);
  auto* combo = dynamic_cast<TComboProp*>(cell);
  ASSERT_NE(combo, nullptr);
  EXPECT_TRUE(cell->HasValue());
  EXPECT_EQ(cell->GetCaptionText(), choices);
  EXPECT_EQ(combo->Button->GetCaption()->Text, u"Low") << "the first choice at first";
  EXPECT_EQ(combo->Button->GetCaption()->Alignment, kCaptionAlignLeft);
  EXPECT_EQ(combo->Button->WidthRule, 0);
  EXPECT_EQ(combo->Helper, combo->Button->FindTag<TComboHelper>());
  EXPECT_NE(combo->Button->FindTag<TIconAnchorHelper>(), nullptr) << "with its arrow";
  ASSERT_EQ(combo->Helper->Items->GetCount(), 2);
  EXPECT_EQ(combo->Helper->Items->GetString(1), u"High");
  struct Case {
    const char16_t* set;
    const char16_t* shown;
    const char16_t* index;
  } cases[] = {
      {u"high", u"High", u"1"},
      {u"LOW", u"Low", u"0"},
      // Neither a choice nor an index: the shown choice stays.
      {u"medium", u"Low", u"0"},
      {u"1", u"High", u"1"},
      {u"2", u"High", u"1"},
  };
  // The cases share one cell and depend on their order: medium leaves the Low of the case before
  // it, and 2 leaves High because only 0 and 1 are indexes.
  for (const Case& c : cases) {
    SetPropValue(cell, c.set);
    EXPECT_EQ(combo->Button->GetCaption()->Text, c.shown) << "case " << (&c - cases);
    std::u16string index;
    cell->AccessValue(index, u"", false);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(GetPropValue(cell), c.shown);
  }
  // Set directly on the caption, high equals no choice exactly, although SetPropValue accepted it
  // above.
  combo->Button->GetCaption()->SetText(u"high");
  EXPECT_EQ(GetPropValue(cell), u"") << "the shown text matches a choice case-sensitively";
  cell->SetCaptionText(u"a|b|c");
  EXPECT_EQ(combo->Helper->Items->GetCount(), 3);
  EXPECT_EQ(combo->Button->GetCaption()->Text, u"a");
}

TEST_F(OptionsListTest, EditCellsReplaceTheirTextOnlyWhenItDiffers) {
  const std::u16string initial = u"abc";
  TOptionsProp* cell = list->AddLine(0)->AddProp(NewEditProp, nullptr, &initial);
  auto* edit = static_cast<TFrameEdit*>(cell->Editor);
  EXPECT_EQ(GetPropValue(cell), u"abc");
  EXPECT_FALSE(edit->AcceptsWheel) << "cells leave the wheel to the list";
  edit->GetEditText()->SetSelection(1, 2);
  SetPropValue(cell, u"abc");
  EXPECT_EQ(edit->GetEditText()->Caret, 1) << "an equal text is not set again";
  SetPropValue(cell, u"xyz");
  EXPECT_EQ(edit->GetText(), u"xyz");
}

TEST_F(OptionsListTest, CheckingARadioButtonUnchecksItsGroupOnly) {
  TOptionsProp* a = list->AddLine(0)->AddProp(NewRadioProp, nullptr, nullptr);
  TOptionsProp* b = list->AddLine(0)->AddProp(NewRadioProp, nullptr, nullptr);
  // Only cells added from here on join group 1; the two above keep the group they were added
  // under.
  list->RadioGroup = 1;
  TOptionsProp* other = list->AddLine(0)->AddProp(NewRadioProp, nullptr, nullptr);
  auto radio = [](TOptionsProp* cell) { return static_cast<TFrameRadioButton*>(cell->Editor); };
  radio(a)->SetChecked(true);
  // Checked between the two others, so the later check of b has to clear a and pass this one over.
  radio(other)->SetChecked(true);
  radio(b)->SetChecked(true);
  EXPECT_FALSE(radio(a)->Checked);
  EXPECT_TRUE(radio(b)->Checked);
  EXPECT_TRUE(radio(other)->Checked) << "another group";
}

TEST_F(OptionsListTest, CaptionCellsStripAmpersandsAndLetTheMouseThrough) {
  TOptionsProp* cell = CaptionLine(u"&Name")->Prop(0);
  EXPECT_EQ(cell->GetCaptionText(), u"Name");
  EXPECT_FALSE(cell->Caption->HitTest(2, 2));
  EXPECT_FALSE(cell->HasValue());
  EXPECT_EQ(GetPropValue(cell), u"");
}

TEST(ParamInfoList, FindsNamesLinearlyAndThroughItsHashIndex) {
  TParamInfoList empty;
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_EQ(empty.ValueOf(u"x"), -1);
  // The same lookups run on a short and a longer list and must agree; three names are the fewest
  // that include NameC.
  for (int32_t n : {3, 9}) {
    TParamInfoList list;
    for (int32_t i = 0; i < n; ++i) list.Add(u"Name" + std::u16string(1, char16_t(u'A' + i)), 10 * i);
    EXPECT_EQ(list.Count(), n);
    EXPECT_EQ(list.ValueOf(u"nameb"), 10) << n;
    EXPECT_EQ(list.ValueOf(u"NAMEC"), 20) << n;
    EXPECT_EQ(list.ValueOf(u"absent"), -1) << n;
    // The start counts from one: five characters from the third of xxNameBxx are NameB, the entry
    // at 1.
    EXPECT_EQ(list.IndexOf(u"xxNameBxx", 3, 5), 1) << n;
    // Added after lookups have already run, so a later entry has to be found as well, and letters
    // beyond ASCII must match in either case.
    list.Add(u"Ünïcode", 99);
    EXPECT_EQ(list.ValueOf(u"üNÏCODE"), 99) << n;
  }
}

}  // namespace
}  // namespace cv
