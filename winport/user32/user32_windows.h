// Windows of the in-process window model: classes, creation and destruction,
// window procedures and subclassing, window long values and window text.
// Windows are headless here; each belongs to the thread that created it.
#pragma once

#include "winport/wintypes.h"

using LRESULT = LONG_PTR;
using ATOM = WORD;
using HICON = struct HICON__*;
using HCURSOR = HICON;
using HBRUSH = struct HBRUSH__*;
using HMENU = struct HMENU__*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;

// Window styles.
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_MINIMIZE = 0x20000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
constexpr DWORD WS_MAXIMIZE = 0x01000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_THICKFRAME = 0x00040000u;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;

// Extended window styles.
constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020u;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100u;
constexpr DWORD WS_EX_CONTEXTHELP = 0x00000400u;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000u;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;
constexpr DWORD WS_EX_LAYERED = 0x00080000u;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000u;

// The parent of a message-only window: it receives posted and sent messages
// and is never shown.
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));

// Indexes of the window long values; indexes from 0 up address the extra
// bytes the window class asked for.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

// What WM_STYLECHANGING (which may change styleNew) and WM_STYLECHANGED
// carry; wParam is GWL_STYLE or GWL_EXSTYLE.
struct STYLESTRUCT {
  DWORD styleOld;
  DWORD styleNew;
};

// A class name may also be given as its atom in the low word of the pointer.
inline LPCWSTR MAKEINTATOM(ATOM atom) { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(atom)); }

// Class names are compared without regard to ASCII case. A class cannot be
// registered twice, nor unregistered while windows of it exist.
ATOM RegisterClassW(const WNDCLASSW* windowClass);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
// FALSE with ERROR_CLASS_DOES_NOT_EXIST for a class not registered.
BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, WNDCLASSW* windowClass);
// The background brush of a window's class; the previous value is returned
// (0 with ERROR_INVALID_WINDOW_HANDLE or ERROR_INVALID_INDEX on failure).
constexpr int GCLP_HBRBACKGROUND = -10;
ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value);

// Sends WM_NCCREATE and WM_CREATE to the new window before it returns; a
// window procedure that refuses either makes the call fail with NULL.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the thread that created a window may destroy it. Owned windows go
// first, then WM_DESTROY runs from the window down to its children and
// WM_NCDESTROY from the children up; messages still queued for the windows
// are dropped and their senders released.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// The first child of the dialog whose control id is id; nil with
// ERROR_CONTROL_ID_NOT_FOUND when none.
HWND GetDlgItem(HWND dialog, int id);
// The creating thread's id, and the process id through processId when set.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);

// The default answers: window text (WM_NCCREATE, WM_SETTEXT, WM_GETTEXT,
// WM_GETTEXTLENGTH); WM_CLOSE destroys the window; WM_NCHITTEST gives
// HTCLIENT inside the window and HTNOWHERE outside; WM_SETCURSOR asks the
// parent first, then sets the class cursor over the client area (TRUE);
// WM_MOUSEACTIVATE asks the parent, else MA_ACTIVATE; WM_ERASEBKGND fills
// the update rectangle with the class brush (TRUE when there is one);
// WM_PAINT validates; WM_ACTIVATE gives an activated window the focus;
// WM_WINDOWPOSCHANGED sends WM_MOVE and WM_SIZE; WM_NCACTIVATE gives TRUE;
// everything else gives 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls a previous window procedure of a subclassed window; 0 for none.
LRESULT CallWindowProcW(WNDPROC previous, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Failures return 0 and set the last error (ERROR_INVALID_WINDOW_HANDLE,
// ERROR_INVALID_INDEX). Setting GWLP_WNDPROC subclasses the window; setting
// GWL_STYLE or GWL_EXSTYLE sends WM_STYLECHANGING, whose procedure may
// change the new style, and WM_STYLECHANGED.
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
// The same for 32-bit values.
LONG GetWindowLongA(HWND window, int index);
LONG SetWindowLongA(HWND window, int index, LONG value);

// The text calls send WM_GETTEXTLENGTH, WM_GETTEXT and WM_SETTEXT, so a
// window procedure may answer them itself.
int GetWindowTextLengthW(HWND window);
int GetWindowTextW(HWND window, LPWSTR buffer, int maxCount);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
