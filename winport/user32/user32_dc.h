// The window system's device contexts. Only the screen's is served: there
// is no screen to paint on here, so it answers for its colour depth and
// serves as the model of compatible DCs and bitmaps.
#pragma once

#include "winport/gdi32/gdi32_bitmaps.h"

// hwnd must be NULL (the screen).
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
