/*
 * Makes and owns a hidden tool window whose messages arrive at a virtual WndProc. CreateHandle
 * leaves the object in a file-level pointer, and the creation procedure picks it up on the
 * window's first message, stores the handle and hooks the window to the object. Later messages go
 * through HandleMessage, which wraps them for WndProc and hands back its result. The single
 * pointer means that only one window can be in creation at a time.
 */
#include "platform/win/winDumbWindow.h"

#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"winDumbWindow";
constexpr const char16_t* kClassName = u"TDumbWindow";

// The window being made, between CreateWindowEx and its first message.
TDumbWindow* creating = nullptr;
bool classRegistered = false;

}  // namespace

LRESULT DumbCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TDumbWindow* owner = creating;
  if (!owner) return 0;
  // The handle is stored before the first message is passed on, so a WndProc override can already
  // use Handle().
  owner->handle_ = window;
  owner->handleCopy_ = window;
  owner->previous_ = HookWindow(window, TWndHookMethod::Of<&TDumbWindow::HandleMessage>(owner));
  creating = nullptr;
  TWndMessage first{window, message, wParam, lParam};
  return owner->HandleMessage(first);
}

void TDumbWindow::CreateHandle() {
  if (handle_) return;
  if (!classRegistered) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &DumbCreationProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    CV_ASSERT(GetWndAPI()->RegisterClass(windowClass) != 0, u"TDumbWindow class not registered", kUnit);
    classRegistered = true;
  }
  TWndCreateParams params{kClassName, u"", WS_POPUP, WS_EX_TOOLWINDOW, 0, 0, 0, 0, nullptr, nullptr};
  creating = this;
  GetWndAPI()->CreateWindowEx(params, nullptr);
  creating = nullptr;
  // The handle comes from DumbCreationProc and not from the call's return value, so this also
  // checks that the first message arrived.
  CV_ASSERT(handle_ != nullptr, u"TDumbWindow not created", kUnit);
}

void TDumbWindow::SetBoundsHidden(const RECT& rect) {
  CreateHandle();
  SetWindowPos(handle_, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOZORDER);
}

void TDumbWindow::WndProc(TWinMessage& message) {
  message.result = CallDefWindowProc(message.window, message.message, message.wParam, message.lParam);
}

int32_t TDumbWindow::HandleMessage(TWndMessage& message) {
  TWinMessage record{message.window, message.message, message.wParam, message.lParam, 0};
  WndProc(record);
  // Cleared only after WndProc has seen the message; CreateHandle can then make a new window.
  // handleCopy_ keeps the old value for Dispose.
  if (message.message == WM_DESTROY) handle_ = nullptr;
  return static_cast<int32_t>(record.result);
}

void TDumbWindow::Dispose() {
  if (handle_) GetWndAPI()->DestroyWindow(handle_);
  // Destroying the window has cleared handle_ through WM_DESTROY, so unhooking needs the copy.
  if (previous_) UnhookWindow(handleCopy_, previous_);
  handle_ = handleCopy_ = nullptr;
  previous_ = nullptr;
  TRefObject::Dispose();
}

}  // namespace cv
