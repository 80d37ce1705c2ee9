// The one replaceable gateway to the window manager: class registration,
// window creation, the message calls, window text and long values go through
// the global window API, which a test may replace. Also window subclassing
// through handler methods (HookWindow, UnhookWindow).
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "core/cvMethod.h"
#include "winport/user32/user32_dialogs.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_placement.h"

namespace cv {

struct TWndCreateParams {
  std::u16string className;
  std::u16string windowName;
  DWORD style;
  DWORD exStyle;
  int32_t x, y, width, height;
  HWND parent;
  HINSTANCE instance;
};

// The show kinds, by index: hide, maximize, minimize, restore, show, show
// default, show maximized, show minimized, show minimized without
// activation, show without activation, show normal without activation,
// show normal.
constexpr int32_t kShowKindCount = 12;

class TWndAPI : public TRefObject {
 public:
  virtual WCHAR* AllocWideBuffer(size_t count);
  virtual void FreeBuffer(WCHAR* buffer);
  // nil for an empty text; otherwise a null-terminated copy.
  virtual WCHAR* StringToWideBuffer(const std::u16string& text);
  // A negative length reads up to the terminating null.
  virtual std::u16string WideBufferToString(const WCHAR* buffer, int32_t length);
  virtual ATOM RegisterClass(const WNDCLASSW& windowClass);
  virtual bool UnregisterClass(const std::u16string& className, HINSTANCE instance);
  // Passes no menu and the executable's module instance.
  virtual HWND CreateWindowEx(const TWndCreateParams& params, void* param);
  virtual bool DestroyWindow(HWND window);
  // The kind is the low byte. Not immediate: only the placement's show
  // state changes, so a hidden window gets its restored state unseen.
  virtual bool ShowWindow(HWND window, int32_t kind, bool immediate);
  virtual LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // False only for WM_QUIT; the error result counts as true.
  virtual bool GetMessage(MSG& msg, HWND window, UINT first, UINT last);
  virtual bool PeekMessage(MSG& msg, HWND window, UINT first, UINT last, UINT removeFlags);
  virtual bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual bool SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual void TranslateMessage(const MSG& msg);
  virtual LRESULT DispatchMessage(const MSG& msg);
  virtual std::u16string GetWindowText(HWND window);
  virtual bool SetWindowText(HWND window, const std::u16string& text);
  virtual LONG_PTR GetWindowLongPtr(HWND window, int index);
  // Returns the previous value.
  virtual LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);
  // A minimized window gives its restored rectangle; a child window's is
  // relative to its parent.
  virtual RECT GetWindowBounds(HWND window);
  // MessageBoxW; the button pressed.
  virtual int32_t MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT flags);
  virtual UINT RegisterWindowMessage(const std::u16string& name);
};

// The window API in use; a test installs its own (nil restores the default).
TWndAPI* GetWndAPI();
void SetWndAPI(TWndAPI* api);
// The thread that started the platform units: the user-interface thread.
DWORD GetMainThreadId();

// What a subclass handler receives; its result becomes the window
// procedure's result.
struct TWndMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
using TWndHookMethod = TMethod<int32_t(TWndMessage& message)>;

// One subclassed window, newest first in the unit's list.
class TWndHook : public TRefObject {
 public:
  TWndHook* next;
  HWND window;
  TWndHookMethod handler;
  WNDPROC previous;
};

// Puts the handler in front of the window's procedure and returns the
// previous procedure. Main thread only.
WNDPROC HookWindow(HWND window, const TWndHookMethod& handler);
// Takes the handler out again; the record stays, passing messages on, while
// another subclass sits on top. Main thread only.
void UnhookWindow(HWND window, WNDPROC previous);
LRESULT CallDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace cv
