/*
 * Backs a form with a native window: the controller makes the window on demand, carries property
 * changes to it and reports back what the system did. FormCreationProc binds a new window to the
 * waiting controller; from then on HandleMessage takes its messages through hooks, PreDefault, the
 * default procedure and PostDefault, in that order. The setters for state, styles and taskbar
 * record the new value with ApplyFormUpdates before touching the window, because CreateWindow and
 * the WM_STYLECHANGING filter read the form's fields. RecreateWindow replaces the handle, so a
 * copy kept elsewhere goes stale.
 */
#include "platform/win/winForms.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "core/SysLock.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "platform/win/cxScreen.h"
#include "platform/win/winApplication.h"
#include "platform/win/winCursors.h"
#include "platform/win/winVersion.h"
#include "platform/win/winWndUtils.h"
#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/imm32/imm32.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_threads.h"
#include "winport/ole32/ole32.h"
#include "winport/user32/user32_cursors.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_sysparams.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"winForms";

// The show kinds of the window API by index.
constexpr int32_t kShowHide = 0;
constexpr int32_t kShowMaximized = 6;
constexpr int32_t kShowMinimized = 7;
constexpr int32_t kShowNormalNoActivate = 10;
constexpr int32_t kShowNormal = 11;

constexpr UINT kRestoreToMaximized = 2;
constexpr int32_t kMinimizedRestoringMaximized = ws_Minimized | ws_Maximized;
constexpr int32_t kNoSizingBorderStyle = 3;
constexpr int32_t kTopmostBorderStyle = 4;

constexpr DWORD kStyleVisible = 0x10000000u;
constexpr DWORD kStyleMinimize = 0x20000000u;
constexpr DWORD kStyleMaximize = 0x01000000u;
constexpr DWORD kStyleSysMenu = 0x80000u;
constexpr DWORD kStyleMinimizeBox = 0x20000u;
constexpr DWORD kStyleMaximizeBox = 0x10000u;
constexpr DWORD kExControlParent = 0x10000u;
constexpr DWORD kExTopmost = 0x8u;
constexpr DWORD kExContextHelp = 0x400u;

// SWP_FRAMECHANGED makes the system work out the frame again; without it, changed style bits would
// not show in the border.
constexpr UINT kStyleChangeFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
constexpr UINT kBoundsFlags = SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER;
constexpr WPARAM kUiStateInitialize = 0x30003;
constexpr UINT kFlashCount = 10;
constexpr DWORD kFlashTimeoutMs = 50;
// The low four bits of a system command are used by the system itself, so 0xF008 masked gives
// 0xF000 and still counts as sizing.
constexpr UINT kSysCommandMask = 0xFFF0;
constexpr UINT kScSize = 0xF000;
constexpr LRESULT kMenuCharClose = 0x10000;
constexpr LRESULT kHitSizingFirst = 10;
constexpr LRESULT kHitSizingLast = 17;
constexpr TShiftState kButtonBits = ssLeft | ssRight | ssMiddle;
constexpr int32_t kHiddenImePosition = -2147483647;
constexpr COLORREF kDarkLine = RGB(19, 19, 19);
constexpr uint32_t kDarkLineLimit = 64;
constexpr uint32_t kDarkTitleLimit = 127;
constexpr double kProgressScale = 2147483648.0;
constexpr uint64_t kProgressTotal = 0x7FFFFFFF;
constexpr int32_t kPointsPerInch = 72;
constexpr LONG kNormalWeight = 400;
constexpr LONG kBoldWeight = 700;
constexpr BYTE kDefaultCharset = 1;

// Indexed by border style, 0 to 6. The rows hold only the fixed bits; FormWindowStyles adds those
// that depend on icons, state, visibility and staying on top.
struct BorderStyleRow {
  DWORD style;
  DWORD exStyle;
};
constexpr BorderStyleRow kBorderStyles[] = {
    {0x80000000u, 0},     {0x06C40000u, 0x100u}, {0x06C40000u, 0x180u}, {0x06C40000u, 0x180u},
    {0x80800000u, 0x100u}, {0x00C00000u, 0x100u}, {0x00C00000u, 0x100u},
};

struct FormsUnit {
  UINT freeMessage = 0;
  UINT taskbarMessage = 0;
  bool classRegistered = false;
  HBRUSH brush = nullptr;
  HBRUSH classBrush = nullptr;
  uint32_t brushColor = 0;
  // A plain lock, not an object of the live list: the unit outlives the
  // leak report of a program that frees what it made.
  std::recursive_mutex creationLock;
  // Set under the lock just before CreateWindowEx; the first message of the new window takes it
  // and clears it.
  TWinFormController* creating = nullptr;
  FormsUnit() {
    taskbarMessage = GetWndAPI()->RegisterWindowMessage(u"TaskbarButtonCreated");
    freeMessage = GetHookManager()->AllocUserMessage();
    RegisterFormControllerFactory(&WinFormControllerFactory);
  }
};

// The program ends without module shutdown (the process exits at once), so
// the unit keeps its class, brush and lock to the end.
FormsUnit& Unit() {
  static FormsUnit& unit = *new FormsUnit;
  return unit;
}

