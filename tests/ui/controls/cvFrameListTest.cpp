/*
 * Checks a list's focus, selection, layout and change events by driving it with keys and the
 * pointer through a styled tree. ListFixture builds the list from short texts and gives it the
 * focus, so that key events sent to the tree reach it. Dividers and disabled items keep their
 * index but are passed over when the focus moves, which is why expected indices jump. The tree's
 * log counts events only for what was subscribed beforehand, so subscriptions come before the
 * input.
 */
#include "ui/controls/cvFrameList.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cxExceptions.h"
#include "tests/ui/controls/ListTestUtils.h"
#include "ui/toolkit/cvFrameCaption.h"

namespace cv {
namespace {

using listtest::FocusedIndex;
using listtest::kItemHeight;
using listtest::SelectedText;
using listtest::StyledTree;

struct ListFixture {
  StyledTree s{200, 300};
  TFrameList* list = New<TFrameList>(s.tree.NewFrame());
  // Texts; "-" makes a divider, "!" a disabled item.
  explicit ListFixture(const std::vector<std::u16string>& items) {
    list->SetSize(150, 300);
    for (const std::u16string& text : items) {
      // Everything but "-" is added as an item first, and the condition after the semicolon then
      // picks out "!" for disabling. Such an item keeps "!" as its caption.
      if (text == u"-")
        list->InsertDivider(list->Count(), -1);
      else if (TFrameListItem* item = list->AddItem(text); text == u"!")
        item->SetEnabled(false);
    }
    list->SetFocus();
  }
};

TEST(FrameList, KeysMoveTheFocusAndSelect) {
  // The list is a, b, c, divider, disabled item, d, e, with indices 0 to 6. Down from 2 therefore
  // lands on 5, and the last item is 6. The selected field lists the chosen indices in ascending
  // order, separated by blanks, and is empty when nothing is selected.
  struct Case {
    const char* name;
    bool multi, wrap;
    int32_t start;
    std::vector<std::pair<uint16_t, uint32_t>> keys;
    int32_t focused;
    std::string selected;
  } cases[] = {
      {"Shift+Down without multi-select selects the new item only", false, false, 0, {{kVkDown, kShiftShift}}, 1, "1"},
      {"Shift+Down from the anchor selects the range", true, false, 0,
       {{kVkDown, kShiftShift}, {kVkDown, kShiftShift}}, 2, "0 1 2"},
      {"Ctrl+Space toggles without moving", true, false, 1, {{kVkSpace, kShiftCtrl}}, 1, ""},
      {"Ctrl+Down moves without selecting", true, false, 0, {{kVkDown, kShiftCtrl}}, 1, "0"},
      {"Up on the first stays", false, false, 0, {{kVkUp, 0}}, 0, "0"},
      {"Up on the first wraps", false, true, 0, {{kVkUp, 0}}, 6, "6"},
      {"Down skips the divider and the disabled item", false, false, 2, {{kVkDown, 0}}, 5, "5"},
      {"Down on the last wraps to the first", false, true, 6, {{kVkDown, 0}}, 0, "0"},
      {"End and Home", false, false, 2, {{kVkEnd, 0}, {kVkHome, 0}, {kVkEnd, 0}}, 6, "6"},
  };
  for (const Case& c : cases) {
    // A new list for each case keeps the focus, the selection and the anchor of one case out of
    // the next.
    ListFixture f({u"a", u"b", u"c", u"-", u"!", u"d", u"e"});
    f.list->SetMultiSelect(c.multi);
    f.list->SetWrap(c.wrap);
    // Focusing an item from code also selects it and makes it the anchor for Shift. That is why
    // Ctrl+Down from 0 still reports "0" as selected, and why Ctrl+Space on item 1 leaves nothing
    // selected.
    f.list->FocusItem(f.list->GetItem(c.start));
    for (const auto& [code, shift] : c.keys) f.s.Down(code, shift);
    EXPECT_EQ(FocusedIndex(f.list), c.focused) << c.name;
    EXPECT_EQ(SelectedText(f.list), c.selected) << c.name;
  }
}

TEST(FrameList, KeysAreHandledAsTheListSays) {
  ListFixture empty({});
  // The result of Down tells whether the key was taken. Home finds no item to go to and is passed
  // on, while Left is taken even by an empty list.
  EXPECT_FALSE(empty.s.Down(kVkHome)) << "Home in an empty list";
  EXPECT_TRUE(empty.s.Down(kVkLeft));
  ListFixture f({u"a", u"b"});
  auto log = f.s.log;
  f.list->FocusItem(f.list->GetItem(1));
  f.list->GetItem(1)->GetEvents()->Subscribe(kCtrlClick, log.Get());
  // Enter works as a character event, not as a key-down, and reaches the click subscribers of the
  // item that has the focus.
  EXPECT_TRUE(f.s.Key(kKeyChar, kVkEnter));
  EXPECT_EQ(log->Count(kCtrlClick, f.list->GetItem(1)), 1) << "Enter clicks the focused item";
  // This list is not multi-select, so there is nothing to toggle and the key stays unhandled.
  EXPECT_FALSE(f.s.Down(kVkSpace, kShiftCtrl)) << "Ctrl+Space is left to others";
  EXPECT_TRUE(f.s.Down(kVkHome));
  EXPECT_EQ(FocusedIndex(f.list), 0);
  // The tab stop moves along with the focus: the list gives up its own, and of the two items only
  // the focused one has it.
  EXPECT_FALSE(f.list->GetTabStop()) << "the focused item carries the tab stop";
  EXPECT_TRUE(f.list->GetItem(0)->TabStop);
  EXPECT_FALSE(f.list->GetItem(1)->TabStop);
}

TEST(FrameList, RemovingTheFocusedItemMovesTheFocusOn) {
  ListFixture f({u"a", u"b", u"-", u"c"});
  f.list->FocusItem(f.list->GetItem(1));
  // Without b the list is a, divider, c. The search goes forward from the gap, skips the divider
  // at 1 and ends at c, which now has index 2.
  f.list->GetItem(1)->Free();
  EXPECT_EQ(f.list->Count(), 3);
  EXPECT_EQ(FocusedIndex(f.list), 2) << "the next selectable item, past the divider";
  EXPECT_EQ(f.list->GetItem(2)->GetCaption(false)->Text, u"c");
  // Only a and the divider remain. No selectable item follows the gap, so the search turns back
  // past the divider to index 0.
  f.list->GetItem(2)->Free();
  EXPECT_EQ(FocusedIndex(f.list), 0) << "at the end, the previous one";
  EXPECT_EQ(f.list->GetItem(1)->ListIndex, 1);
  EXPECT_EQ(f.list->GetItem(1)->GetBoundsRect().Top, kItemHeight) << "laid out again";
  f.list->ClearItems();
  EXPECT_EQ(f.list->Count(), 0);
  EXPECT_EQ(f.list->FocusedItem(), nullptr);
}

TEST(FrameList, NestedUpdatesLayOutOnceAtTheEnd) {
  ListFixture f({});
  f.list->GetEvents()->Subscribe(kCtrlChanged, f.s.log.Get());
  f.list->BeginUpdate();
  f.list->BeginUpdate();
  f.list->AddItem(u"a");
  f.list->InsertDivider(1, -1);
  // Inserting at 0 moves the earlier entries down, which gives first, a, divider. Index 9 lies
  // beyond the end, so that insertion returns null and adds nothing.
  f.list->InsertItem(0, u"first");
  EXPECT_EQ(f.list->InsertItem(9, u"x"), nullptr);
  // This ends only the inner update. Layout and the change event wait for the outer one, so the
  // height is still 0 although three entries exist.
  f.list->EndUpdate();
  EXPECT_EQ(f.s.log->Count(kCtrlChanged), 0);
  EXPECT_EQ(f.list->ContentHeight, 0);
  f.list->EndUpdate();
  EXPECT_EQ(f.s.log->Count(kCtrlChanged), 1);
  // The divider's parts add up to 8 pixels, and its top lies below two full items.
  const int32_t divider = 3 + 3 + 2;
  EXPECT_EQ(f.list->ContentHeight, 2 * kItemHeight + divider);
  EXPECT_EQ(f.list->GetHeightForWidth(150), f.list->ContentHeight);
  EXPECT_EQ(f.list->GetItem(2)->GetBoundsRect().Top, 2 * kItemHeight);
  EXPECT_EQ(f.list->GetItem(2)->Height, divider);
  EXPECT_EQ(f.list->GetItem(0)->GetCaption(false)->Text, u"first");
  // "first" has five characters of 7 pixels, and the margins add 12, which makes 47.
  EXPECT_EQ(f.list->GetAutoWidth(), 5 * 7 + 12) << "the widest caption and the margins";
  // The updates are balanced by now, so one more end has to raise an assertion. It is caught by
  // hand because the message is checked for the unit's name as well.
  try {
    f.list->EndUpdate();
    ADD_FAILURE() << "EndUpdate without BeginUpdate";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"cvFrameList"), std::u16string::npos);
  }
}

