/*
 * Answers questions about the desktop by asking the system, and keeps only a list of monitors and
 * the pixels per inch. Monitor queries go through two function pointers that begin as stubs; the
 * first call through each stores the system's entry, or the emulation of one monitor, and then
 * repeats the call through it. One shared TScreen is made on first demand, and its list stays as
 * enumerated until EnumMonitors runs again, while rectangles are asked afresh by handle. A static
 * unit object lends the vertical density to the rest of the program while it lives.
 */
#include "platform/win/cxScreen.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/cvUtils.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_modules.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_sysparams.h"

namespace cv {

namespace {

std::atomic<TScreen*> globalScreen{nullptr};

constexpr const char* kUser32 = "USER32.DLL";
// The pseudo monitor of the single-monitor emulation.
const HMONITOR kPseudoMonitor = reinterpret_cast<HMONITOR>(uintptr_t(0x12340042));
// The 40 bytes of MONITORINFO plus the 32 of szDevice; a smaller cbSize leaves no room for the
// device name.
constexpr DWORD kExtendedInfoMinimum = 72;
constexpr const char* kPseudoDevice = "DISPLAY";
// Least and greatest are swapped, so a union by min and max with this gives the other rectangle
// unchanged.
constexpr const RECT kInvertedEmpty{INT_MAX, INT_MAX, INT_MIN, INT_MIN};

// Rectangles that do not meet give an inverted result, which IsEmpty recognises: 0..100 with
// 200..300 gives left 200 and right 100.
RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
bool IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// The single-monitor emulation, for systems without the entry points.
BOOL EmulatedEnum(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data) {
  // A DC here clips nothing and has its origin at 0, so only the given
  // rectangle clips the pseudo monitor.
  RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (clip) r = Intersect(r, *clip);
  // Nothing to visit counts as success, without a call of the callback.
  if (IsEmpty(r)) return TRUE;
  return callback(kPseudoMonitor, dc, &r, data);
}

BOOL EmulatedInfo(HMONITOR monitor, MONITORINFO* info) {
  if (monitor != kPseudoMonitor || !info || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  info->rcMonitor = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &info->rcWork, 0);
  info->dwFlags = MONITORINFOF_PRIMARY;
  if (info->cbSize >= kExtendedInfoMinimum) std::strcpy(reinterpret_cast<MONITORINFOEXA*>(info)->szDevice, kPseudoDevice);
  return TRUE;
}

// Looks the entry point up once; without it the emulation answers.
template <class Call>
Call Resolve(const char* name, Call emulation) {
  // A library loaded here is not released, since the slot keeps a pointer into it.
  HMODULE user32 = GetModuleHandleA(kUser32);
  if (!user32) user32 = LoadLibraryA(kUser32);
  FARPROC entry = user32 ? GetProcAddress(user32, name) : nullptr;
  return entry ? reinterpret_cast<Call>(entry) : emulation;
}

// Overwrites the slot it was called through, so later calls no longer pass here.
BOOL StubEnum(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data) {
  EnumDisplayMonitorsSlot = Resolve<TEnumDisplayMonitorsCall>("EnumDisplayMonitors", &EmulatedEnum);
  return EnumDisplayMonitorsSlot(dc, clip, callback, data);
}

BOOL StubInfo(HMONITOR monitor, MONITORINFO* info) {
  GetMonitorInfoSlot = Resolve<TGetMonitorInfoCall>("GetMonitorInfoA", &EmulatedInfo);
  return GetMonitorInfoSlot(monitor, info);
}

// The screen's density as the font functions read it: the screen DC's
// LOGPIXELSX and LOGPIXELSY. A display that tells none counts as 96 dpi.
void GetScreenDpi(int32_t& x, int32_t& y) {
  HDC dc = GetDC(nullptr);
  x = GetDeviceCaps(dc, LOGPIXELSX);
  y = GetDeviceCaps(dc, LOGPIXELSY);
  if (dc) ReleaseDC(nullptr, dc);
  // Each axis falls back by itself.
  if (x <= 0) x = kDefaultPixelsPerInch;
  if (y <= 0) y = kDefaultPixelsPerInch;
}

int32_t ScreenPixelsPerInch() { return GetScreen()->GetPixelsPerInch().y; }

struct ScreenUnit {
  TPixelsPerInchSource previous = nullptr;
  ScreenUnit() { previous = SetPixelsPerInchSource(&ScreenPixelsPerInch); }
  ~ScreenUnit() {
    // The source goes back first: ScreenPixelsPerInch would otherwise make a new screen after this
    // one is gone.
    SetPixelsPerInchSource(previous);
    cv::Free(globalScreen.exchange(nullptr));
  }
};

// Lower priorities are constructed earlier, so this unit starts after the application unit (120)
// and ends before it.
__attribute__((init_priority(130))) ScreenUnit screenUnit;

bool MonitorInfo(HMONITOR monitor, MONITORINFO& info) {
  std::memset(&info, 0, sizeof info);
  // The size must be set before the call, because the callee judges the structure by it.
  info.cbSize = sizeof(MONITORINFO);
  return GetMonitorInfoSlot(monitor, &info) != FALSE;
}

struct DesktopUnion {
  RECT* rect;
};

BOOL UnionMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  RECT& r = *reinterpret_cast<DesktopUnion*>(data)->rect;
  RECT m = GetScreen()->GetMonitorBounds(monitor);
  r = {std::min(r.left, m.left), std::min(r.top, m.top), std::max(r.right, m.right), std::max(r.bottom, m.bottom)};
  return TRUE;
}

}  // namespace

// Function addresses need no run-time initialisation, so both slots work even in constructors of
// other static objects.
TEnumDisplayMonitorsCall EnumDisplayMonitorsSlot = &StubEnum;
TGetMonitorInfoCall GetMonitorInfoSlot = &StubInfo;

