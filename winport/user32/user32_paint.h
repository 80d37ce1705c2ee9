// Painting windows: update regions, WM_PAINT, BeginPaint and EndPaint, and
// filling rectangles with brushes. An update region is kept as its bounding
// rectangle; WM_PAINT comes when the thread's queue holds nothing else.
#pragma once

#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

using HRGN = struct HRGN__*;

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// Adds rect (client coordinates, nil for the whole client area) to the
// update region; erase asks BeginPaint to send WM_ERASEBKGND.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
// The bounding rectangle of the update region; FALSE when it is empty.
BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
// Sends WM_PAINT at once when the update region is not empty.
BOOL UpdateWindow(HWND window);

constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_INTERNALPAINT = 0x0002;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_VALIDATE = 0x0008;
constexpr UINT RDW_NOINTERNALPAINT = 0x0010;
constexpr UINT RDW_NOERASE = 0x0020;
constexpr UINT RDW_NOCHILDREN = 0x0040;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_ERASENOW = 0x0200;
constexpr UINT RDW_FRAME = 0x0400;
constexpr UINT RDW_NOFRAME = 0x0800;
// Invalidates or validates rect (nil: all), for the children too with
// RDW_ALLCHILDREN, and paints at once with RDW_UPDATENOW.
BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);

// Validates the update region and answers a DC of the client area clipped
// to it; sends WM_ERASEBKGND first when an erase is pending.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// Fills with a brush made by CreateSolidBrush, or a system colour index + 1.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
