// The program's view of the desktop: the display monitors with their
// rectangles, work areas and primary flag, the union of all monitors, the
// primary screen size, the work area, the refresh rate, the pointer, the
// screen's pixels per inch (by which drawn sizes scale, divided by 96) and
// the display's colour depth. Installs the vertical pixels per inch as the
// platform's source (GetScreenPixelsPerInch).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "winport/user32/user32_monitors.h"
#include "winport/wingeometry.h"

namespace cv {

namespace cxScreen {

// One display monitor of the screen's list.
class TMonitor : public TRefObject {
 public:
  TMonitor(HMONITOR handle, int32_t index) : handle(handle), index(index) {}
  // rcMonitor; the zero rectangle when the query fails.
  RECT GetMonitorRect();
  RECT GetWorkAreaRect();
  bool IsPrimaryMonitor();

  HMONITOR handle;
  int32_t index;
};

}  // namespace cxScreen

// For a nil monitor: the inverted empty rectangle.
RECT GetMonitorRect(cxScreen::TMonitor* monitor);

// The monitor entry points, which start as stubs that look the system's up
// in "USER32.DLL" on first use and otherwise emulate one monitor.
using TEnumDisplayMonitorsCall = BOOL (*)(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data);
using TGetMonitorInfoCall = BOOL (*)(HMONITOR monitor, MONITORINFO* info);
extern TEnumDisplayMonitorsCall EnumDisplayMonitorsSlot;
extern TGetMonitorInfoCall GetMonitorInfoSlot;

class TScreen : public TRefObject {
 public:
  TScreen();

  // Empties the list and enumerates the monitors again.
  void EnumMonitors();
  int32_t GetMonitorCount();
  cxScreen::TMonitor* GetMonitor(int32_t index);
  POINT GetCursorPos();
  // The primary monitor's size.
  POINT GetScreenSize();
  int32_t GetRefreshRate();
  bool GetWorkArea(RECT& rect);
  // Unions every monitor's rectangle into rect, which the caller starts.
  void GetDesktopRect(RECT& rect);
  // -1 for an empty rectangle or one that meets no monitor; the largest
  // overlap wins, the earlier monitor of equal ones.
  int32_t MonitorIndexFromRect(const RECT& rect);
  cxScreen::TMonitor* MonitorFromRect(const RECT& rect);
  // Horizontal in x, vertical in y; asked from the system once, then kept.
  POINT GetPixelsPerInch();
  RECT GetMonitorBounds(HMONITOR monitor);
  int32_t GetDisplayBitsPerPixel();

 protected:
  void Dispose() override;

 private:
  void ClearMonitors();
  static BOOL AddMonitor(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);

  TList* monitors_;
  // 0 until first asked.
  std::atomic<int32_t> pixelsPerInchX_;
  std::atomic<int32_t> pixelsPerInchY_;
};

// The global screen, made on first use and freed when the unit finalises.
TScreen* GetScreen();

}  // namespace cv