// Starts with the program, like every platform unit.
[[maybe_unused]] FormsUnit& startUnit = Unit();

uint32_t Red(uint32_t rgb) { return (rgb >> 16) & 0xFF; }
uint32_t Green(uint32_t rgb) { return (rgb >> 8) & 0xFF; }
uint32_t Blue(uint32_t rgb) { return rgb & 0xFF; }
COLORREF ToColorRef(uint32_t rgb) { return RGB(Red(rgb), Green(rgb), Blue(rgb)); }

// The default form colour; the button face becomes it when none is set.
uint32_t FormColor() {
  if (!IsDefaultFormColorSet()) {
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    // A COLORREF holds red in its low byte, while the form colour holds blue there. A face of
    // 0xC8D0D4 becomes 0xD4D0C8.
    SetDefaultFormColor((static_cast<uint32_t>(face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF));
  }
  return GetDefaultFormColor();
}

// The brush of the default form colour, made again when the colour changed.
HBRUSH FormBrush() {
  FormsUnit& unit = Unit();
  uint32_t color = FormColor();
  if (!unit.brush || unit.brushColor != color) {
    // The class may still paint with the old brush until its next window.
    if (unit.brush && unit.brush != unit.classBrush) DeleteObject(unit.brush);
    unit.brush = CreateSolidBrush(ToColorRef(color));
    unit.brushColor = color;
  }
  return unit.brush;
}

// The class erases with the current brush.
void RefreshClassBrush(HWND window) {
  FormsUnit& unit = Unit();
  HBRUSH brush = FormBrush();
  if (brush == unit.classBrush) return;
  // The class gets the new brush before the old one is deleted, so it does not refer to a dead
  // handle in between. The test above matters too: with an unchanged brush, going on would delete
  // the one in use.
  SetClassLongPtrW(window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
  if (unit.classBrush) DeleteObject(unit.classBrush);
  unit.classBrush = brush;
}

int32_t ShowKindForState(int32_t state) {
  if (state & ws_Minimized) return kShowMinimized;
  if (state & ws_Maximized) return kShowMaximized;
  return kShowNormal;
}

TFormUpdate Update(int32_t type) {
  TFormUpdate u{};
  u.Type = type;
  return u;
}

// Both coordinates are cut to 16 bits before packing, so a negative x, as on a monitor left of the
// main one, does not spill into y: (-5, 20) gives 0x0014FFFB.
LPARAM PointParam(POINT p) {
  return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(p.y)) << 16) |
                             static_cast<uint16_t>(p.x));
}

HWND ApplicationWindow() {
  auto* app = dynamic_cast<TCustomWinApplication*>(GetApplication());
  return app ? app->GetHandle() : nullptr;
}

}  // namespace

// ---- the unit's tables ------------------------------------------------------

void FormWindowStyles(int32_t borderStyle, int32_t borderIcons, int32_t windowState, bool visible, bool stayOnTop,
                      DWORD& style, DWORD& exStyle) {
  if (borderStyle < 0 || borderStyle >= static_cast<int32_t>(std::size(kBorderStyles)))
    AssertFailure(u"", kUnit, __LINE__);
  style = kBorderStyles[borderStyle].style;
  exStyle = kBorderStyles[borderStyle].exStyle | kExControlParent;
  if (stayOnTop) exStyle |= kExTopmost;
  if (visible) style |= kStyleVisible;
  if (windowState & ws_Minimized) style |= kStyleMinimize;
  if (windowState & ws_Maximized) style |= kStyleMaximize;
  int32_t icons = EffectiveBorderIcons(borderStyle, borderIcons);
  // The minimize and maximize boxes are added only under a system menu, as Windows shows caption
  // buttons only together with it.
  if (icons & bi_SystemMenu) {
    style |= kStyleSysMenu;
    if (icons & bi_Minimize) style |= kStyleMinimizeBox;
    if (icons & bi_Maximize) style |= kStyleMaximizeBox;
  }
  if (icons & bi_Help) exStyle |= kExContextHelp;
}

// Cuts the icons down to those the border style may have. Style 5 loses the bit of value 4, style
// 6 those of 2 and 4, so icons 15 become 11 and 9. Styles 0 and 4, and unknown ones, get none.
int32_t EffectiveBorderIcons(int32_t borderStyle, int32_t icons) {
  switch (borderStyle) {
    case 1:
    case 2:
    case 3: return icons;
    case 5: return icons & 251;
    case 6: return icons & 249;
    default: return 0;
  }
}

int32_t WindowStateOf(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement)) return 0;
  switch (placement.showCmd) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE: return (placement.flags & kRestoreToMaximized) ? kMinimizedRestoringMaximized : ws_Minimized;
    case SW_SHOWMAXIMIZED: return ws_Maximized;
    default: return 0;
  }
}

UINT FormFreeMessage() { return Unit().freeMessage; }
UINT TaskbarButtonCreatedMessage() { return Unit().taskbarMessage; }

TFormController* WinFormControllerFactory(TCvForm* form) {
  auto* controller = New<TWinFormController>(form);
  form->Bounds = controller->GetDefaultBounds();
  return controller;
}

