// Showing, minimizing, placing and stacking windows of the in-process
// window model: the show state, the restored rectangle, SetWindowPos with
// its messages, z-order, parents, hit testing of points and conversions
// between screen and client coordinates. Windows have no frame here: the
// window rectangle is the client area.
#pragma once

#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

// Show commands beside the ones of wintypes.h.
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

struct WINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};

// Nonzero when the window was visible before.
BOOL ShowWindow(HWND window, int command);
BOOL IsIconic(HWND window);
// A minimized window lies at (-32000, -32000) as on Windows; otherwise the
// restored rectangle, in screen coordinates.
BOOL GetWindowRect(HWND window, LPRECT rect);
// length must be sizeof(WINDOWPLACEMENT), else ERROR_INVALID_PARAMETER.
BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
// Sets the restored rectangle and the minimized or maximized state; the
// visibility stays as it is, so a hidden window can be placed unseen.
BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);
BOOL ScreenToClient(HWND window, LPPOINT point);

// SetWindowPos flags.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;
constexpr UINT SWP_NOSENDCHANGING = 0x0400;

inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));

// What WM_WINDOWPOSCHANGING (which may change it) and WM_WINDOWPOSCHANGED carry.
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};

// The wParam of WM_SIZE.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// Sends WM_WINDOWPOSCHANGING (whose record the procedure may change), moves,
// sizes, shows or hides and restacks the window, then sends
// WM_WINDOWPOSCHANGED, whose default sends WM_MOVE and WM_SIZE. A resized
// or newly shown window is invalidated whole; showing activates it unless
// SWP_NOACTIVATE. x, y are relative to the parent's client area for a child.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// (0, 0, width, height).
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL ClientToScreen(HWND window, LPPOINT point);
// Points from the client coordinates of from (the screen for nil) to
// those of to (the screen for nil); answers the offset's x in the low
// word and y in the high word, 0 on failure.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
// Visible when the window and all its ancestors have WS_VISIBLE.
BOOL IsWindowVisible(HWND window);
// The deepest visible, enabled or disabled, window under a screen point,
// topmost first; nil over no window. Message-only windows are never found.
HWND WindowFromPoint(POINT point);
// Makes window a child of parent (nil: top-level), keeping its position
// relative to the new parent's client area; answers the old parent.
HWND SetParent(HWND window, HWND parent);
// The parent of a child, the owner of a top-level window.
HWND GetParent(HWND window);
constexpr UINT GA_PARENT = 1;
constexpr UINT GA_ROOT = 2;
constexpr UINT GA_ROOTOWNER = 3;
HWND GetAncestor(HWND window, UINT flags);
BOOL IsChild(HWND parent, HWND window);