TEST(FrameList, ThePointerFocusesAndHotTracks) {
  ListFixture f({u"a", u"b", u"c"});
  // The fixture has already focused the list. Taking the focus away first makes sure that the
  // press is what brings it back.
  f.s.tree.root->SetActiveChild(nullptr);
  TFrameListItem* b = f.list->GetItem(1);
  b->GetEvents()->Subscribe(kCtrlClick, f.s.log.Get());
  f.s.Mouse(b, kMouseDown, 5, 5);
  EXPECT_TRUE(f.list->Focused) << "a press focuses the list";
  EXPECT_EQ(FocusedIndex(f.list), 1);
  f.s.Mouse(b, kMouseUp, 5, 5);
  EXPECT_EQ(f.s.log->Count(kCtrlClick, b), 1);
  // The pointer over another item while this one has the capture.
  f.s.Mouse(b, kMouseDown, 5, kItemHeight + 5);
  // The focus follows the position, not the item that receives the event: a y of one item height
  // plus 5, counted from b, lies in the third item.
  EXPECT_EQ(FocusedIndex(f.list), 2);
  f.s.Mouse(f.list->GetItem(0), kMouseMove, 5, 5);
  EXPECT_EQ(FocusedIndex(f.list), 2) << "no hot-tracking yet";
  f.list->SetHotTrack(true);
  f.s.Mouse(f.list->GetItem(0), kMouseMove, 5, 5);
  EXPECT_EQ(FocusedIndex(f.list), 0);
  // With hot-tracking on, the focus belongs to the item under the pointer, so leaving that item
  // clears the selection along with the focus.
  f.list->GetItem(0)->MouseLeave();
  EXPECT_EQ(f.list->FocusedItem(), nullptr) << "leaving the focused item clears the focus";
  EXPECT_EQ(SelectedText(f.list), "");
}