uint64_t TWinFormController::ProgressUnits(double value) {
  // Written as a negation so that NaN also gives 0, along with zero and negative values. Beyond
  // that, 0.5 gives 1073741824, while 1.0 would give 2147483648, one above the total, and is
  // capped.
  if (!(value > 0)) return 0;
  double units = std::nearbyint(value * kProgressScale);
  return units >= static_cast<double>(kProgressTotal) ? kProgressTotal : static_cast<uint64_t>(units);
}

// ---- creation ---------------------------------------------------------------

LRESULT FormCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TWinFormController* controller = Unit().creating;
  if (!controller) return 0;
  controller->window_ = window;
  // window_ goes null as soon as the window is destroyed, while procWindow_ keeps the handle until
  // its procedure can be freed.
  controller->procWindow_ = window;
  WNDPROC procedure =
      MakeWindowProc(window, TWndHookMethod::Of<&TWinFormController::HandleMessage>(controller));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
  // Cleared before the message is passed on, since handling it may create further windows, which
  // must not bind to this controller. The same message then runs through the new procedure, so the
  // controller does not miss it.
  Unit().creating = nullptr;
  return CallWindowProcW(procedure, window, message, wParam, lParam);
}

TWinFormController::TWinFormController(TCvForm* form) : TCustomWinFormController(form) {
  mouseInput_ = true;
  imePosition_ = {kHiddenImePosition, kHiddenImePosition};
}

void TWinFormController::Dispose() {
  // The window's last messages find no form to report to.
  HWND procWindow = std::exchange(procWindow_, nullptr);
  form_ = nullptr;
  DestroyWindowNow();
  // Freed only after the window is gone, because the messages of its destruction still pass
  // through this procedure.
  if (procWindow) FreeWindowProc(procWindow);
  if (taskbar_) std::exchange(taskbar_, nullptr)->Release();
  TCustomWinFormController::Dispose();
}

void TWinFormController::DestroyWindowNow() {
  if (HWND window = std::exchange(window_, nullptr)) GetWndAPI()->DestroyWindow(window);
}

void TWinFormController::CreateWindow() {
  // Methods that need a handle call this freely; with a window in place it returns at once. The
  // window class is registered by the first form that gets here.
  if (window_) return;
  FormsUnit& unit = Unit();
  if (!unit.classRegistered) {
    WNDCLASSW windowClass{};
    windowClass.style = kClassStyle;
    windowClass.lpfnWndProc = &FormCreationProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = FormBrush();
    windowClass.lpszClassName = kClassName;
    if (!GetWndAPI()->RegisterClass(windowClass)) RaiseLastSystemError();
    unit.classRegistered = true;
    unit.classBrush = windowClass.hbrBackground;
  }
  TWndCreateParams params{};
  params.className = kClassName;
  params.windowName = form_->Caption;
  FormWindowStyles(form_->BorderStyle, form_->BorderIcons, form_->WindowState, form_->Visible, form_->StayOnTop,
                   params.style, params.exStyle);
  params.x = form_->Bounds.Left;
  params.y = form_->Bounds.Top;
  params.width = form_->GetWidth();
  params.height = form_->GetHeight();
  // The parent given here becomes the window's owner. An unowned window can have a taskbar button;
  // otherwise the modal owner's window is used when there is one, else the application's.
  // Ownership is settled at creation, which is why SetShowInTaskbar and ShowModal make the window
  // anew.
  if (form_->ShowInTaskbar && form_->BorderStyle != kTopmostBorderStyle)
    params.parent = nullptr;
  else if (modalOwner_ && modalOwner_->window_)
    params.parent = modalOwner_->window_;
  else
    params.parent = ApplicationWindow();
  params.instance = GetModuleHandleW(nullptr);

  HWND made;
  {
    // The lock is recursive because messages sent during creation may make another form's window
    // on the same thread. A plain mutex would deadlock there.
    std::lock_guard<std::recursive_mutex> hold(unit.creationLock);
    unit.creating = this;
    // The binding of the previous window is put aside, as FormCreationProc overwrites procWindow_,
    // and is freed once creation returns.
    HWND setAside = std::exchange(procWindow_, nullptr);
    made = GetWndAPI()->CreateWindowEx(params, nullptr);
    unit.creating = nullptr;
    if (setAside) FreeWindowProc(setAside);
  }
  if (!made) RaiseLastSystemError();
  RefreshClassBrush(window_);

  uint32_t color = form_->Color & 0xFFFFFFu;
  // Dark means an average of the three channels up to 127: 0x7F7F7F counts, 0x808080 with 128 does
  // not. SetDarkTitleBar is called only then, and its answer also decides the line colour in
  // PaintTopLine.
  darkTitleBar_ = (Red(color) + Green(color) + Blue(color)) / 3 <= kDarkTitleLimit && SetDarkTitleBar(window_, true);
  RECT bounds = GetWndAPI()->GetWindowBounds(window_);
  SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
               kBoundsFlags);
  if (IsWindowsNT5OrLater()) GetWndAPI()->SendMessage(window_, WM_CHANGEUISTATE, kUiStateInitialize, 0);
}

