// Showing, minimizing and placing windows of the in-process window model:
// the show state, the restored rectangle and conversions between screen and
// client coordinates. Nothing is drawn; the state is what the calls report.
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
