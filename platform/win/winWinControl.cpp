/*
 * Makes a child window for a control object and routes the window's messages to it. CreateHandle
 * registers the class with SharedControlProc, which on the first message ties the new window to
 * the object held in creating and hooks it, so that HandleMessage takes over. From there WndProc
 * keeps track of the font and passes the rest to the class's former procedure. The link ends with
 * WM_NCDESTROY.
 */
#include "platform/win/winWinControl.h"

#include "core/cxExceptions.h"
#include "winport/gdi32/gdi32_fonts.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"winWinControl";
// The show kinds of the window API: hide and show.
constexpr int32_t kShowKindHide = 0;
constexpr int32_t kShowKindShow = 4;

// The control being made, between CreateWindowEx and its first message.
TWinControl* creating = nullptr;

}  // namespace

LRESULT SharedControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The variable creating is shared by all controls and has no lock, so windows may be made on the
  // main thread only.
  CV_ASSERT(GetCurrentThreadId() == GetMainThreadId(), u"Not the main thread", kUnit);
  TWinControl* control = creating;
  if (!control) return 0;
  // The handle is stored here already, because messages arrive before CreateWindowEx has returned
  // it.
  control->handle_ = window;
  control->previous_ = HookWindow(window, TWndHookMethod::Of<&TWinControl::HandleMessage>(control));
  creating = nullptr;
  TWndMessage first{window, message, wParam, lParam};
  return control->HandleMessage(first);
}

TWinControl::TWinControl(HWND parent) : parent_(parent) {}

// The class name must be set before CreateHandle uses it, and the handle must exist before
// SetParentWindow passes on the parent's font.
void TWinControl::AfterConstruction() {
  TRefObject::AfterConstruction();
  className_ = ClassName();
  CreateHandle(parent_);
  SetParentWindow(parent_);
}

// Resets everything but the window class and its name to the defaults, so earlier changes to the
// other fields are lost.
void TWinControl::CreateParams(TCreateParams& params) {
  WNDCLASSW windowClass = params.windowClass;
  std::u16string className = params.className;
  params = TCreateParams{};
  params.windowClass = windowClass;
  params.className = className;
  params.style = WS_CHILD;
}

void TWinControl::CreateHandle(HWND parent) {
  TCreateParams params{};
  params.className = className_;
  FillWindowClass(params.windowClass);
  // The procedure must be saved before SharedControlProc takes its place in the class; WndProc
  // sends unhandled messages to it.
  defaultProc_ = params.windowClass.lpfnWndProc;
  WNDCLASSW existing{};
  HINSTANCE instance = GetModuleHandleW(nullptr);
  bool registered = GetClassInfoW(instance, className_.c_str(), &existing) != FALSE;
  // A class already registered with SharedControlProc is reused; one of the same name with another
  // procedure is replaced.
  if (!registered || existing.lpfnWndProc != &SharedControlProc) {
    if (registered) GetWndAPI()->UnregisterClass(className_, instance);
    WNDCLASSW windowClass = params.windowClass;
    windowClass.hInstance = instance;
    windowClass.lpfnWndProc = &SharedControlProc;
    windowClass.lpszClassName = className_.c_str();
    GetWndAPI()->RegisterClass(windowClass);
  }
  CreateParams(params);
  TWndCreateParams create{className_,   params.caption, params.style, params.exStyle, params.x,
                          params.y,     params.width,   params.height, parent,        instance};
  creating = this;
  HWND window = GetWndAPI()->CreateWindowEx(create, params.param);
  // Cleared here too, since a creation that fails before its first message would leave a stale
  // pointer for the next window.
  creating = nullptr;
  if (!window) RaiseLastSystemError();
  handle_ = window;
}

void TWinControl::SetParentWindow(HWND parent) {
  SetParent(handle_, parent);
  LRESULT font = parent ? GetWndAPI()->SendMessage(parent, WM_GETFONT, 0, 0) : 0;
  GetWndAPI()->SendMessage(handle_, WM_SETFONT, static_cast<WPARAM>(font), 0);
}

void TWinControl::SetBounds(const RECT& rect) {
  SetWindowPos(handle_, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER);
}

// This is the restored position, even while the window is minimised or maximised.
RECT TWinControl::GetBoundsRect() {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  GetWindowPlacement(handle_, &placement);
  return placement.rcNormalPosition;
}

void TWinControl::SetText(const std::u16string& text) { GetWndAPI()->SetWindowText(handle_, text); }

void TWinControl::SetVisible(bool visible) { GetWndAPI()->ShowWindow(handle_, visible ? kShowKindShow : kShowKindHide, true); }

void TWinControl::WndProc(TWinMessage& message) {
  // The font is remembered and the message still goes on to the former procedure, which may need
  // it for drawing.
  if (message.message == WM_SETFONT) font_ = reinterpret_cast<HFONT>(message.wParam);
  if (message.message == WM_GETFONT && font_) {
    message.result = reinterpret_cast<LRESULT>(font_);
    return;
  }
  message.result =
      GetWndAPI()->CallWindowProc(defaultProc_, message.window, message.message, message.wParam, message.lParam);
}

int32_t TWinControl::HandleMessage(TWndMessage& message) {
  TWinMessage record{message.window, message.message, message.wParam, message.lParam, 0};
  WndProc(record);
  // WM_NCDESTROY is the last message a window gets. WndProc sees it first, then the hook goes and
  // the handle is cleared, so Dispose does not destroy the window again.
  if (message.message == WM_NCDESTROY) {
    if (previous_) UnhookWindow(message.window, std::exchange(previous_, nullptr));
    handle_ = nullptr;
  }
  return static_cast<int32_t>(record.result);
}

void TWinControl::Dispose() {
  // DestroyWindow sends its messages back into HandleMessage before it returns, so this must come
  // while the object is still whole.
  if (handle_) GetWndAPI()->DestroyWindow(handle_);
  TRefObject::Dispose();
}

}  // namespace cv
