/*
 * Answers which monitor a point, rectangle or window falls on, and what bounds and work area a
 * monitor has. Queries take a copy of the list from CurrentMonitors and then work without the
 * lock. Handles are positions in that list, so a handle is read against whichever list is current
 * when it is used. Lookups try for a real hit first and leave a miss to Fallback, which applies
 * the caller's flag.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "winport/internal/gdi_objects.h"
#include "winport/internal/video.h"
#include "winport/internal/window_model.h"
#include "winport/internal/window_ops.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_monitors.h"

namespace {

constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
constexpr int kDefaultRefreshHz = 60;
constexpr int kDefaultBitsPerPixel = winport::gdi::kScreenBitsPerPixel;
constexpr int kDefaultDpi = winport::gdi::kScreenPixelsPerInch;

struct Monitors {
  std::mutex lock;
  std::vector<winport::MonitorModel> model;
  std::vector<winport::MonitorModel> displays;
};

// The object is never deleted, so a call made while statics are destroyed at exit still finds a
// usable lock.
Monitors& State() {
  static auto* state = new Monitors;
  return *state;
}

std::vector<winport::MonitorModel> DefaultModel() {
  RECT all{0, 0, kDefaultWidth, kDefaultHeight};
  return {{all, all, kDefaultRefreshHz, kDefaultBitsPerPixel, kDefaultDpi, kDefaultDpi}};
}

// Monitor handles are the index + 1, so the primary monitor is 1.
HMONITOR HandleOf(size_t index) { return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(index + 1)); }

// With two monitors, handles 1 and 2 pass; null and 3 fail and leave index unset.
bool IndexOf(HMONITOR monitor, const std::vector<winport::MonitorModel>& list, size_t* index) {
  auto value = reinterpret_cast<uintptr_t>(monitor);
  if (value == 0 || value > list.size()) return false;
  *index = value - 1;
  return true;
}

// Rectangles that do not meet give inverted edges, not zeros, so callers test the result with
// IsEmpty before using it.
RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Right and bottom edges are exclusive: for a monitor spanning 0 to 1920, x = 1919 gives dx 0 and
// x = 1920 gives 1. Zero therefore means the point is inside, which MonitorFromPoint relies on.
int64_t DistanceSquared(const RECT& r, POINT p) {
  int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

// The monitor of the largest overlap with rect, the first of equal ones;
// -1 when none overlaps.
int LargestOverlap(const std::vector<winport::MonitorModel>& list, const RECT& rect) {
  int best = -1;
  int64_t bestArea = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    RECT r = Intersect(list[i].bounds, rect);
    // Without this skip, a rectangle apart on both axes would have two negative sides, whose
    // product is a positive area.
    if (IsEmpty(r)) continue;
    int64_t area = int64_t(r.right - r.left) * (r.bottom - r.top);
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<int>(i);
    }
  }
  return best;
}

HMONITOR Fallback(const std::vector<winport::MonitorModel>& list, const RECT& rect, DWORD flags) {
  if (flags == MONITOR_DEFAULTTOPRIMARY) return HandleOf(0);
  if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
  // For the one-pixel rectangle from MonitorFromPoint, 1 / 2 is 0, so the centre is the point
  // itself.
  POINT centre{rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2};
  size_t best = 0;
  for (size_t i = 1; i < list.size(); ++i)
    if (DistanceSquared(list[i].bounds, centre) < DistanceSquared(list[best].bounds, centre)) best = i;
  return HandleOf(best);
}

}  // namespace

namespace winport {

void SetMonitorModel(const std::vector<MonitorModel>& monitors) {
  auto& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.model = monitors;
}

// The result is never empty, so WorkAreaFor and Fallback may use entry 0 unchecked.
std::vector<MonitorModel> CurrentMonitors() {
  auto& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.displays.empty()) return state.displays;
  if (!state.model.empty()) return state.model;
  return DefaultModel();
}

// An empty list withdraws the displays, and CurrentMonitors goes back to the set model or the
// default.
void PublishDisplayMonitors(const std::vector<MonitorModel>& monitors) {
  auto& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.displays = monitors;
}

RECT WorkAreaFor(const RECT& rect) {
  auto list = CurrentMonitors();
  int index = LargestOverlap(list, rect);
  // A rectangle that overlaps nothing has index -1, which becomes 0, the primary monitor.
  return list[static_cast<size_t>(std::max(index, 0))].work;
}

}  // namespace winport

BOOL EnumDisplayMonitors(HDC hdc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data) {
  if (hdc || !callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto list = winport::CurrentMonitors();
  for (size_t i = 0; i < list.size(); ++i) {
    RECT r = clip ? Intersect(list[i].bounds, *clip) : list[i].bounds;
    if (IsEmpty(r)) continue;
    // The callback gets the clipped part, not the full bounds. It runs with the lock released, so
    // it may call the other monitor functions.
    if (!callback(HandleOf(i), nullptr, &r, data)) return FALSE;
  }
  return TRUE;
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  auto list = winport::CurrentMonitors();
  size_t index;
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA)) ||
      !IndexOf(monitor, list, &index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = list[index].bounds;
  info->rcWork = list[index].work;
  info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  // The caller's cbSize tells which structure it allocated; the device name is written only when
  // there is room for it.
  if (info->cbSize == sizeof(MONITORINFOEXA)) {
    auto* extended = reinterpret_cast<MONITORINFOEXA*>(info);
    std::snprintf(extended->szDevice, sizeof extended->szDevice, "\\\\.\\DISPLAY%zu", index + 1);
  }
  return TRUE;
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  auto list = winport::CurrentMonitors();
  for (size_t i = 0; i < list.size(); ++i)
    if (DistanceSquared(list[i].bounds, point) == 0) return HandleOf(i);
  return Fallback(list, {point.x, point.y, point.x + 1, point.y + 1}, flags);
}

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
  if (!rect) return nullptr;
  auto list = winport::CurrentMonitors();
  int index = LargestOverlap(list, *rect);
  if (index >= 0) return HandleOf(static_cast<size_t>(index));
  return Fallback(list, *rect, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  RECT r;
  // Without a window rectangle there is nothing to measure from, so even MONITOR_DEFAULTTONEAREST
  // gives the primary monitor.
  if (!GetWindowRect(window, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : HandleOf(0);
  return MonitorFromRect(&r, flags);
}
