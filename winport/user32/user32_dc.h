// The window system's device contexts. The screen's DC (GetDC of no
// window) answers for the display's colour depth, refresh rate and
// resolution, measures text and serves as the model of compatible DCs and
// bitmaps. A window's DC draws into the pixel buffer of its top-level
// window, in client coordinates, clipped to what of the client area its
// ancestors leave visible. Each GetDC gives a DC of its own, so threads
// that select fonts into theirs do not meet.
#pragma once

#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_windows.h"

// NULL for the screen. A window DC of a hidden window draws nothing.
HDC GetDC(HWND hwnd);
// The same as GetDC: windows have no frame here.
HDC GetWindowDC(HWND hwnd);
// 1 when hdc came from GetDC or GetWindowDC, which is then gone, and what
// was drawn into a window DC goes to the screen; 0 otherwise.
int ReleaseDC(HWND hwnd, HDC hdc);