RECT cxScreen::TMonitor::GetMonitorRect() {
  MONITORINFO info;
  return MonitorInfo(handle, info) ? info.rcMonitor : RECT{};
}

RECT cxScreen::TMonitor::GetWorkAreaRect() {
  MONITORINFO info;
  return MonitorInfo(handle, info) ? info.rcWork : RECT{};
}

bool cxScreen::TMonitor::IsPrimaryMonitor() {
  MONITORINFO info;
  return MonitorInfo(handle, info) && (info.dwFlags & MONITORINFOF_PRIMARY);
}

RECT GetMonitorRect(cxScreen::TMonitor* monitor) { return monitor ? monitor->GetMonitorRect() : kInvertedEmpty; }

TScreen::TScreen() {
  monitors_ = New<TList>();
  EnumMonitors();
}

void TScreen::Dispose() {
  ClearMonitors();
  cv::Free(monitors_);
  TRefObject::Dispose();
}

// Monitors obtained from GetMonitor do not outlast this unless the caller holds a reference of its
// own.
void TScreen::ClearMonitors() {
  for (int32_t i = 0; i < monitors_->Count(); ++i) cv::Free(static_cast<cxScreen::TMonitor*>(monitors_->GetItem(i)));
  monitors_->Clear();
}

BOOL TScreen::AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* list = reinterpret_cast<TList*>(data);
  // The count before adding is the new monitor's position, so index matches its place in the list.
  list->Add(New<cxScreen::TMonitor>(monitor, list->Count()));
  return TRUE;
}

void TScreen::EnumMonitors() {
  ClearMonitors();
  EnumDisplayMonitorsSlot(nullptr, nullptr, &TScreen::AddMonitor, reinterpret_cast<LPARAM>(monitors_));
}

int32_t TScreen::GetMonitorCount() { return monitors_->Count(); }

cxScreen::TMonitor* TScreen::GetMonitor(int32_t index) {
  return static_cast<cxScreen::TMonitor*>(monitors_->GetItem(index));
}

POINT TScreen::GetCursorPos() {
  POINT p{};
  ::GetCursorPos(&p);
  return p;
}

POINT TScreen::GetScreenSize() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

int32_t TScreen::GetRefreshRate() {
  HDC dc = GetDC(nullptr);
  int32_t rate = GetDeviceCaps(dc, VREFRESH);
  ReleaseDC(nullptr, dc);
  return rate;
}

bool TScreen::GetWorkArea(RECT& rect) { return SystemParametersInfoA(SPI_GETWORKAREA, 0, &rect, 0) != FALSE; }

// The starting value takes part in the union: the inverted empty rectangle gives the exact bounds,
// a zero one keeps the point (0, 0) inside. A failed enumeration discards any partial union.
void TScreen::GetDesktopRect(RECT& rect) {
  DesktopUnion data{&rect};
  if (EnumDisplayMonitorsSlot(nullptr, nullptr, &UnionMonitor, reinterpret_cast<LPARAM>(&data))) return;
  // No desktop window exists here to ask instead.
  rect = {};
}

// A rectangle 1800..2200 wide and 100 high over monitors at 0..1920 and 1920..3840 covers 120 *
// 100 = 12000 and 280 * 100 = 28000, so the answer is 1.
int32_t TScreen::MonitorIndexFromRect(const RECT& rect) {
  if (IsEmpty(rect)) return -1;
  int32_t best = -1;
  int64_t bestArea = 0;
  for (int32_t i = 0; i < GetMonitorCount(); ++i) {
    RECT r = Intersect(rect, GetMonitor(i)->GetMonitorRect());
    // Without this, two negative extents would multiply to a positive area and a monitor far away
    // could win.
    if (IsEmpty(r)) continue;
    // Widened before multiplying, since 65536 * 65536 already exceeds 32 bits.
    int64_t area = int64_t(r.right - r.left) * int64_t(r.bottom - r.top);
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  return best;
}

cxScreen::TMonitor* TScreen::MonitorFromRect(const RECT& rect) {
  if (GetMonitorCount() == 0) return nullptr;
  int32_t index = MonitorIndexFromRect(rect);
  return index < 0 ? nullptr : GetMonitor(index);
}

POINT TScreen::GetPixelsPerInch() {
  // The vertical value is the sign that both are known, so it is stored last; GetScreenDpi gives
  // no 0 that could be taken for "not asked".
  if (pixelsPerInchY_.load() == 0) {
    int32_t x, y;
    GetScreenDpi(x, y);
    pixelsPerInchX_.store(x);
    pixelsPerInchY_.store(y);
  }
  return {pixelsPerInchX_.load(), pixelsPerInchY_.load()};
}

RECT TScreen::GetMonitorBounds(HMONITOR monitor) {
  MONITORINFOEXA info{};
  info.cbSize = sizeof info;
  return GetMonitorInfoSlot(monitor, reinterpret_cast<MONITORINFO*>(&info)) ? info.rcMonitor : RECT{};
}

int32_t TScreen::GetDisplayBitsPerPixel() {
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  int32_t bits = GetDeviceCaps(dc, BITSPIXEL);
  // A DC from CreateDC is ended by DeleteDC; those from GetDC go back through ReleaseDC.
  DeleteDC(dc);
  return bits;
}

TScreen* GetScreen() {
  TScreen* screen = globalScreen.load();
  if (screen) return screen;
  TScreen* made = New<TScreen>();
  // When another thread stored its screen first, the failed exchange loads that one into screen,
  // and the one made here is dropped.
  if (globalScreen.compare_exchange_strong(screen, made)) return made;
  made->Free();
  return screen;
}

}  // namespace cv
