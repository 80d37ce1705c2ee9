#include "ui/toolkit/cvStdFrameControls.h"

#include <algorithm>
#include <utility>

#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvFrameCaption.h"

namespace cv {

TCaptionTextFilter CaptionTextFilter = RemoveAmpersands;
TFocusHelperHook FocusHelperHook = GetFocusHelper;
TButtonFactory ButtonFactory;
TCheckBoxFactory CheckBoxFactory;
TRadioButtonFactory RadioButtonFactory;
TSpeedButtonFactory SpeedButtonFactory;
TScrollBarFactory ScrollBarFactory;

namespace {

template <class T>
T* FindRootTag(TFrameControl* control) {
  return control->GetRootControl()->FindTag<T>();
}

void AddRootTag(TFrameControl* control, TRefObject* tag) {
  control->GetRootControl()->GetTags()->Add(static_cast<void*>(tag));
}

TFColor RgbOf(uint32_t color) {
  const TFColorA c = Color32ToFColorA(color);
  return {c.B, c.G, c.R};
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

std::u16string RemoveAmpersands(const std::u16string& text) {
  std::u16string result;
  result.reserve(text.size());
  for (char16_t c : text)
    if (c != u'&') result += c;
  return result;
}

TFocusHelper* GetFocusHelper(TFrameControl* control) {
  if (auto* helper = FindRootTag<TFocusHelper>(control)) return helper;
  auto* helper = New<TFocusHelper>(control->GetRootControl());
  AddRootTag(control, helper);
  return helper;
}

// The button helper.

void TButtonHelper::HandleEvent(TRefObject*, int32_t tag, void* data) {
  auto* key = static_cast<TKeyboardData*>(data);
  if (tag != kCtrlChildKey || !key || key->Kind != kKeyDown) return;
  if (key->Code == kEnterCode) {
    if (FocusedButton)
      FocusedButton->Click();
    else if (DefaultButton)
      DefaultButton->Click();
  } else if (key->Code == kEscapeCode && CancelButton) {
    CancelButton->Click();
  }
}

void TButtonHelper::SetFocusedButton(TFrameButton* button) {
  if (button == FocusedButton) return;
  TFrameButton* old = std::exchange(FocusedButton, button);
  if (old) old->Invalidate();
  // The default look moves with the focus.
  if (button) button->DefaultChanged();
  if (DefaultButton) DefaultButton->DefaultChanged();
}

void TButtonHelper::SetDefaultButton(TFrameButton* button) {
  if (button == DefaultButton) return;
  TFrameButton* old = std::exchange(DefaultButton, button);
  if (old) old->DefaultChanged();
  if (button) button->DefaultChanged();
}

void TButtonHelper::SetCancelButton(TFrameButton* button) { CancelButton = button; }

void TButtonHelper::Forget(TFrameButton* button) {
  if (FocusedButton == button) FocusedButton = nullptr;
  if (CancelButton == button) CancelButton = nullptr;
  if (DefaultButton == button) DefaultButton = nullptr;
}

// The common base.

TStdControl::TStdControl(TDrawFrame* frame) : TFrameControl(frame) { RightToLeft = kDefaultStdRightToLeft; }

void TStdControl::GetStdFont(TFontParams& font) {
  TFrameControl::GetFont(font);
  if (!GetEnabled())
    if (TControlStyles* styles = GetStyles()) font.Color = RgbOf(styles->Shadow3D);
}

// The push button.

TFrameButton::TFrameButton(TDrawFrame* frame) : TStdControl(frame) {
  WidthRule = kDefaultButtonRule;
  HeightRule = kDefaultButtonRule;
  TFrameControl* root = GetRootControl();
  ButtonHelper = FindRootTag<TButtonHelper>(this);
  if (!ButtonHelper) {
    ButtonHelper = New<TButtonHelper>();
    root->GetEvents()->Subscribe(kCtrlChildKey, ButtonHelper);
    AddRootTag(this, ButtonHelper);
  }
  ButtonHelper->AddRef();
}

void TFrameButton::Dispose() {
  // Losing the focus during the base disposal still reaches the helper.
  TStdControl::Dispose();
  if (ButtonHelper) {
    ButtonHelper->Forget(this);
    cv::Free(std::exchange(ButtonHelper, nullptr));
  }
}

TFrameCaption* TFrameButton::GetCaption() {
  if (!Caption) {
    Caption = NewFrameCaption(CreateChildFrame(), u"");
    Caption->SetAlignment(kCaptionAlignCenter);
    Caption->TextFilter = CaptionTextFilter;
    Caption->GetEvents()->Subscribe(kCtrlChanged, this);
  }
  return Caption;
}

// The caption is a child: once it leaves (also while this control is freed
// and still losing its focus), nothing may lay it out again.
void TFrameButton::ChildRemoved(TFrameControl* child) {
  if (child == Caption) Caption = nullptr;
  TStdControl::ChildRemoved(child);
}

void TFrameButton::SetDefault(bool on) {
  if (on)
    ButtonHelper->SetDefaultButton(this);
  else if (ButtonHelper->DefaultButton == this)
    ButtonHelper->SetDefaultButton(nullptr);
}

void TFrameButton::SetCancel(bool on) {
  if (on)
    ButtonHelper->SetCancelButton(this);
  else if (ButtonHelper->CancelButton == this)
    ButtonHelper->SetCancelButton(nullptr);
}

bool TFrameButton::IsDefault() const { return ButtonHelper->DefaultButton == this; }

void TFrameButton::SetPressed(bool on) {
  if ((Pressed != 0) == on) return;
  Pressed = on;
  PressedChanged();
}

bool TFrameButton::ShowsDefault() const {
  if (!kDefaultLookFollowsFocus) return IsDefault();
  return ButtonHelper->FocusedButton == this || (!ButtonHelper->FocusedButton && IsDefault());
}

void TFrameButton::CaptionChanged() { Changed(nullptr); }
void TFrameButton::DefaultChanged() { Invalidate(); }
void TFrameButton::PressedChanged() { Invalidate(); }

void TFrameButton::SetWidthRule(uint8_t rule) {
  if (rule == WidthRule) return;
  WidthRule = rule;
  Changed(nullptr);
}

void TFrameButton::SetHeightRule(uint8_t rule) {
  if (rule == HeightRule) return;
  HeightRule = rule;
  Changed(nullptr);
}

void TFrameButton::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (Caption && owner == Caption && tag == kCtrlChanged) {
    CaptionChanged();
    return;
  }
  TStdControl::HandleEvent(owner, tag, data);
}

void TFrameButton::FocusChanged() {
  if (Focused)
    ButtonHelper->SetFocusedButton(this);
  else if (ButtonHelper->FocusedButton == this)
    ButtonHelper->SetFocusedButton(nullptr);
  TStdControl::FocusChanged();
}

// The scroll bar.

TFrameScrollBar::TFrameScrollBar(TDrawFrame* frame, uint8_t kind) : TFrameControl(frame) {
  AcceptsWheel = 0;
  SmallChange = 0.01f;
  LargeChange = 0.1f;
  Kind = kind;
}

void TFrameScrollBar::SetParams(float position, float page, bool notify) {
  position = Clamp01(position);
  page = Clamp01(page);
  if (position == Position && page == PageSize) return;
  Position = position;
  PageSize = page;
  ParamsChanged();
  if (notify) Changed(nullptr);
}

void TFrameScrollBar::SetSmallChange(float v) {
  if (v == SmallChange) return;
  SmallChange = v;
  Changed(nullptr);
}

void TFrameScrollBar::SetLargeChange(float v) {
  if (v == LargeChange) return;
  LargeChange = v;
  Changed(nullptr);
}

// The check box.

TFrameCheckBox::TFrameCheckBox(TDrawFrame* frame) : TStdControl(frame) {
  AutoToggle = 1;
  AutoSize = 1;
}

void TFrameCheckBox::SetState(uint8_t state) {
  if (state == State) return;
  State = state;
  StateChanged();
}

void TFrameCheckBox::Toggle() {
  if (AutoToggle) {
    uint8_t next;
    if (AllowThirdState && !ThirdStateFirst)
      next = State == kCheckUnchecked ? kCheckChecked : State == kCheckChecked ? kCheckThirdState : kCheckUnchecked;
    else if (AllowThirdState)
      next = State == kCheckUnchecked ? kCheckThirdState : State == kCheckThirdState ? kCheckChecked : kCheckUnchecked;
    else if (State == kCheckThirdState)
      next = ThirdStateFirst ? kCheckChecked : kCheckUnchecked;
    else
      next = State == kCheckUnchecked ? kCheckChecked : kCheckUnchecked;
    SetState(next);
  }
  Click();
}

void TFrameCheckBox::StateChanged() { Changed(nullptr); }

void TFrameCheckBox::EnabledChanged() {
  TStdControl::EnabledChanged();
  NotifyFontChanged();
  Invalidate();
}

void TFrameCheckBox::Resized() {
  LayoutCaption();
  TStdControl::Resized();
}

void TFrameCheckBox::FocusChanged() {
  TStdControl::FocusChanged();
  Invalidate();
}

void TFrameCheckBox::KeyEvent(TKeyboardData* key) {
  if (key->Kind == kKeyDown && key->Code == kSpaceCode && GetEnabled()) {
    key->Handled = 1;
    Toggle();
  }
  TStdControl::KeyEvent(key);
}

void TFrameCheckBox::GetFont(TFontParams& font) { GetStdFont(font); }

// The radio button.

TFrameRadioButton::TFrameRadioButton(TDrawFrame* frame) : TStdControl(frame) { AutoSize = 1; }

void TFrameRadioButton::SetChecked(bool on) {
  if ((Checked != 0) == on) return;
  Checked = on;
  if (on) {
    if (Parent)
      for (size_t i = 0; i < Parent->Children.size(); ++i)
        if (auto* other = dynamic_cast<TFrameRadioButton*>(Parent->Children[i]); other && other != this)
          other->SetChecked(false);
  } else if (Parent && Parent->ActiveChild == this) {
    Parent->SetActiveChild(nullptr);
  }
  StateChanged();
}

void TFrameRadioButton::SelectAndClick() {
  SetFocus();
  Click();
}

void TFrameRadioButton::StateChanged() { Changed(nullptr); }

void TFrameRadioButton::EnabledChanged() {
  TStdControl::EnabledChanged();
  NotifyFontChanged();
  Invalidate();
}

void TFrameRadioButton::Resized() {
  LayoutCaption();
  TStdControl::Resized();
}

void TFrameRadioButton::ActiveChanged(bool active) {
  TStdControl::ActiveChanged(active);
  // Focusing a radio button, by mouse or arrows, checks it.
  if (active) SetChecked(true);
  Invalidate();
}

int32_t TFrameRadioButton::GetNavigationKinds() {
  return Checked ? (1 << kNavigateTab) | (1 << kNavigateArrows) : (1 << kNavigateArrows);
}

void TFrameRadioButton::GetFont(TFontParams& font) { GetStdFont(font); }

// The speed button.

TFrameSpeedButton::TFrameSpeedButton(TDrawFrame* frame) : TStdControl(frame) { Flat = kDefaultSpeedButtonFlat; }

void TFrameSpeedButton::SetDown(bool on) {
  if ((Down != 0) == on) return;
  Down = on;
  DownChanged();
}

void TFrameSpeedButton::SetFixedSize(bool on) {
  if ((FixedSize != 0) == on) return;
  FixedSize = on;
  FixedSizeChanged();
}

void TFrameSpeedButton::SetFlat(bool on) {
  if ((Flat != 0) == on) return;
  Flat = on;
  FlatChanged();
}

void TFrameSpeedButton::SetHasDropDown(bool on) {
  if ((HasDropDown != 0) == on) return;
  HasDropDown = on;
  DropDownChanged();
}

void TFrameSpeedButton::DownChanged() { Changed(nullptr); }

void TFrameSpeedButton::ButtonClick() {
  if (ToggleMode && !HasDropDown) SetDown(!Down);
  Click();
}

void TFrameSpeedButton::Click() {
  struct Reset {
    int32_t& source;
    ~Reset() { source = kClickSourceNone; }
  } reset{ClickSource};
  ClickSource = kClickSourceButton;
  TStdControl::Click();
}

void TFrameSpeedButton::DropDownClick() {
  struct Reset {
    int32_t& source;
    ~Reset() { source = kClickSourceNone; }
  } reset{ClickSource};
  ClickSource = kClickSourceDropDown;
  Notify(kCtrlClick, nullptr);
}

}  // namespace cv
