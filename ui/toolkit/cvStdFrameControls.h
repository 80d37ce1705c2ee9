// The logic of the toolkit's standard controls (push button, scroll bar,
// check box, radio button, speed button): state, keys, clicks and control
// events, without painting; the styled subclasses add the look and fill the
// factory hooks declared here. Also the two helpers a form's controls share
// through tags of its root control: the button helper (default, cancel and
// focused button; Enter and Escape) and the focus helper.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvEvents.h"
#include "ui/toolkit/cvFrameControls.h"

namespace cv {

class TFrameCaption;
class TFrameButton;
class TFrameScrollBar;
class TFrameCheckBox;
class TFrameRadioButton;
class TFrameSpeedButton;
class TFocusHelper;

// Defaults of new controls.
constexpr uint8_t kDefaultStdRightToLeft = 0;
constexpr uint8_t kDefaultButtonRule = 3;
constexpr uint8_t kDefaultSpeedButtonFlat = 1;
constexpr bool kDefaultLookFollowsFocus = true;
// Unscaled pixels.
constexpr int32_t kScrollBarThickness = 16;

// Bits of a button's width and height rules.
constexpr uint8_t kRuleAtLeastDefault = 1;
constexpr uint8_t kRuleAtMostDefault = 2;
constexpr uint8_t kRuleFitCaption = 4;

// Check-box states.
constexpr uint8_t kCheckUnchecked = 0;
constexpr uint8_t kCheckThirdState = 1;
constexpr uint8_t kCheckChecked = 2;

// Scroll-bar kinds.
constexpr uint8_t kScrollVertical = 0;
constexpr uint8_t kScrollHorizontal = 1;
constexpr uint8_t kScrollVerticalToo = 2;

// Click sources of a speed button.
constexpr int32_t kClickSourceNone = 0;
constexpr int32_t kClickSourceButton = 1;
constexpr int32_t kClickSourceDropDown = 2;

constexpr uint16_t kEnterCode = 13;
constexpr uint16_t kEscapeCode = 27;
constexpr uint16_t kSpaceCode = 32;

// The text without any "&".
std::u16string RemoveAmpersands(const std::u16string& text);

using TCaptionTextFilter = std::u16string (*)(const std::u16string& text);
using TFocusHelperHook = TFocusHelper* (*)(TFrameControl* control);
using TButtonFactory = TFrameButton* (*)(TDrawFrame* frame, const std::u16string& name);
using TCheckBoxFactory = TFrameCheckBox* (*)(TDrawFrame* frame, const std::u16string& name);
using TRadioButtonFactory = TFrameRadioButton* (*)(TDrawFrame* frame, const std::u16string& name);
using TSpeedButtonFactory = TFrameSpeedButton* (*)(TDrawFrame* frame, const std::u16string& name);
using TScrollBarFactory = TFrameScrollBar* (*)(TDrawFrame* frame, uint8_t kind, const std::u16string& name);

// RemoveAmpersands and GetFocusHelper from the start; the factories nil
// until the styled units install theirs.
extern TCaptionTextFilter CaptionTextFilter;
extern TFocusHelperHook FocusHelperHook;
extern TButtonFactory ButtonFactory;
extern TCheckBoxFactory CheckBoxFactory;
extern TRadioButtonFactory RadioButtonFactory;
extern TSpeedButtonFactory SpeedButtonFactory;
extern TScrollBarFactory ScrollBarFactory;

// Styled controls subscribe to its event 1 and repaint when it fires.
class TFocusHelper : public TEvents {
 public:
  static constexpr int32_t kBuckets = 16;
  explicit TFocusHelper(TRefObject* owner) : TEvents(owner, kBuckets) {}
  virtual bool ShowsFocus() { return true; }
};

// The root control's focus helper, made on first request.
TFocusHelper* GetFocusHelper(TFrameControl* control);

class TButtonHelper : public TEventHandler {
 public:
  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void SetFocusedButton(TFrameButton* button);
  void SetDefaultButton(TFrameButton* button);
  void SetCancelButton(TFrameButton* button);
  // Takes the button out of all three places.
  void Forget(TFrameButton* button);

