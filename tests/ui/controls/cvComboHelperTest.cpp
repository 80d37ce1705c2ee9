/*
 * Attaches a combo helper to a button on a window form and checks the button's caption after keys,
 * clicks and choices. The millisecond clock is a counter that the tests advance by hand, so the
 * reopening delay is exact and costs no waiting. Key picks its target at the moment of the call:
 * the popup's root while the list is shown, the owner's root otherwise. A script can therefore
 * open the list, move in it and close it with the same calls.
 */
#include "ui/controls/cvComboHelper.h"

#include <gtest/gtest.h>

#include <string>

#include "core/SysLock.h"
#include "platform/win/winApplication.h"
#include "tests/ui/controls/ListTestUtils.h"
#include "ui/toolkit/cvDrawFormServices.h"
#include "ui/toolkit/cvFrameCaption.h"

namespace cv {
namespace {

// The counter runs on from one test to the next and is not reset, so the tests rely on differences
// and not on absolute times.
uint32_t fakeNow = 1000;
uint32_t FakeClock() { return fakeNow; }

class ComboHelperTest : public ::testing::Test {
 protected:
  // The application comes first because the form is allocated under it. The button takes the focus
  // last, once it is on a shown form, because Key dispatches at the root and counts on the focus
  // to lead the key to the button.
  void SetUp() override {
    SetMsClockSource(&FakeClock);
    ApplicationFactory();
    app = static_cast<TWinApplication*>(GetApplication());
    ASSERT_NE(app, nullptr);
    owner = Own(AllocForm(0, false));
    owner->SetFormBounds({100, 100, 700, 1080});
    owner->Show();
    button = ButtonFactory(owner->RootControl->CreateChildFrame(), u"choice");
    button->SetSize(150, 24);
    button->TabStop = 1;
    button->GetCaption()->SetText(u"none");
    button->SetFocus();
    helper = GetComboHelper(nullptr, button, true);
  }
  // The form is hidden and released while the application still exists. Run follows Terminate so
  // that the loop can finish, unless the application is finalized already. The real clock comes
  // back at the very end.
  void TearDown() override {
    owner->SetFormOption(kFormVisible, false);
    owner.Reset();
    if (!app->Finalized()) {
      app->Terminate();
      app->Run();
    }
    app->Free();
    SetMsClockSource(nullptr);
  }
  void Fill(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const std::string digits = std::to_string(i);
      helper->Items->Add(u"item " + std::u16string(digits.begin(), digits.end()));
    }
  }
  bool Key(uint16_t code, uint32_t shift = 0, int32_t kind = kKeyDown) {
    TRef<TKeyboardData> key = Own(New<TKeyboardData>());
    key->Kind = kind;
    key->Code = code;
    key->Shift = shift;
    TFrameControl* root = helper->Popup && helper->Popup->IsShown() ? helper->Popup->Services->RootControl
                                                                     : owner->RootControl;
    root->DispatchKey(key.Get());
    return key->Handled != 0;
  }
  std::u16string Text() { return button->GetCaption()->Text; }
  bool Open() { return helper->Popup && helper->Popup->IsShown(); }
  TWinApplication* app = nullptr;
  TRef<TFormServices> owner;
  TFrameButton* button = nullptr;
  TComboHelper* helper = nullptr;
};

TEST_F(ComboHelperTest, TheHelperIsFoundAgainAndCarriesAnArrow) {
  EXPECT_EQ(GetComboHelper(nullptr, button, true), helper);
  EXPECT_EQ(helper->OwnerControl, owner->RootControl);
  auto* arrow = button->FindTag<TIconAnchorHelper>();
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(arrow->Picture->Width, 7);
  EXPECT_EQ(arrow->Picture->Height, 4);
  // The arrow is 7 wide and ends 8 pixels before the right edge: x is 135 in a button 150 wide.
  EXPECT_EQ(arrow->Picture->GetPosition().X, button->Width - 7 - 8);
  // Without the two rules cleared the button could size itself and the 200 by 30 below would not
  // hold.
  button->SetWidthRule(0);
  button->SetHeightRule(0);
  button->SetSize(200, 30);
  ASSERT_EQ(button->Width, 200);
  EXPECT_EQ(arrow->Picture->GetPosition().X, 200 - 7 - 8) << "kept at the right edge";
  // Centred vertically: (30 - 4) / 2 = 13.
  EXPECT_EQ(arrow->Picture->GetPosition().Y, 13);
  helper->Items->Add(u"Apple");
  helper->Items->Add(u"ap");
  helper->Items->Add(u"Apricot");
  // The search ignores case, and the start index itself is included. For "apr", "Apple" differs in
  // the third letter and "ap" is too short, so 2 is found; from index 1, "ap" matches itself.
  EXPECT_EQ(FindPrefix(helper->Items, u"AP", 0), 0);
  EXPECT_EQ(FindPrefix(helper->Items, u"apr", 0), 2) << "shorter items never match";
  EXPECT_EQ(FindPrefix(helper->Items, u"ap", 1), 1);
  EXPECT_EQ(FindPrefix(helper->Items, u"x", 0), -1);
}

TEST_F(ComboHelperTest, KeysOnTheClosedControlStepThroughTheItems) {
  Fill(10);
  struct Case {
    uint16_t code;
    const char16_t* text;
  } cases[] = {
      {kVkDown, u"item 0"},  // the text is not in the list: the first item
      {kVkNext, u"item 4"}, {kVkUp, u"item 3"}, {kVkEnd, u"item 9"}, {kVkDown, u"item 9"},
      {kVkHome, u"item 0"}, {kVkPrior, u"item 0"},
  };
  // The cases depend on their order, since each starts from the text the one before left. Page
  // Down goes from 0 to 4, Up to 3 and End to 9. Down at the last item and Page Up at the first
  // stay where they are, but still count as handled.
  for (const Case& c : cases) {
    EXPECT_TRUE(Key(c.code));
    EXPECT_EQ(Text(), c.text) << c.code;
  }
  EXPECT_FALSE(Key('A')) << "letters change nothing";
  EXPECT_FALSE(Key('1', 0, kKeyChar));
  EXPECT_EQ(Text(), u"item 0");
  EXPECT_FALSE(Open());
  helper->Items->Clear();
  Key(kVkDown);
  EXPECT_EQ(Text(), u"") << "an empty list writes the empty text";
}

TEST_F(ComboHelperTest, EscapeRestoresAndAChoiceWritesTheItem) {
  Fill(5);
  EXPECT_TRUE(Key(kVkDown, kShiftAlt)) << "Alt+Down drops the list down";
  ASSERT_TRUE(Open());
  EXPECT_TRUE(button->Pressed);
  EXPECT_EQ(helper->Popup->SelectedIndex(), -1) << "the text is not in the list";
  // With nothing selected the first Down goes to item 0 and the second to item 1.
  Key(kVkDown);
  Key(kVkDown);
  EXPECT_EQ(helper->Popup->SelectedIndex(), 1);
  EXPECT_EQ(Text(), u"none") << "nothing written while open";
  EXPECT_TRUE(Key(kVkEscape));
  EXPECT_FALSE(Open());
  EXPECT_FALSE(button->Pressed);
  EXPECT_EQ(Text(), u"none");

  // The delay counts from the closing, not from the refused click: 150 ms after it the click is
  // ignored, and 250 ms after it the list opens, though the refused click was just 100 ms before.
  fakeNow += 150;
  button->Click();
  EXPECT_FALSE(Open()) << "no reopening within 200 ms";
  fakeNow += 100;
  button->Click();
  ASSERT_TRUE(Open());
  // From no selection, three steps down reach index 2. Enter then arrives as a character, not as a
  // key press.
  Key(kVkDown);
  Key(kVkDown);
  Key(kVkDown);
  Key(kVkEnter, 0, kKeyChar);
  EXPECT_FALSE(Open());
  EXPECT_EQ(Text(), u"item 2");
  // Choosing an item closes the list too, so the delay must pass again before the next click.
  fakeNow += 300;
  button->Click();
  ASSERT_TRUE(Open());
  EXPECT_EQ(helper->Popup->SelectedIndex(), 2) << "the list opens on the current text";
  button->Click();
  EXPECT_FALSE(Open()) << "clicking the button of an open list closes it";
  EXPECT_EQ(Text(), u"item 2");
}

TEST_F(ComboHelperTest, AListNearTheBottomOfTheMonitorOpensUpwards) {
  Fill(50);
  // The form's top is at 100, so the button lies at about y 1000 on the screen, with little room
  // below and much above.
  button->SetPosition(20, 900);
  button->Click();
  ASSERT_TRUE(Open());
  TRect popup{};
  helper->Popup->Services->GetFormBounds(popup);
  // The popup's bounds are in screen coordinates, so the button's corner is converted before they
  // are compared.
  const TPoint top = button->ClientToScreen(0, 0);
  EXPECT_EQ(popup.Bottom, top.Y) << "above the control";
  EXPECT_LE(popup.Top - 0, top.Y);
  EXPECT_GE(popup.Top, 0);
  EXPECT_EQ(helper->Popup->ListBox->VertBar, nullptr) << "50 items fit above";
  EXPECT_EQ(helper->Popup->ListBox->VertSteps.Line, helper->Popup->GetList()->GetItem(0)->Height);
  Key(kVkEscape);
}

}  // namespace
}  // namespace cv
