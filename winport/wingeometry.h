// Points and rectangles as the window system, GDI and Direct3D records carry
// them. Shared by every platform library that needs them.
#pragma once

#include "winport/wintypes.h"

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct SIZE {
  LONG cx;
  LONG cy;
};
using LPSIZE = SIZE*;
