/*
 * Checks the standard controls: push buttons, check boxes, radio buttons, scroll bars and speed
 * buttons. A small dialog builds them under one root and subscribes a shared log, so a single
 * string shows which control fired, what it fired and in which order. Keys enter at the root and
 * find their way by focus, so a control has to be focused before its key handling can be tested.
 * Taking the log also empties it, and so each check covers only the events since the previous one.
 */
#include "ui/toolkit/cvStdFrameControls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/toolkit/ControlTestUtils.h"
#include "ui/toolkit/cvFrameCaption.h"

namespace cv {
namespace {

using controltest::ControlTree;

// Logs every click and change as "name:13" or "name:1".
class TEventLog : public TEventHandler {
 public:
  void Listen(TFrameControl* control) {
    control->GetEvents()->Subscribe(kCtrlClick, this);
    control->GetEvents()->Subscribe(kCtrlChanged, this);
  }
  // The owner must be a TFrameControl, because the cast is unchecked. The click source is read
  // while the event runs, since the button clears it afterwards.
  void HandleEvent(TRefObject* owner, int32_t tag, void*) override {
    auto* control = static_cast<TFrameControl*>(owner);
    text += std::string(control->Name.View()) + ":" + std::to_string(tag);
    if (auto* speed = dynamic_cast<TFrameSpeedButton*>(control); speed && tag == kCtrlClick)
      text += "@" + std::to_string(speed->ClickSource);
    text += " ";
  }
  // Hands out the text and leaves an empty string behind.
  std::string Take() { return std::exchange(text, ""); }
  std::string text;
};

// Gives a control a caption, made as a child on the first request and returned again after that.
template <class Base>
class TCaptioned : public Base {
 public:
  using Base::Base;
  TFrameCaption* GetCaption() override {
    if (!caption_) caption_ = NewFrameCaption(this->CreateChildFrame(), u"");
    return caption_;
  }

