// The platform-neutral top-level form: its bounds, caption, cursor, state
// and style, changed through a controller that the platform registers and
// reported to subscribers as numbered events; and the translators that turn
// keyboard, mouse and wheel messages into form input, with Alt+numpad
// character entry and wheel accumulation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvEvents.h"
#include "core/cvLists.h"
#include "core/cvMethod.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvFloatGeometry.h"
#include "platform/win/cvInputTypes.h"
#include "winport/user32/user32.h"
#include "winport/user32/user32_messages.h"

namespace cv {

// Update types; the event an update raises is its type + 1.
constexpr int32_t fu_Activated = 0;
constexpr int32_t fu_Deactivated = 1;
constexpr int32_t fu_Caption = 2;
constexpr int32_t fu_NotAnUpdate = 3;
constexpr int32_t fu_Cursor = 4;
constexpr int32_t fu_Visible = 5;
constexpr int32_t fu_Move = 6;
constexpr int32_t fu_Resize = 7;
constexpr int32_t fu_ShowInTaskbar = 8;
constexpr int32_t fu_StayOnTop = 9;
constexpr int32_t fu_WindowState = 10;
constexpr int32_t fu_BorderStyle = 11;
constexpr int32_t fu_BorderIcons = 12;
// Other changes the controller reports through Changed.
constexpr int32_t fu_CaptureChanged = 3;
constexpr int32_t fu_NonClientDown = 13;

// Form events.
constexpr int32_t fe_Destroying = 0;
constexpr int32_t fe_CaptureChanged = 4;
constexpr int32_t fe_NonClientDown = 14;
constexpr int32_t fe_Key = 20;
constexpr int32_t fe_Mouse = 21;
constexpr int32_t fe_Wheel = 22;
constexpr int32_t fe_AdjustBounds = 23;

// Window state, border icon bits and close actions.
constexpr int32_t ws_Minimized = 1;
constexpr int32_t ws_Maximized = 2;
constexpr int32_t bi_SystemMenu = 1;
constexpr int32_t bi_Minimize = 2;
constexpr int32_t bi_Maximize = 4;
constexpr int32_t bi_Help = 8;
constexpr int32_t ca_None = 0;
constexpr int32_t ca_Hide = 1;
constexpr int32_t ca_Free = 2;
constexpr int32_t ca_Minimize = 3;

// Mouse buttons and actions.
constexpr int32_t mb_None = 0;
constexpr int32_t mb_Left = 1;
constexpr int32_t mb_Right = 4;
constexpr int32_t mb_Middle = 5;
constexpr int32_t ma_Move = 0;
constexpr int32_t ma_Down = 1;
constexpr int32_t ma_Up = 2;
constexpr int32_t ma_DoubleClick = 3;
// Key kinds.
constexpr int32_t kk_Up = 0;
constexpr int32_t kk_Down = 1;
constexpr int32_t kk_Char = 2;

struct TFormUpdate {
  int32_t Type;
  int32_t X, Y;
  int32_t Width, Height;
  std::u16string Caption;
  int32_t CursorKind;
  bool Visible;
  bool ShowInTaskbar;
  bool StayOnTop;
  int32_t WindowState;
  int32_t BorderStyle;
  int32_t BorderIcons;
};

class TKeybordData : public TRefObject {
 public:
  TShiftState Shift;
  // A handler may replace it; 0 swallows the input.
  uint16_t Key;
  int32_t Kind;
};

// The toolkit has a mouse record of the same name.
namespace cvForms {
class TMouseData : public TRefObject {
 public:
  TShiftState Shift;
  int32_t X, Y;
  int32_t Button;
  int32_t Action;
};
}  // namespace cvForms

class TMouseWheelData : public TRefObject {
 public:
  TShiftState Shift;
  int32_t X, Y;
};

class TAdjustBoundsData : public TRefObject {
 public:
  TRect Rect;
};

// Where the input method composes: a position in client coordinates and
// the font of the text being edited; an invalid info moves the composition
// out of sight.
struct TImeInfo {
  bool Valid;
  TPoint Position;
  TFontParams Font;
};

class TCvForm;
class TFormController;

using TFormControllerFactory = TFormController* (*)(TCvForm* form);

class TCvForm : public TRefObject {
 public:
  // nil takes the registered factory.
  explicit TCvForm(TFormControllerFactory factory = nullptr);

  virtual void Paint(const TRect& rect) {}
  virtual void Changed(int32_t type);
  virtual void DoAdjustBounds(TRect& rect);
  virtual int32_t DoClose() { return ca_Hide; }
  virtual void Realign() {}
  virtual uint16_t DoKey(TShiftState shift, uint16_t key, int32_t kind);
  virtual void DoMouse(TShiftState shift, int32_t x, int32_t y, int32_t button, int32_t action);
  virtual void DoMouseWheel(TShiftState shift, int32_t x, int32_t y, int32_t steps);
  virtual void ShowModal(TCvForm* owner);
  virtual void ShowInactive(TCvForm* owner);

  void SetBounds(const TRect& rect);
  void SetCaption(const std::u16string& caption);
  void SetCursor(int32_t kind);
  void SetVisible(bool visible);
  void Hide() { SetVisible(false); }
  void SetShowInTaskbar(bool show);
  void SetStayOnTop(bool onTop);
  void SetWindowState(int32_t state);
  void SetBorderStyle(int32_t style);
  void SetBorderIcons(int32_t icons);
  void Close();

