/*
 * Draws the show through a 3-D screen and decides where its window goes. The draw controller
 * creates its drawer on demand, collects device-loss and refresh requests as flags, hands them out
 * as state bits when a frame asks, and passes each picture to the drawer while counting late ones.
 * The free functions form a second path: the project's settings become a size and mode, the
 * command line picks the monitor or the whole desktop, and the placement arithmetic centres the
 * window there, shrinking it if it does not fit.
 */
#include "engine/cvOrvEngineUtils2.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/cvIni.h"
#include "core/cvLog.h"
#include "core/cxCommandLine.h"
#include "platform/win/cxScreen.h"
#include "show/cvProjectTreeLock.h"

namespace cv {

namespace {

constexpr char16_t kDesktopAlignSwitch[] = u"desktopalign";
constexpr char16_t kDisplaySwitch[] = u"display";
constexpr int32_t kDefaultShowWidth = 640;
constexpr int32_t kDefaultShowHeight = 480;

// Under the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4. NaN
// gives 0, and the clamp comes before the cast because converting an out-of-range double is
// undefined.
int32_t RoundHalfEven(double value) {
  const double r = std::nearbyint(value);
  if (!(r == r)) return 0;
  return static_cast<int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

}  // namespace

// Runs the detaching branch only when the messenger goes before its controller: the controller
// then loses its screen and its pointer back here. In the other order the controller has already
// cleared the link.
void TDeviceKilledMessenger2::Dispose() {
  if (controller) {
    cv::Free(std::exchange(controller->screen_, nullptr));
    controller->messenger_ = nullptr;
  }
  controller = nullptr;
  TRefObject::Dispose();
}

TOrvDrawController::TOrvDrawController(T3DScreen* screen) {
  screen_ = screen;
  cv::AddRef(screen_);
  messenger_ = New<TDeviceKilledMessenger2>(this);
  lock_ = New<TCriticalSection>();
  const int32_t hz = GetScreen()->GetRefreshRate();
  // One and a half refresh periods in whole milliseconds: 60 Hz gives 25, 144 Hz gives 10. A rate
  // of zero or less keeps the member's initial value and avoids the division.
  if (hz > 0) lateAfterMs_ = uint32_t(1500 / hz);
}

void TOrvDrawController::Dispose() {
  cv::Free(std::exchange(lock_, nullptr));
  // The listener was attached to the drawer's screen, so it goes before the drawer.
  cv::Free(std::exchange(screenListener_, nullptr));
  cv::Free(drawer_.exchange(nullptr));
  cv::Free(std::exchange(screen_, nullptr));
  if (TDeviceKilledMessenger2* m = std::exchange(messenger_, nullptr)) {
    // Cleared before the release, or the messenger's own Dispose would reach back into this
    // half-destroyed controller.
    m->controller = nullptr;
    m->Free();
  }
  TRefObject::Dispose();
}

void TOrvDrawController::InitDrawer() {
  if (!drawer_.load() && screen_) {
    auto* drawer = New<T3DDrawer>(screen_);
    cv::Free(std::exchange(screenListener_, nullptr));
    screenListener_ = New<TScreenEvent>(drawer->screen, &TOrvDrawController::OnScreenEvent, this);
    // Published last, once the listener is in place, since other methods load this pointer without
    // the lock.
    drawer_.store(drawer);
  }
  // Reached on every call, also when the drawer already existed.
  if (T3DDrawer* drawer = drawer_.load()) drawer->CreateShaders();
}

void TOrvDrawController::OnScreenEvent(void* data, T3DScreen*, int32_t kind, int32_t) {
  auto* self = static_cast<TOrvDrawController*>(data);
  if (kind != kScreenEventDeviceLost) return;
  self->deviceLost_ = true;
  GetCurrentLog()->AddLine(u"TOrvDrawController.RndLost");
}

void TOrvDrawController::DeviceRefresh() {
  refreshRequested_ = true;
  // Every paint while paused asks for a refresh: the line goes to the log
  // once, not sixty times a second.
  if (!refreshLogged_) {
    refreshLogged_ = true;
    GetCurrentLog()->AddLine(u"TOrvDrawController.DeviceRefresh: DrawDevice Refresh!");
  }
}

// Reading consumes: a requested refresh is reported once. A lost device is reported on each call
// until one finds the drawer's screen ready; that call still carries the lost bit, together with
// the ready bit, and then clears the flag.
uint32_t TOrvDrawController::GetState() {
  uint32_t bits = 0;
  if (screen_ && screen_->IsDeviceReady()) bits |= kScreenReady;
  T3DDrawer* drawer = drawer_.load();
  // Only an asked-for refresh wants everything drawn: otherwise the change
  // flags of the root item decide, and a still slide is not drawn again.
  if (refreshRequested_) bits |= kFullRedraw;
  refreshRequested_ = false;
  if (deviceLost_) bits |= kDeviceWasLost;
  if (drawer && drawer->screen && drawer->screen->IsDeviceReady()) {
    bits |= kDrawerReady;
    if (deviceLost_) GetCurrentLog()->AddLine(u"TOrvDrawController.GetState: Inited, not Reinited");
    deviceLost_ = false;
  }
  return bits;
}

TRect TOrvDrawController::GetWindowRect() {
  TLockScope<TCriticalSection> guard(lock_);
  return windowRect_;
}

void TOrvDrawController::SetWindowRect(const TRect& rect) {
  TLockScope<TCriticalSection> guard(lock_);
  windowRect_ = rect;
}

bool TOrvDrawController::Present(TDrawItem* item, const TView3D& view) {
  T3DDrawer* drawer = drawer_.load();
  const uint32_t now = ReadMsClock();
  // The first present has no predecessor to measure from. With a limit of 25 ms, a gap of 25 is on
  // time and 26 is late; a long pause between two pictures counts as one late present.
  if (presents_ > 0 && now - lastPresentMs_ > lateAfterMs_) ++latePresents_;
  lastPresentMs_ = now;
  // Every 600 frames (ten seconds of motion) the log has the count so far.
  if (++presents_ % 600 == 0) {
    const std::string line = "TOrvDrawController.Present: " + std::to_string(presents_) + " frames, " +
                             std::to_string(latePresents_) + " late";
    GetCurrentLog()->AddLine(std::u16string(line.begin(), line.end()));
  }
  return drawer && drawer->DrawItem(item, view);
}

bool IsDesktopAlign() {
  TCommandsStorage* storage = CommandLineStorage();
  return storage && storage->GetCommand(kDesktopAlignSwitch) != nullptr;
}

int32_t GetDisplayIndex() {
  int32_t n = -1;
  // The switch counts displays from 1, so 2 selects index 1; 0 becomes -1 and falls through to the
  // primary monitor.
  if (TCommandsStorage* storage = CommandLineStorage())
    if (TCommand* command = storage->GetCommand(kDisplaySwitch))
      if (command->GetCount() >= 1) n = command->GetItem(0)->GetIntDef(0) - 1;
  TScreen* screen = GetScreen();
  const int32_t count = screen->GetMonitorCount();
  if (n >= 0 && n < count) return n;
  // Index 0 needs no test, being the answer when no other monitor is primary.
  for (int32_t i = count - 1; i >= 1; --i)
    if (screen->GetMonitor(i)->IsPrimaryMonitor()) return i;
  return 0;
}

TShowWindowRequest ShowWindowOfProject(TIniFile* project) {
  // Zero or negative sides take the default and large ones are capped. The screen's own size, used
  // below for full screen, does not pass through this.
  auto bounded = [](int32_t side, int32_t fallback) { return side <= 0 ? fallback : std::min(side, kMaxShowWindowSide); };
  TProjectTreeRead scope(project);
  TShowWindowRequest request{};
  request.Width = bounded(IniReadInteger(project, u"main", u"opt_scr_width", kDefaultShowWidth), kDefaultShowWidth);
  request.Height = bounded(IniReadInteger(project, u"main", u"opt_scr_height", kDefaultShowHeight), kDefaultShowHeight);
  if (IniReadInteger(project, u"main", u"opt_scr_full", 1) == 1) {
    request.Mode = kWindowModeFullScreen;
    // A screen that reports no size keeps the project's window size, so
    // placement never divides by zero.
    const POINT screen = GetScreen()->GetScreenSize();
    if (screen.x > 0 && screen.y > 0) {
      request.Width = screen.x;
      request.Height = screen.y;
    }
  } else {
    request.Mode = IniReadBool(project, u"main", u"opt_withoutborder", true) ? kWindowModeFrameless : kWindowModeFramed;
  }
  return request;
}

TShowWindowPlacement PlaceShowWindowIn(const TRect& area, int32_t width, int32_t height, int32_t mode, TPoint frame) {
  const int32_t areaW = area.Right - area.Left, areaH = area.Bottom - area.Top;
  TSize size = mode == kWindowModeFullScreen ? TSize{areaW, areaH} : TSize{width, height};
  if (mode != kWindowModeFramed) frame = {0, 0};
  TShowWindowPlacement placement{};
  // Frameless windows carry this flag too, though they keep their requested size.
  placement.FullScreen = mode == kWindowModeFullScreen || mode == kWindowModeFrameless;
  // A window or a monitor without extent leaves nothing to scale by.
  if (size.cx <= 0 || size.cy <= 0 || areaW <= 0 || areaH <= 0) {
    placement.Bounds = areaW > 0 && areaH > 0 ? area : TRect{area.Left, area.Top, area.Left, area.Top};
    return placement;
  }
  // Summed in 64 bits so that a huge side plus the frame cannot overflow.
  int64_t totalW = int64_t(size.cx) + frame.X, totalH = int64_t(size.cy) + frame.Y;
  if (totalW > areaW || totalH > areaH) {
    // Only the content scales; the frame keeps its thickness. For 2560x1440 with a 16x39 frame in
    // 1920x1080, s is min(1904/2560, 1041/1440), about 0.723, giving 1851x1041 inside and
    // 1867x1080 in total.
    const double s = std::min(double(areaW - frame.X) / size.cx, double(areaH - frame.Y) / size.cy);
    totalW = int64_t(RoundHalfEven(size.cx * s)) + frame.X;
    totalH = int64_t(RoundHalfEven(size.cy * s)) + frame.Y;
  }
  // Adding both edges centres correctly on monitors at negative coordinates: an area from -1920 to
  // 0 and a width of 640 give a left edge of -1280.
  const int32_t left = int32_t((int64_t(area.Left) + area.Right - totalW) / 2);
  const int32_t top = int32_t((int64_t(area.Top) + area.Bottom - totalH) / 2);
  placement.Bounds = {left, top, int32_t(left + totalW), int32_t(top + totalH)};
  return placement;
}

TShowWindowPlacement PlaceShowWindow(int32_t width, int32_t height, int32_t mode, TPoint frame) {
  TScreen* screen = GetScreen();
  RECT r{};
  if (IsDesktopAlign()) {
    r = {0, 0, 0, 0};
    screen->GetDesktopRect(r);
  } else {
    r = GetMonitorRect(screen->GetMonitor(GetDisplayIndex()));
  }
  return PlaceShowWindowIn({r.left, r.top, r.right, r.bottom}, width, height, mode, frame);
}

}  // namespace cv
