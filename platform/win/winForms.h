// The form controller on the window manager: each form gets a top-level
// window of the class "TCvForm" whose styles follow the form's border style,
// icons, state and flags; window messages become form input and update
// records; modal runs disable the owner's window; the taskbar button shows
// progress where the desktop offers it. Installs the controller factory.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvMethod.h"
#include "platform/win/cvForms.h"
#include "platform/win/winHooks.h"
#include "platform/win/winWndAPI.h"
#include "winport/shell/shell_taskbar.h"

namespace cv {

class TWinFormController;

// Answers WM_PAINT for a form: begins and ends the paint itself and sets
// handled.
using TFormPaintHandler =
    TMethod<void(TWinFormController* controller, HWND window, THookMessage& message, bool& handled)>;

// The Windows controller's three operations beyond the form controller's.
class TCustomWinFormController : public TFormController {
 public:
  using TFormController::TFormController;
  virtual bool HasWindow() = 0;
  virtual void CreateWindow() = 0;
  virtual void RecreateWindow() = 0;
};

class TWinFormController : public TCustomWinFormController {
 public:
  static constexpr const char16_t* kClassName = u"TCvForm";
  static constexpr UINT kClassStyle = 0x0B;
  // The window's styles that the form owns.
  static constexpr DWORD kOwnedStyle = 0x86CF0000u;
  static constexpr DWORD kOwnedExStyle = 0x10180u;
  // Bit 0 of the style-update flags.
  static constexpr uint32_t kUpdatingStyles = 1;

  explicit TWinFormController(TCvForm* form);

  TRect GetDefaultBounds() override;
  bool HasCapture() override;
  TPoint ClientToScreen(TPoint p) override;
  TPoint ScreenToClient(TPoint p) override;
  bool IsPointOnForm(TPoint screen) override;
  bool SetBounds(const TRect& rect) override;
  bool SetCaption(const std::u16string& caption) override;
  bool SetCursor(int32_t kind) override;
  bool SetVisible(bool visible) override;
  bool SetShowInTaskbar(bool show) override;
  bool SetStayOnTop(bool onTop) override;
  bool SetWindowState(int32_t state) override;
  bool SetBorderStyle(int32_t style) override;
  bool SetBorderIcons(int32_t icons) override;
  void Flash() override;
  void Activate() override;
  void Close() override;
  void SetCapture() override;
  void ReleaseCapture() override;
  void Invalidate() override;
  void InvalidateRect(const TRect& rect) override;
  TRect GetClientRect() override;
  TPoint GetClientOffset() override;
  HWND GetHandle() override;
  bool IsForeground() override;
  uint32_t GetDefaultColor() override;
  void ShowModal(TFormController* owner) override;
  void ShowInactive(TFormController* owner) override;
  void SetImeInfo(const TImeInfo& info) override;
  bool IsKeyDown(int32_t key) override;
  bool SetProgress(int32_t kind, double value) override;
  bool UpdateLayered(TRefObject* bitmap, uint8_t alpha) override;

  bool HasWindow() override { return window_ != nullptr; }
  void CreateWindow() override;
  void RecreateWindow() override;

  void SetPaintHandler(const TFormPaintHandler& handler) { paintHandler_ = handler; }
  const TFormPaintHandler& PaintHandler() const { return paintHandler_; }
  void SetMouseInput(bool on) { mouseInput_ = on; }
  bool DarkTitleBar() const { return darkTitleBar_; }
  TBPFLAG ProgressState() const { return progressState_; }
  // The taskbar's value for the progress: value × 2^31, rounded and kept
  // within 0 .. 0x7FFFFFFF.
  static uint64_t ProgressUnits(double value);

  // The message method of the window.
  int32_t HandleMessage(TWndMessage& message);

 protected:
  void Dispose() override;

 private:
  friend LRESULT FormCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  void PreDefault(HWND window, THookMessage& message, bool& handled);
  void PostDefault(HWND window, THookMessage& message);
  void HandleMouse(TShiftState shift, int32_t x, int32_t y, int32_t button, int32_t action);
  void DestroyWindowNow();
  void ApplyPlacement(int32_t state);
  void ApplyStyles(int32_t changedType);
  void PaintTopLine(HWND window);
  void TaskbarButtonCreated(HWND window);
  void SetImeComposition(bool newPosition, bool newFont);

  HWND window_;
  HWND procWindow_;
  uint32_t styleUpdate_;
  ITaskbarList3* taskbar_;
  TBPFLAG progressState_;
  float progressValue_;
  TAltNumpadState altNumpad_;
  bool painted_;
  TPoint imePosition_;
  bool imeFontSet_;
  TFontParams imeFont_;
  bool darkTitleBar_;
  TWinFormController* modalOwner_;
  bool mouseInput_;
  TFormPaintHandler paintHandler_;
};

// The window styles of a form: the border style table with the flags the
// form adds. An unknown border style is an assertion failure.
void FormWindowStyles(int32_t borderStyle, int32_t borderIcons, int32_t windowState, bool visible, bool stayOnTop,
                      DWORD& style, DWORD& exStyle);
// The border icons a border style keeps of the form's.
int32_t EffectiveBorderIcons(int32_t borderStyle, int32_t icons);
// The window state read back from a window's placement.
int32_t WindowStateOf(HWND window);
// Posting it to a form's window frees the form.
UINT FormFreeMessage();
UINT TaskbarButtonCreatedMessage();
// The factory the unit installs.
TFormController* WinFormControllerFactory(TCvForm* form);

}  // namespace cv