void TWinFormController::RecreateWindow() {
  DestroyWindowNow();
  CreateWindow();
  // Reset so that the new window is erased with the class brush until its first paint.
  painted_ = false;
}

// ---- the operations ---------------------------------------------------------

TRect TWinFormController::GetDefaultBounds() {
  RECT work{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  int32_t workWidth = work.right - work.left, workHeight = work.bottom - work.top;
  // Three quarters of the work area, centred in it. A work area of 1920 by 1040 at 0,0 with frame
  // 4 and caption 23 gives width 1916 * 3 / 4 = 1437 and left 241, height 1059 * 3 / 4 = 794 and
  // top 123.
  int32_t width = MulDivInt(workWidth - GetSystemMetrics(SM_CXFRAME), 3, 4);
  int32_t height = MulDivInt(workHeight + GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYFRAME), 3, 4);
  int32_t left = work.left + (workWidth - width) / 2, top = work.top + (workHeight - height) / 2;
  return {left, top, left + width, top + height};
}

bool TWinFormController::HasCapture() { return window_ && GetCapture() == window_; }

TPoint TWinFormController::ClientToScreen(TPoint p) {
  CreateWindow();
  POINT q{p.X, p.Y};
  ::ClientToScreen(window_, &q);
  return {q.x, q.y};
}

TPoint TWinFormController::ScreenToClient(TPoint p) {
  CreateWindow();
  POINT q{p.X, p.Y};
  ::ScreenToClient(window_, &q);
  return {q.x, q.y};
}

bool TWinFormController::IsPointOnForm(TPoint screen) {
  if (!window_) return false;
  TPoint client = ScreenToClient(screen);
  RECT r{};
  ::GetClientRect(window_, &r);
  if (client.X < r.left || client.X >= r.right || client.Y < r.top || client.Y >= r.bottom) return false;
  HWND hit = WindowFromPoint(POINT{screen.X, screen.Y});
  if (!hit || GetWindowThreadProcessId(hit, nullptr) != GetCurrentThreadId()) return false;
  return hit == window_ || IsChild(window_, hit);
}

bool TWinFormController::SetBounds(const TRect& rect) {
  if (!window_) return false;
  SetWindowPos(window_, nullptr, rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top, kBoundsFlags);
  return true;
}

bool TWinFormController::SetCaption(const std::u16string& caption) {
  if (!window_) return false;
  GetWndAPI()->SetWindowText(window_, caption);
  return true;
}

bool TWinFormController::SetCursor(int32_t kind) {
  TFormUpdate u = Update(fu_Cursor);
  u.CursorKind = kind;
  ApplyFormUpdates(&u, 1);
  if (!window_) return true;
  POINT p{};
  if (GetCursorPos(&p) && WindowFromPoint(p) == window_) {
    // The hit test keeps the new cursor out of the frame, where the system shows its own, such as
    // the sizing arrows.
    if (GetWndAPI()->SendMessage(window_, WM_NCHITTEST, 0, PointParam(p)) == HTCLIENT) SetCursorKind(kind);
  } else {
    RefreshCursor();
  }
  return true;
}

void TWinFormController::ApplyPlacement(int32_t state) {
  // ShowWindow cannot say that a minimized window should return to maximized, so this one state
  // goes through the placement flag. GetWindowPlacement first fills in the normal bounds, which
  // zeros would otherwise replace.
  if (state == kMinimizedRestoringMaximized) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(window_, &placement);
    placement.showCmd = SW_MINIMIZE;
    placement.flags |= kRestoreToMaximized;
    SetWindowPlacement(window_, &placement);
  } else {
    GetWndAPI()->ShowWindow(window_, ShowKindForState(state), true);
  }
}

bool TWinFormController::SetVisible(bool visible) {
  if (form_->Visible == visible) return false;
  if (visible) {
    CreateWindow();
    ApplyPlacement(form_->WindowState);
    return true;
  }
  if (!window_) return false;
  if (modalOwner_ && modalOwner_->window_) {
    // The owner must be enabled and brought forward before this window hides. While it is
    // disabled, hiding would make Windows activate some other window, possibly of another program.
    EnableWindow(modalOwner_->window_, TRUE);
    SwitchToThisWindow(modalOwner_->window_, FALSE);
  }
  GetWndAPI()->ShowWindow(window_, kShowHide, true);
  return true;
}

bool TWinFormController::SetShowInTaskbar(bool show) {
  if (!window_) return false;
  TFormUpdate u = Update(fu_ShowInTaskbar);
  u.ShowInTaskbar = show;
  ApplyFormUpdates(&u, 1);
  RecreateWindow();
  return true;
}

