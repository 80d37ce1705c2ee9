// Display monitors: their rectangles, work areas and the primary flag, and
// the monitor of a point, rectangle or window. With video they are SDL's
// displays; without it, the monitor model (one 1920 x 1080 monitor at
// 60 Hz and 96 dpi unless a test sets others). The Direct3D adapter reads
// its display facts from the same monitors (CurrentMonitors).
#pragma once

#include <vector>

#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

using HMONITOR = struct HMONITOR__*;

constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;
constexpr DWORD MONITOR_DEFAULTTONULL = 0x00000000;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 0x00000001;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 0x00000002;
constexpr int CCHDEVICENAME = 32;

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
struct MONITORINFOEXA {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
  char szDevice[CCHDEVICENAME];
};
static_assert(sizeof(MONITORINFO) == 40);
static_assert(sizeof(MONITORINFOEXA) == 72);

using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);

// Calls back once per monitor that meets clip (nil: all) with the monitor's
// rectangle clipped by it; a callback answering FALSE stops it. hdc must be
// nil. FALSE when the callback stopped it.
BOOL EnumDisplayMonitors(HDC hdc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data);
// cbSize 40 (MONITORINFO) or 72 (MONITORINFOEXA, with the device name
// "\\.\DISPLAY<n>"); other sizes and unknown monitors fail.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
// The monitor of the largest overlap, the first of equal ones.
HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags);
HMONITOR MonitorFromWindow(HWND window, DWORD flags);

namespace winport {

// The monitor model, and what the other platform libraries read of the
// monitors: not Windows calls.
struct MonitorModel {
  RECT bounds;
  RECT work;
  int refreshHz;
  int bitsPerPixel;
  int dpiX;
  int dpiY;
};
// The monitors without video, the first one primary; an empty list puts
// back the default (one 1920 x 1080 monitor at 60 Hz, 24 bits, 96 dpi).
void SetMonitorModel(const std::vector<MonitorModel>& monitors);
// The monitors now: SDL's displays with video, else the model.
std::vector<MonitorModel> CurrentMonitors();

}  // namespace winport