TEST(FrameList, APressOnAMemberOfASelectionKeepsItUntilRelease) {
  ListFixture f({u"a", u"b", u"c"});
  f.list->SetMultiSelect(true);
  f.list->FocusItem(f.list->GetItem(0));
  f.s.Down(kVkDown, kShiftShift);
  f.s.Down(kVkDown, kShiftShift);
  ASSERT_EQ(SelectedText(f.list), "0 1 2");
  // A plain press on a selected item must not reduce the selection at once. The reduction to the
  // pressed item waits for the release.
  f.s.Mouse(f.list->GetItem(1), kMouseDown, 5, 5);
  EXPECT_EQ(SelectedText(f.list), "0 1 2");
  f.s.Mouse(f.list->GetItem(1), kMouseUp, 5, 5);
  EXPECT_EQ(SelectedText(f.list), "1");
  // The mask makes sure that no Shift bit is set, so this is a Ctrl press, which adds item 2 to
  // the item 1 left by the release.
  f.s.Mouse(f.list->GetItem(2), kMouseDown, 5, 5, kShiftCtrl & ~kShiftShift);
  EXPECT_EQ(SelectedText(f.list), "1 2") << "Ctrl+press adds";
  f.list->SelectAll();
  EXPECT_EQ(SelectedText(f.list), "0 1 2");
  f.list->DeselectAll();
  EXPECT_EQ(SelectedText(f.list), "");
}

TEST(FrameList, RendersItemsDividersAndTheFocus) {
  StyledTree s(120, 110);
  auto* list = New<TFrameList>(s.tree.NewFrame());
  list->SetSize(120, 110);
  list->AddItem(u"one");
  list->AddItem(u"two");
  list->InsertDivider(2, -1);
  list->AddItem(u"three")->SetEnabled(false);
  list->AddItem(u"four");
  list->SetFocus();
  list->FocusItem(list->GetItem(1));
  controltest::ExpectGolden("../../controls/golden/list_focus", 120, 110, controltest::Render(s.tree));
}

}  // namespace
}  // namespace cv