  bool IsActiveWindow();
  bool HasMouseCapture();
  TRect GetClientRect();
  TSize GetClientSize();
  TPoint ClientToScreen(TPoint p);
  TPoint ScreenToClient(TPoint p);
  bool IsPointOnForm(int32_t x, int32_t y);
  void Activate();
  int32_t GetWidth() const { return Bounds.Right - Bounds.Left; }
  int32_t GetHeight() const { return Bounds.Bottom - Bounds.Top; }

  // Applies the records last to first, then reports each change first to last.
  void ApplyUpdates(const TFormUpdate* records, int32_t count);

  TFormController* Controller() const { return controller_; }
  TEvents* Events() const { return events_; }
  TList* Items() const { return items_; }
  TCvForm* NextForm() const { return next_; }

  TRect Bounds;
  std::u16string Caption;
  int32_t CursorKind;
  bool Visible;
  bool StayOnTop;
  int32_t WindowState;
  int32_t BorderStyle;
  bool Active;
  bool ShowInTaskbar;
  int32_t BorderIcons;
  uint32_t Color;
  bool ShownInactive;

 protected:
  void Dispose() override;

 private:
  friend class TFormController;
  bool ApplyOne(const TFormUpdate& u);

  TCvForm* next_;
  TFormController* controller_;
  TList* items_;
  TEvents* events_;
  TKeybordData* key_;
  cvForms::TMouseData* mouse_;
  TMouseWheelData* wheel_;
  TAdjustBoundsData* adjust_;
};

class TFormController : public TRefObject {
 public:
  explicit TFormController(TCvForm* form);

  virtual TFormController* Self() { return this; }
  virtual TFormController* Controller() { return this; }
  virtual TRect GetDefaultBounds() = 0;
  virtual bool HasCapture() = 0;
  virtual TPoint ClientToScreen(TPoint p) { return p; }
  virtual TPoint ScreenToClient(TPoint p) { return p; }
  virtual bool IsPointOnForm(TPoint screen);
  virtual bool SetBounds(const TRect& rect) = 0;
  virtual bool SetCaption(const std::u16string& caption) = 0;
  virtual bool SetCursor(int32_t kind) = 0;
  virtual bool SetVisible(bool visible) = 0;
  virtual bool SetShowInTaskbar(bool show) = 0;
  virtual bool SetStayOnTop(bool onTop) = 0;
  virtual bool SetWindowState(int32_t state) = 0;
  virtual bool SetBorderStyle(int32_t style) = 0;
  virtual bool SetBorderIcons(int32_t icons) = 0;
  virtual void Flash() {}
  virtual void Activate() {}
  virtual void Close() {}
  virtual void SetCapture() {}
  virtual void ReleaseCapture() {}
  virtual void Invalidate() {}
  virtual void InvalidateRect(const TRect&) {}
  virtual TRect GetClientRect() { return {0, 0, form_->GetWidth(), form_->GetHeight()}; }
  virtual TPoint GetClientOffset() { return {0, 0}; }
  virtual HWND GetHandle() = 0;
  virtual bool IsForeground() { return form_->Active; }
  virtual uint32_t GetDefaultColor();
  virtual void Reserved() {}
  // The base runs the application's messages until the form is hidden.
  virtual void ShowModal(TFormController* owner);
  virtual void ShowInactive(TFormController* owner) { form_->SetVisible(true); }
  virtual void SetImeInfo(const TImeInfo&) {}
  virtual bool IsKeyDown(int32_t) { return false; }
  virtual bool SetProgress(int32_t, double) { return false; }
  virtual bool UpdateLayered(TRefObject*, uint8_t) { return false; }

  // The controller side of the form.
  void FormChanged(int32_t type) { form_->Changed(type); }
  // 0 while a modal child is open.
  int32_t AskCloseAction();
  void PaintForm(const TRect& rect) {
    if (form_) form_->Paint(rect);
  }
  void ApplyFormUpdates(const TFormUpdate* records, int32_t count) { form_->ApplyUpdates(records, count); }

  TCvForm* Form() const { return form_; }
  TFormController* ModalChild() const { return modalChild_; }
  void SetModalChild(TFormController* child) { modalChild_ = child; }

 protected:
  TCvForm* form_;
  TFormController* modalChild_;
};

void RegisterFormControllerFactory(TFormControllerFactory factory);
// For tests: forget the registered factory.
void ResetFormControllerFactory();
int32_t GetFormCount();
TCvForm* FirstForm();
uint32_t GetDefaultFormColor();
bool IsDefaultFormColorSet();
void SetDefaultFormColor(uint32_t rgb);

// The state of Alt+numpad character entry between key messages.
struct TAltNumpadState {
  uint32_t Code;
  int32_t Mode;
  int32_t LastKind;
  bool LastSwallowed;
};

using TFormMouseHandler = TMethod<void(TShiftState shift, int32_t x, int32_t y, int32_t button, int32_t action)>;
using TFormWheelHandler = TMethod<void(TShiftState shift, int32_t x, int32_t y, int32_t steps)>;
using TFormKeyHandler = TMethod<uint16_t(TShiftState shift, uint16_t key, int32_t kind)>;

bool TranslateMouseMessage(const MSG& message, const TFormMouseHandler& handler);
bool TranslateWheelMessage(HWND window, const MSG& message, const TFormWheelHandler& handler);
bool TranslateKeyMessage(const MSG& message, const TFormKeyHandler& handler, TAltNumpadState& state,
                         bool unicodeWindow);
// The character of an Alt+numpad code; 0 for none.
char16_t AltCodeCharacter(uint32_t code, bool ansi);
uint32_t MsWheelRollMessage();
// For tests: the wheel accumulator starts anew.
void ResetWheelAccumulator();

}  // namespace cv
