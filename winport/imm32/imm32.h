// The input-method calls a form makes to place the composition window: an
// input context per window, its composition point and font. The point is
// handed to the video back end as the text-input rectangle, where a
// desktop's input method shows its candidates.
#pragma once

#include "winport/gdi32/gdi32_fonts.h"
#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

using HIMC = struct HIMC__*;

constexpr DWORD CFS_DEFAULT = 0x0000;
constexpr DWORD CFS_POINT = 0x0002;

struct COMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
};

// nil for a window that does not exist.
HIMC ImmGetContext(HWND window);
BOOL ImmReleaseContext(HWND window, HIMC context);
BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);
BOOL ImmGetCompositionWindow(HIMC context, COMPOSITIONFORM* form);
BOOL ImmSetCompositionFontW(HIMC context, const LOGFONTW* font);
BOOL ImmGetCompositionFontW(HIMC context, LOGFONTW* font);