bool TWinFormController::SetStayOnTop(bool onTop) {
  if (!window_) return false;
  TFormUpdate u = Update(fu_StayOnTop);
  u.StayOnTop = onTop;
  ApplyFormUpdates(&u, 1);
  SetWindowPos(window_, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  return true;
}

bool TWinFormController::SetWindowState(int32_t state) {
  // A hidden window is left alone; SetVisible applies form_->WindowState when it shows the form.
  if (!window_ || !IsWindowVisible(window_)) return false;
  TFormUpdate u = Update(fu_WindowState);
  u.WindowState = state;
  ApplyFormUpdates(&u, 1);
  ApplyPlacement(state);
  return true;
}

void TWinFormController::ApplyStyles(int32_t changedType) {
  // The flag keeps the WM_STYLECHANGING filter away from styles that are already computed here. It
  // covers the SetWindowPos call too and is dropped before the form hears of the change.
  styleUpdate_ |= kUpdatingStyles;
  DWORD style, exStyle;
  FormWindowStyles(form_->BorderStyle, form_->BorderIcons, form_->WindowState, form_->Visible, form_->StayOnTop, style,
                   exStyle);
  GetWndAPI()->SetWindowLongPtr(window_, GWL_STYLE, static_cast<LONG_PTR>(style));
  GetWndAPI()->SetWindowLongPtr(window_, GWL_EXSTYLE, static_cast<LONG_PTR>(exStyle));
  SetWindowPos(window_, nullptr, 0, 0, 0, 0, kStyleChangeFlags);
  styleUpdate_ &= ~kUpdatingStyles;
  FormChanged(changedType);
}

bool TWinFormController::SetBorderStyle(int32_t style) {
  if (!window_) return false;
  TFormUpdate u = Update(fu_BorderStyle);
  u.BorderStyle = style;
  ApplyFormUpdates(&u, 1);
  ApplyStyles(fu_BorderStyle);
  return true;
}

bool TWinFormController::SetBorderIcons(int32_t icons) {
  if (!window_) return false;
  TFormUpdate u = Update(fu_BorderIcons);
  u.BorderIcons = icons;
  ApplyFormUpdates(&u, 1);
  ApplyStyles(fu_BorderIcons);
  return true;
}

void TWinFormController::Flash() {
  CV_ASSERT(window_, u"no form window", kUnit);
  FLASHWINFO info{sizeof(FLASHWINFO), window_, FLASHW_ALL, kFlashCount, kFlashTimeoutMs};
  FlashWindowEx(&info);
}

void TWinFormController::Activate() {
  CV_ASSERT(window_, u"no form window", kUnit);
  SetActiveWindow(window_);
}

void TWinFormController::Close() {
  switch (AskCloseAction()) {
    case ca_None: break;
    case ca_Hide: form_->SetVisible(false); break;
    case ca_Free:
      form_->SetVisible(false);
      // Posted rather than done at once, because Close can run inside the window's own WM_CLOSE.
      // HandleMessage frees the form when the message comes back from the queue; with no window,
      // nothing is posted.
      if (window_) GetWndAPI()->PostMessage(window_, FormFreeMessage(), 0, 0);
      break;
    case ca_Minimize: form_->SetWindowState(ws_Minimized); break;
    default: AssertFailure(u"", kUnit, __LINE__);
  }
}

void TWinFormController::SetCapture() {
  CV_ASSERT(window_, u"no form window", kUnit);
  ::SetCapture(window_);
  if (GetCapture() == window_) FormChanged(fu_CaptureChanged);
}

void TWinFormController::ReleaseCapture() {
  CV_ASSERT(window_, u"no form window", kUnit);
  if (GetCapture() == window_) ::ReleaseCapture();
}

void TWinFormController::Invalidate() {
  CV_ASSERT(window_, u"no form window", kUnit);
  ::InvalidateRect(window_, nullptr, FALSE);
}

void TWinFormController::InvalidateRect(const TRect& rect) {
  CV_ASSERT(window_, u"no form window", kUnit);
  RECT r{rect.Left, rect.Top, rect.Right, rect.Bottom};
  ::InvalidateRect(window_, &r, FALSE);
}

TRect TWinFormController::GetClientRect() {
  CreateWindow();
  RECT r{};
  ::GetClientRect(window_, &r);
  return {r.left, r.top, r.right, r.bottom};
}

TPoint TWinFormController::GetClientOffset() {
  // The result is the frame's extent left of and above the client area: bounds at 100,100 and a
  // client origin of 108,131 give 8,31.
  TPoint origin = ClientToScreen({0, 0});
  return {origin.X - form_->Bounds.Left, origin.Y - form_->Bounds.Top};
}

HWND TWinFormController::GetHandle() {
  CreateWindow();
  return window_;
}

bool TWinFormController::IsForeground() { return window_ && GetForegroundWindow() == window_; }

uint32_t TWinFormController::GetDefaultColor() {
  FormBrush();
  return 0xFF000000u | FormColor();
}

bool TWinFormController::IsKeyDown(int32_t key) { return GetKeyState(key) < 0; }

void TWinFormController::ShowModal(TFormController* owner) {
  // Ends a drag or menu that holds the capture in this thread; otherwise it would keep taking the
  // mouse from the modal form.
  if (HWND capture = GetCapture()) GetWndAPI()->SendMessage(capture, WM_CANCELMODE, 0, 0);
  auto* winOwner = dynamic_cast<TWinFormController*>(owner);
  if (!winOwner) {
    TFormController::ShowModal(owner);
    return;
  }
  // The destructor undoes the modal state even when an exception leaves ShowModal: the owner is
  // enabled again and the earlier modalOwner_ returns, so nested calls unwind in order.
  struct Restore {
    TWinFormController* self;
    TWinFormController* owner;
    TWinFormController* previous;
    ~Restore() {
      if (owner->window_) EnableWindow(owner->window_, TRUE);
      self->modalOwner_ = previous;
    }
  } restore{this, winOwner, std::exchange(modalOwner_, winOwner)};
  // modalOwner_ is already set, so the new window can be owned by the owner's window, which keeps
  // it above that one.
  RecreateWindow();
  EnableWindow(winOwner->GetHandle(), FALSE);
  TFormController::ShowModal(owner);
}

void TWinFormController::ShowInactive(TFormController*) {
  CreateWindow();
  GetWndAPI()->ShowWindow(window_, kShowNormalNoActivate, true);
  if (form_->BorderStyle == kTopmostBorderStyle)
    SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TWinFormController::SetImeInfo(const TImeInfo& info) {
  // Only real differences reach the input method: a repeated report with the same position and
  // font calls nothing. An invalid report resets the position to the hidden one and keeps the
  // font.
  bool newPosition = false, newFont = false;
  if (info.Valid) {
    if (info.Position.X != imePosition_.X || info.Position.Y != imePosition_.Y) {
      imePosition_ = info.Position;
      newPosition = true;
    }
    if (!imeFontSet_ || !SameFontParamsFont(info.Font, imeFont_)) {
      imeFont_ = info.Font;
      imeFontSet_ = true;
      newFont = true;
    }
  } else if (imePosition_.X != kHiddenImePosition || imePosition_.Y != kHiddenImePosition) {
    imePosition_ = {kHiddenImePosition, kHiddenImePosition};
    newPosition = true;
  }
  if (newPosition || newFont) SetImeComposition(newPosition, newFont);
}

void TWinFormController::SetImeComposition(bool newPosition, bool newFont) {
  // Without a window or an input context the values stay in the fields; WM_IME_STARTCOMPOSITION
  // applies both later.
  if (!window_) return;
  HIMC context = ImmGetContext(window_);
  if (!context) return;
  if (newPosition) {
    COMPOSITIONFORM form{};
    form.dwStyle = CFS_POINT;
    form.ptCurrentPos = {imePosition_.X, imePosition_.Y};
    ImmSetCompositionWindow(context, &form);
  }
  if (newFont && imeFontSet_) {
    LOGFONTW font{};
    int32_t dpi = GetScreen()->GetPixelsPerInch().y;
    // Points to pixels: 9 points at 96 dpi give 9 * 96 / 72 = 12. The minus sign asks for
    // character height rather than cell height.
    font.lfHeight = -static_cast<LONG>(std::lround(imeFont_.Size * static_cast<float>(dpi) / kPointsPerInch));
    font.lfWeight = (imeFont_.Style & 1) ? kBoldWeight : kNormalWeight;
    font.lfItalic = (imeFont_.Style & 2) ? 1 : 0;
    font.lfUnderline = (imeFont_.Style & 4) ? 1 : 0;
    font.lfStrikeOut = (imeFont_.Style & 8) ? 1 : 0;
    font.lfCharSet = kDefaultCharset;
    // At most LF_FACESIZE - 1 characters are copied, so the zeroed structure keeps its terminator.
    size_t n = std::min(imeFont_.Name.size(), static_cast<size_t>(LF_FACESIZE - 1));
    for (size_t i = 0; i < n; ++i) font.lfFaceName[i] = imeFont_.Name[i];
    ImmSetCompositionFontW(context, &font);
  }
  ImmReleaseContext(window_, context);
}

bool TWinFormController::SetProgress(int32_t kind, double value) {
  static constexpr TBPFLAG kStates[] = {TBPF_NOPROGRESS, TBPF_NORMAL, TBPF_ERROR, TBPF_PAUSED};
  if (kind < 0 || kind > 3) return false;
  // State and value are kept before the taskbar is looked for, so progress set too early returns
  // false here but is shown once TaskbarButtonCreated runs.
  progressState_ = kStates[kind];
  progressValue_ = static_cast<float>(value);
  if (!taskbar_ || !window_) return false;
  HRESULT result = taskbar_->SetProgressState(window_, progressState_);
  if (progressState_ != TBPF_NOPROGRESS)
    result = taskbar_->SetProgressValue(window_, ProgressUnits(progressValue_), kProgressTotal);
  return SUCCEEDED(result);
}

bool TWinFormController::UpdateLayered(TRefObject* bitmap, uint8_t alpha) {
  CreateWindow();
  return UpdateLayeredWindow(window_, dynamic_cast<TBitmap*>(bitmap), alpha, true);
}

void TWinFormController::TaskbarButtonCreated(HWND window) {
  // The message can come again, as when the taskbar is restarted, so an older interface is
  // released first. The stored progress is then set again, because a new button starts without it.
  if (taskbar_) std::exchange(taskbar_, nullptr)->Release();
  void* object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &object)) ||
      !object)
    return;
  taskbar_ = static_cast<ITaskbarList3*>(object);
  taskbar_->HrInit();
  taskbar_->SetProgressState(window, progressState_);
  if (progressState_ == TBPF_NORMAL || progressState_ == TBPF_ERROR || progressState_ == TBPF_PAUSED)
    taskbar_->SetProgressValue(window, ProgressUnits(progressValue_), kProgressTotal);
}

