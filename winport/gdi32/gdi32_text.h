// Drawing text with the font of a device context: the text and background
// colours, the background mode, and ExtTextOutW into the bitmap of a memory
// DC. Declared with the Windows names, constants and results.
#pragma once

#include "winport/gdi32/gdi32_fonts.h"

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

// Each answers the previous value: CLR_INVALID, or 0 for the mode, when the
// DC is not one.
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);

// Draws with the DC's font and text colour, the cell's top-left corner at
// (x, y). ETO_OPAQUE fills the rectangle with the background colour,
// ETO_CLIPPED keeps the drawing inside it; in the OPAQUE background mode
// the text cell is filled too. Glyphs are antialiased and blended with the
// text colour over the pixels they cover. dx, when given, holds the advance
// of each character. Drawing onto the screen's DC draws nothing.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx);