  TFrameButton* FocusedButton;
  TFrameButton* CancelButton;
  TFrameButton* DefaultButton;
};

class TStdControl : public TFrameControl {
 public:
  explicit TStdControl(TDrawFrame* frame);

  uint8_t RightToLeft;

 protected:
  // The inherited font, in the 3DShadow colour of the styles while disabled.
  void GetStdFont(TFontParams& font);
};

class TFrameButton : public TStdControl {
 public:
  explicit TFrameButton(TDrawFrame* frame);

  TFrameCaption* GetCaption();
  void ChildRemoved(TFrameControl* child) override;
  void SetDefault(bool on);
  void SetCancel(bool on);
  bool IsDefault() const;
  void SetPressed(bool on);
  bool ShowsDefault() const;

  virtual void CaptionChanged();
  virtual void DefaultChanged();
  virtual void PressedChanged();
  virtual void SetWidthRule(uint8_t rule);
  virtual void SetHeightRule(uint8_t rule);

  void HandleEvent(TRefObject* owner, int32_t tag, void* data) override;
  void FocusChanged() override;

  TFrameCaption* Caption;
  // One reference, so that a button outliving its tree finds no freed helper.
  TButtonHelper* ButtonHelper;
  uint8_t WidthRule;
  uint8_t HeightRule;
  uint8_t Pressed;

 protected:
  void Dispose() override;
};

class TFrameScrollBar : public TFrameControl {
 public:
  TFrameScrollBar(TDrawFrame* frame, uint8_t kind);

  virtual void ParamsChanged() {}
  virtual void SetParams(float position, float page, bool notify);
  void SetSmallChange(float v);
  void SetLargeChange(float v);
  bool IsHorizontal() const { return Kind == kScrollHorizontal; }

  float Position;
  float PageSize;
  float SmallChange;
  float LargeChange;
  uint8_t Kind;
};

class TFrameCheckBox : public TStdControl {
 public:
  explicit TFrameCheckBox(TDrawFrame* frame);

  bool GetChecked() const { return State == kCheckChecked; }
  void SetChecked(bool on) { SetState(on ? kCheckChecked : kCheckUnchecked); }
  void SetState(uint8_t state);
  void Toggle();

  virtual TFrameCaption* GetCaption() = 0;
  virtual void LayoutCaption() {}
  virtual void StateChanged();

  void EnabledChanged() override;
  void Resized() override;
  void FocusChanged() override;
  void KeyEvent(TKeyboardData* key) override;
  void GetFont(TFontParams& font) override;

  uint8_t State;
  uint8_t AutoToggle;
  uint8_t AllowThirdState;
  uint8_t ThirdStateFirst;
  uint8_t AutoSize;
};

class TFrameRadioButton : public TStdControl {
 public:
  explicit TFrameRadioButton(TDrawFrame* frame);

  void SetChecked(bool on);
  void SelectAndClick();

  virtual TFrameCaption* GetCaption() = 0;
  virtual void LayoutCaption() {}
  virtual void StateChanged();

  void EnabledChanged() override;
  void Resized() override;
  void ActiveChanged(bool active) override;
  int32_t GetNavigationKinds() override;
  void GetFont(TFontParams& font) override;

  uint8_t Checked;
  uint8_t AutoSize;
};

class TFrameSpeedButton : public TStdControl {
 public:
  explicit TFrameSpeedButton(TDrawFrame* frame);

  void SetDown(bool on);

  virtual void SetFixedSize(bool on);
  virtual void SetFlat(bool on);
  virtual void FixedSizeChanged() {}
  virtual void FlatChanged() {}
  virtual void DownChanged();
  virtual void DropDownChanged() {}
  virtual void DropDownClick();
  virtual TFrameCaption* GetCaption() = 0;
  virtual void ButtonClick();
  void SetHasDropDown(bool on);

  void Click() override;

  uint8_t Down;
  uint8_t Flat;
  uint8_t HasDropDown;
  uint8_t ToggleMode;
  uint8_t AutoWidth;
  uint8_t AutoHeight;
  uint8_t FixedSize;
  int32_t ClickSource;
};

}  // namespace cv