// ---- the window procedure ---------------------------------------------------

int32_t TWinFormController::HandleMessage(TWndMessage& m) {
  if (!form_) return static_cast<int32_t>(CallDefWindowProc(m.window, m.message, m.wParam, m.lParam));
  if (m.message == FormFreeMessage()) {
    // Frees this controller, its window and the binding that called it:
    // nothing of them is touched on the way back.
    form_->Free();
    return 0;
  }
  // Hooks and PreDefault work on this copy and may change it; the default procedure receives the
  // changed values. The after hooks run even for a handled message, while PostDefault is skipped
  // then.
  THookMessage record{m.message, m.wParam, m.lParam, 0};
  bool handled = false;
  GetHookManager()->CallHooks(this, m.window, record, handled);
  if (!handled) PreDefault(m.window, record, handled);
  if (!handled) {
    record.result = CallDefWindowProc(m.window, record.message, record.wParam, record.lParam);
    PostDefault(m.window, record);
  }
  GetHookManager()->CallAfterHooks(this, m.window, record);
  return static_cast<int32_t>(record.result);
}

void TWinFormController::HandleMouse(TShiftState shift, int32_t x, int32_t y, int32_t button, int32_t action) {
  if (!mouseInput_) return;
  if ((action == ma_Down || action == ma_DoubleClick) && !HasCapture()) SetCapture();
  POINT p{};
  // The position is read anew from the cursor, so a message that waited in the queue reports where
  // the mouse is now. The passed x and y serve only when that fails. A cursor at 500,300 over a
  // client origin of 108,131 gives 392,169.
  if (GetCursorPos(&p)) {
    TPoint origin = ClientToScreen({0, 0});
    x = p.x - origin.X;
    y = p.y - origin.Y;
  }
  form_->DoMouse(shift, x, y, button, action);
  // With two buttons held, releasing one keeps the capture; it goes with the last of left, right
  // and middle.
  if (form_ && action == ma_Up && !(shift & kButtonBits) && HasCapture()) ReleaseCapture();
}

