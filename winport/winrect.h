// The rectangle record of the window system and GDI, shared by every platform
// library that passes rectangles (windows, device contexts, Direct3D).
#pragma once

#include "winport/wintypes.h"

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
