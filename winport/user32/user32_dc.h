// The window system's device contexts. Only the screen's is served: there
// is no screen to paint on here, so it answers for its colour depth and
// resolution, measures text with the fonts selected into it, and serves as
// the model of compatible DCs and bitmaps. Each GetDC gives a DC of its
// own, so threads that select fonts into theirs do not meet.
#pragma once

#include "winport/gdi32/gdi32_bitmaps.h"

// hwnd must be NULL (the screen).
HDC GetDC(HWND hwnd);
// 1 when hdc was a screen DC from GetDC, which is then gone; 0 otherwise.
int ReleaseDC(HWND hwnd, HDC hdc);