void TWinFormController::PreDefault(HWND window, THookMessage& message, bool& handled) {
  MSG msg{window, message.message, message.wParam, message.lParam, 0, {0, 0}};
  // The translators come first and end the method on a match. Mouse and wheel messages leave
  // handled as it was, so the default procedure still sees them; a key is held back only when
  // altNumpad_ says it was swallowed.
  if (TranslateMouseMessage(msg, TFormMouseHandler::Of<&TWinFormController::HandleMouse>(this))) return;
  if (TranslateWheelMessage(window, msg, TFormWheelHandler::Of<&TCvForm::DoMouseWheel>(form_))) return;
  if (TranslateKeyMessage(msg, TFormKeyHandler::Of<&TCvForm::DoKey>(form_), altNumpad_, true)) {
    handled = altNumpad_.LastSwallowed;
    return;
  }
  // A failed registration gives 0, which is also WM_NULL; the second test keeps that from passing
  // as the taskbar's message.
  if (message.message == TaskbarButtonCreatedMessage() && message.message != 0) {
    TaskbarButtonCreated(window);
    return;
  }
  switch (message.message) {
    case WM_DESTROY: window_ = nullptr; break;
    case WM_ACTIVATE: {
      TFormUpdate u[2] = {Update(fu_Visible), Update(fu_WindowState)};
      u[0].Visible = IsWindowVisible(window) != FALSE;
      u[1].WindowState = WindowStateOf(window);
      ApplyFormUpdates(u, 2);
      break;
    }
    case WM_PAINT:
      if (paintHandler_.Assigned()) {
        paintHandler_(this, window, message, handled);
      } else {
        PAINTSTRUCT paint{};
        // BeginPaint also validates the update region; without it Windows would send WM_PAINT
        // again and again.
        BeginPaint(window, &paint);
        PaintForm({paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right, paint.rcPaint.bottom});
        EndPaint(window, &paint);
        handled = true;
      }
      painted_ = true;
      break;
    case WM_CLOSE:
      handled = true;
      Close();
      break;
    case WM_ERASEBKGND:
      // Until the first paint the class brush may fill the window. Afterwards the message is
      // answered without erasing, which would flicker under the form's own painting.
      if (painted_) {
        message.result = 1;
        handled = true;
      }
      break;
    case WM_SETCURSOR:
      if ((message.lParam & 0xFFFF) == HTCLIENT) {
        SetCursorKind(form_->CursorKind);
        message.result = 1;
        handled = true;
      }
      break;
    case WM_MOUSEACTIVATE:
      if (form_->ShownInactive) {
        message.result = MA_NOACTIVATE;
        handled = true;
      }
      break;
    case WM_WINDOWPOSCHANGED: {
      RECT r = GetWndAPI()->GetWindowBounds(window);
      TFormUpdate u[4] = {Update(fu_Move), Update(fu_Resize), Update(fu_StayOnTop), Update(fu_WindowState)};
      u[0].X = r.left;
      u[0].Y = r.top;
      u[1].Width = r.right - r.left;
      u[1].Height = r.bottom - r.top;
      u[2].StayOnTop = (GetWndAPI()->GetWindowLongPtr(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
      u[3].WindowState = WindowStateOf(window);
      ApplyFormUpdates(u, 4);
      break;
    }
    case WM_STYLECHANGING:
      // A style change from elsewhere keeps its bits except the owned ones, which are taken from
      // the form's fields again. Inside ApplyStyles the filter stands aside.
      if (!(styleUpdate_ & kUpdatingStyles)) {
        auto* change = reinterpret_cast<STYLESTRUCT*>(message.lParam);
        DWORD style, exStyle;
        FormWindowStyles(form_->BorderStyle, form_->BorderIcons, form_->WindowState, form_->Visible,
                         form_->StayOnTop, style, exStyle);
        if (static_cast<int>(message.wParam) == GWL_STYLE)
          change->styleNew = (change->styleNew & ~kOwnedStyle) | (style & kOwnedStyle);
        else if (static_cast<int>(message.wParam) == GWL_EXSTYLE)
          change->styleNew = (change->styleNew & ~kOwnedExStyle) | (exStyle & kOwnedExStyle);
      }
      break;
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
    case WM_NCXBUTTONDOWN: FormChanged(fu_NonClientDown); break;
    case WM_IME_STARTCOMPOSITION: SetImeComposition(true, true); break;
    case WM_SYSCOMMAND:
      if ((message.wParam & kSysCommandMask) == kScSize && form_->BorderStyle == kNoSizingBorderStyle) {
        message.result = 0;
        handled = true;
      }
      break;
    case WM_MENUCHAR:
      message.result = kMenuCharClose;
      handled = true;
      break;
    case WM_SIZING: {
      auto* r = reinterpret_cast<RECT*>(message.lParam);
      TRect rect{r->left, r->top, r->right, r->bottom};
      // The form may change the rectangle while the user drags; writing it back makes the system
      // use it.
      form_->DoAdjustBounds(rect);
      *r = RECT{rect.Left, rect.Top, rect.Right, rect.Bottom};
      break;
    }
    case WM_CAPTURECHANGED: FormChanged(fu_CaptureChanged); break;
    default: break;
  }
}

void TWinFormController::PostDefault(HWND window, THookMessage& message) {
  if (!form_) return;
  switch (message.message) {
    case WM_ACTIVATE: {
      TFormUpdate u = Update((message.wParam & 0xFFFF) == WA_INACTIVE ? fu_Deactivated : fu_Activated);
      ApplyFormUpdates(&u, 1);
      break;
    }
    case WM_SETTEXT: {
      TFormUpdate u = Update(fu_Caption);
      u.Caption = GetWndAPI()->GetWindowText(window);
      ApplyFormUpdates(&u, 1);
      break;
    }
    case WM_SHOWWINDOW: {
      TFormUpdate u = Update(fu_Visible);
      u.Visible = message.wParam != 0;
      ApplyFormUpdates(&u, 1);
      break;
    }
    case WM_CANCELMODE: {
      TFormUpdate u = Update(GetActiveWindow() == window ? fu_Activated : fu_Deactivated);
      ApplyFormUpdates(&u, 1);
      break;
    }
    case WM_NCHITTEST:
      // Hit codes 10 to 17 name the sizing borders and corners. Turned into client hits, they show
      // no sizing arrows and start no sizing, although the style has a sizing frame.
      if (form_->BorderStyle == kNoSizingBorderStyle && message.result >= kHitSizingFirst &&
          message.result <= kHitSizingLast)
        message.result = HTCLIENT;
      break;
    case WM_NCPAINT:
    // The default procedure has just drawn the frame, so the line has to be drawn over it again.
    case WM_NCACTIVATE: PaintTopLine(window); break;
    default: break;
  }
}

void TWinFormController::PaintTopLine(HWND window) {
  RECT bounds{};
  GetWindowRect(window, &bounds);
  POINT origin{0, 0};
  ::ClientToScreen(window, &origin);
  // The row just above the client area, in window coordinates: window top 100 and client origin
  // 131 give 30. A window with no frame above its client area gives -1, and nothing is drawn.
  int32_t y = origin.y - bounds.top - 1;
  if (y < 0) return;
  COLORREF color;
  uint32_t rgb = form_->Color & 0xFFFFFFu;
  if (darkTitleBar_)
    color = kDarkLine;
  else if (Red(rgb) < kDarkLineLimit && Green(rgb) < kDarkLineLimit && Blue(rgb) < kDarkLineLimit)
    color = RGB(0, 0, 0);
  else
    color = ToColorRef(rgb);
  HDC dc = GetWindowDC(window);
  if (!dc) return;
  HBRUSH brush = CreateSolidBrush(color);
  RECT line{0, y, bounds.right - bounds.left, y + 1};
  FillRect(dc, &line, brush);
  DeleteObject(brush);
  ReleaseDC(window, dc);
}

}  // namespace cv