 private:
  TFrameCaption* caption_ = nullptr;
};
using TTestCheckBox = TCaptioned<TFrameCheckBox>;
using TTestRadioButton = TCaptioned<TFrameRadioButton>;
using TTestSpeedButton = TCaptioned<TFrameSpeedButton>;

// Takes Escape itself, as an edit with an open list would.
class TEscapeEater : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  void KeyEvent(TKeyboardData* key) override {
    // Marks the key before the inherited handling sees it, so that the form's cancel button leaves
    // it alone.
    if (eats && key->Kind == kKeyDown && key->Code == kEscapeCode) key->Handled = 1;
    TFrameControl::KeyEvent(key);
  }
  bool eats = false;
};

struct Dialog {
  ControlTree tree{300, 200};
  TRef<TEventLog> log = Own(New<TEventLog>());
  template <class T, class... Args>
  T* Add(TFrameControl* parent, const char* name, Args... args) {
    auto* control = New<T>(parent->CreateChildFrame(), args...);
    control->SetName(TByteString(name).ToUnicode());
    // Everything added becomes a tab stop, so a plain container has to be taken out again by its
    // test.
    control->TabStop = 1;
    control->SetSize(20, 20);
    // Subscribed last, so events from the setup above do not reach the log.
    log->Listen(control);
    return control;
  }
  void Key(int32_t kind, uint16_t code) {
    TRef<TKeyboardData> key = Own(New<TKeyboardData>());
    key->Kind = kind;
    key->Code = code;
    tree.root->DispatchKey(key.Get());
  }
};

TEST(StdFrameControls, EnterAndEscapeReachTheFocusedDefaultAndCancelButtons) {
  Dialog d;
  auto* edit = d.Add<TEscapeEater>(d.tree.root.Get(), "edit");
  auto* ok = d.Add<TFrameButton>(d.tree.root.Get(), "ok");
  auto* cancel = d.Add<TFrameButton>(d.tree.root.Get(), "cancel");
  ok->SetDefault(true);
  cancel->SetCancel(true);
  // The shared helper is what lets one button's state follow another's.
  EXPECT_EQ(ok->ButtonHelper, cancel->ButtonHelper) << "one helper per form";
  edit->SetFocus();
  EXPECT_TRUE(ok->ShowsDefault());
  d.Key(kKeyDown, kEnterCode);
  // 13 is the click tag; a change shows up as 1.
  EXPECT_EQ(d.log->Take(), "ok:13 ");
  d.Key(kKeyDown, kEscapeCode);
  EXPECT_EQ(d.log->Take(), "cancel:13 ");
  edit->eats = true;
  d.Key(kKeyDown, kEscapeCode);
  EXPECT_EQ(d.log->Take(), "") << "a handled key is no button's";
  cancel->SetFocus();
  EXPECT_FALSE(ok->ShowsDefault()) << "the default look follows the focus";
  EXPECT_TRUE(cancel->ShowsDefault());
  // A focused button takes Enter ahead of the default one, and the key release must not add a
  // second click.
  d.Key(kKeyDown, kEnterCode);
  d.Key(kKeyUp, kEnterCode);
  EXPECT_EQ(d.log->Take(), "cancel:13 ");
  ok->SetDefault(false);
  EXPECT_FALSE(ok->IsDefault());
  // Made the default again so that the helper really points to ok when it is freed; otherwise the
  // null check would prove nothing.
  ok->SetDefault(true);
  // Kept because it is read after both buttons are gone, so the helper has to outlive them.
  TButtonHelper* helper = ok->ButtonHelper;
  ok->Free();
  EXPECT_EQ(helper->DefaultButton, nullptr) << "a disposed default button leaves no dangling one";
  cancel->Free();
  EXPECT_EQ(helper->FocusedButton, nullptr);
  EXPECT_EQ(helper->CancelButton, nullptr);
}

TEST(StdFrameControls, ButtonCaptionsDropAmpersandsAndRulesFireChanged) {
  Dialog d;
  auto* button = d.Add<TFrameButton>(d.tree.root.Get(), "b");
  // All four ampersands go, the doubled pair included, which leaves two spaces in a row.
  EXPECT_EQ(RemoveAmpersands(u"&Open && go&"), u"Open  go");
  button->GetCaption()->SetText(u"&OK");
  EXPECT_EQ(button->GetCaption()->Text, u"OK");
  EXPECT_EQ(button->GetCaption()->Alignment, kCaptionAlignCenter);
  EXPECT_EQ(d.log->Take(), "b:1 ") << "the caption's change is the button's";
  button->SetWidthRule(kDefaultButtonRule);
  button->SetHeightRule(kRuleFitCaption);
  // The two rule calls together bring a single change event.
  EXPECT_EQ(d.log->Take(), "b:1 ");
  EXPECT_EQ(GetFocusHelper(button), GetFocusHelper(d.tree.root.Get()));
  EXPECT_TRUE(FocusHelperHook(button)->ShowsFocus());
}

TEST(StdFrameControls, CheckBoxesCycleThroughTheirStates) {
  // The first number of each cycle is the starting state, the others follow one Toggle each. 0 is
  // unchecked, 2 checked and 1 the third state. ThirdStateFirst puts 1 before 2. When the third
  // state is not allowed, toggling never enters 1 but still leads out of it: to 0, or to 2 with
  // ThirdStateFirst.
  struct Case {
    bool thirdState;
    bool thirdFirst;
    std::vector<int> cycle;
  } cases[] = {
      {true, false, {0, 2, 1, 0}},
      {true, true, {0, 1, 2, 0}},
      {false, false, {1, 0, 2, 0}},
      {false, true, {1, 2, 0, 2}},
  };
  for (const Case& c : cases) {
    Dialog d;
    auto* box = d.Add<TTestCheckBox>(d.tree.root.Get(), "box");
    box->AllowThirdState = c.thirdState;
    box->ThirdStateFirst = c.thirdFirst;
    box->State = static_cast<uint8_t>(c.cycle[0]);
    for (size_t i = 1; i < c.cycle.size(); ++i) {
      box->Toggle();
      EXPECT_EQ(box->State, c.cycle[i]) << c.thirdState << c.thirdFirst << " step " << i;
    }
  }
  Dialog d;
  auto* box = d.Add<TTestCheckBox>(d.tree.root.Get(), "box");
  box->SetFocus();
  d.Key(kKeyDown, kSpaceCode);
  EXPECT_TRUE(box->GetChecked());
  // The state changes before the click fires, so a click handler already sees the new state.
  EXPECT_EQ(d.log->Take(), "box:1 box:13 ");
  box->AutoToggle = 0;
  d.Key(kKeyDown, kSpaceCode);
  EXPECT_EQ(d.log->Take(), "box:13 ") << "without auto toggle only the click";
  box->SetEnabled(false);
  d.Key(kKeyDown, kSpaceCode);
  EXPECT_EQ(d.log->Take(), "");
}

TEST(StdFrameControls, RadioButtonsCheckOnePerParentAndTabReachesTheCheckedOne) {
  Dialog d;
  auto* groupA = d.Add<TFrameControl>(d.tree.root.Get(), "A");
  auto* groupB = d.Add<TFrameControl>(d.tree.root.Get(), "B");
  // The groups themselves must not take the focus, or Tab would stop on them instead of on their
  // radio buttons.
  groupA->TabStop = groupB->TabStop = 0;
  auto* a1 = d.Add<TTestRadioButton>(groupA, "a1");
  auto* a2 = d.Add<TTestRadioButton>(groupA, "a2");
  auto* a3 = d.Add<TTestRadioButton>(groupA, "a3");
  auto* b1 = d.Add<TTestRadioButton>(groupB, "b1");
  auto* b2 = d.Add<TTestRadioButton>(groupB, "b2");
  auto* button = d.Add<TFrameButton>(d.tree.root.Get(), "ok");
  b1->SetChecked(true);
  a2->SetChecked(true);
  // Checking a3 unchecks a2, its sibling, and leaves b1 under the other parent alone.
  a3->SetChecked(true);
  EXPECT_FALSE(a1->Checked);
  EXPECT_FALSE(a2->Checked);
  EXPECT_TRUE(b1->Checked) << "another panel's radio buttons stay";
  d.log->Take();

  // Tab from the button goes around to the checked member of each group.
  button->SetFocus();
  // Tab arrives as a character event, while the arrow further down is a key press.
  d.Key(kKeyChar, 9);
  EXPECT_TRUE(a3->Focused);
  d.Key(kKeyChar, 9);
  EXPECT_TRUE(b1->Focused);
  // An arrow moves the check within the group.
  d.Key(kKeyDown, 40);
  EXPECT_TRUE(b2->Focused);
  EXPECT_TRUE(b2->Checked);
  EXPECT_FALSE(b1->Checked);
  d.log->Take();
  a1->SelectAndClick();
  EXPECT_TRUE(a1->Checked);
  // The member that loses the check reports first, then the new one, and the click comes last.
  EXPECT_EQ(d.log->Take(), "a3:1 a1:1 a1:13 ");

  // A group without a checked member is skipped by Tab.
  b2->SetChecked(false);
  // The group remembers its checked member as the active child, and that is where Tab goes in;
  // with none there is no way in.
  EXPECT_EQ(groupB->ActiveChild, nullptr);
  button->SetFocus();
  d.Key(kKeyChar, 9);
  d.Key(kKeyChar, 9);
  EXPECT_TRUE(button->Focused) << "past a1, the unchecked group B is skipped";
}

TEST(StdFrameControls, ScrollBarParamsAreClampedAndUnchangedOnesFireNothing) {
  Dialog d;
  auto* bar = d.Add<TFrameScrollBar>(d.tree.root.Get(), "bar", kScrollVertical);
  EXPECT_FALSE(bar->AcceptsWheel);
  EXPECT_FLOAT_EQ(bar->SmallChange, 0.01f);
  // The last argument asks for a change event. 1.5 is clamped to 1.0 and fires; the next call
  // repeats the clamped values and stays silent; the third changes both values but passes false.
  // One event remains in the log.
  bar->SetParams(1.5f, 0.25f, true);
  EXPECT_FLOAT_EQ(bar->Position, 1.0f);
  bar->SetParams(1.0f, 0.25f, true);
  bar->SetParams(-1.0f, 2.0f, false);
  EXPECT_FLOAT_EQ(bar->Position, 0.0f);
  EXPECT_FLOAT_EQ(bar->PageSize, 1.0f);
  EXPECT_EQ(d.log->Take(), "bar:1 ");
}

TEST(StdFrameControls, SpeedButtonsToggleAndTellTheirClickSource) {
  Dialog d;
  auto* speed = d.Add<TTestSpeedButton>(d.tree.root.Get(), "s");
  EXPECT_TRUE(speed->Flat);
  speed->ToggleMode = 1;
  speed->ButtonClick();
  EXPECT_TRUE(speed->Down);
  EXPECT_EQ(d.log->Take(), "s:1 s:13@1 ");
  // The source is valid only during the click event.
  EXPECT_EQ(speed->ClickSource, kClickSourceNone);
  speed->SetHasDropDown(true);
  speed->ButtonClick();
  speed->DropDownClick();
  EXPECT_TRUE(speed->Down) << "with a drop-down part nothing toggles";
  // Down keeps its value from the first click. The main part reports source 1 and the drop-down
  // part 2, with no change event from either.
  EXPECT_EQ(d.log->Take(), "s:13@1 s:13@2 ");
}

}  // namespace
}  // namespace cv
