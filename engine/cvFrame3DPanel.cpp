/*
 * Draws a panel through the form's Direct3D screen and pumps frames while a show plays. Paint
 * finds the screen behind the surface and lets DrawScene set a view for OnDraw, then puts the old
 * view back. The animator starts with SetStopped(false), which posts an application event;
 * RunEvent answers it with Loop, which ticks, handles messages and sleeps until stopped or the
 * application terminates. It has to be stopped before its last reference goes.
 */
#include "engine/cvFrame3DPanel.h"

#include <algorithm>
#include <cmath>

#include "core/SysLock.h"
#include "core/cvEventList.h"
#include "core/cxExceptions.h"
#include "platform/win/cvApplication.h"
#include "platform/win/cxScreen.h"
#include "render3d/Dev3DApp2.h"
#include "ui/toolkit/cvDev3DDrawer.h"
#include "ui/toolkit/cvDevDrawer.h"
#include "ui/toolkit/cvDrawFormServices.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

constexpr int32_t kLowRefreshInterval = 15;
constexpr int32_t kLowRefreshRate = 60;
constexpr int32_t kStallMinimumMs = 50;
constexpr int32_t kStallIntervals = 3;
constexpr int kDisposeNotScheduledLine = 221;
constexpr int kDisposeStoppedLine = 222;
constexpr int kRunNotScheduledLine = 258;
constexpr int kRunWrongIdLine = 266;

void WaitMs(uint32_t ms) { Sleep(ms); }

TDev3DDrawer* Dev3DDrawerOf(TFormServices* services) {
  auto* draw = dynamic_cast<TDrawFormServices*>(services);
  if (!draw || !draw->Form || !draw->Form->Surface()) return nullptr;
  return dynamic_cast<TDev3DDrawer*>(draw->Form->Surface()->Drawer);
}

}  // namespace

double QueryClockMs() { return static_cast<double>(GetClockMs()); }

TFrame3DPanel::TFrame3DPanel(TFrameControl* owner) : TFormComponent(owner) {}

T3DScreen* TFrame3DPanel::GetScreen() {
  TDev3DDrawer* drawer = Dev3DDrawerOf(Services);
  return drawer ? drawer->Screen : nullptr;
}

void TFrame3DPanel::Paint(TDrawSurfaceEx* surface) {
  auto* devSurface = dynamic_cast<TDevDrawSurface*>(surface);
  if (!devSurface) return;
  auto* drawer = dynamic_cast<TDev3DDrawer*>(devSurface->Drawer);
  if (!drawer || !drawer->Screen) return;
  TRect panel{surface->Origin.X, surface->Origin.Y, surface->Origin.X + Width, surface->Origin.Y + Height};
  TRect paint = devSurface->PaintRect();
  TRect clipped{std::max(panel.Left, paint.Left), std::max(panel.Top, paint.Top), std::min(panel.Right, paint.Right),
                std::min(panel.Bottom, paint.Bottom)};
  // The clipped rectangle only decides whether to draw at all. DrawScene gets the whole panel, so
  // the scale of the scene does not depend on which part is being repainted.
  if (clipped.Right <= clipped.Left || clipped.Bottom <= clipped.Top) return;
  T3DScreen* screen = drawer->Screen;
  TView3D saved;
  screen->GetView(saved);
  try {
    DrawScene(screen, panel);
  } catch (...) {
    screen->SetView(saved);
    throw;
  }
  screen->SetView(saved);
}

void TFrame3DPanel::DrawScene(T3DScreen* screen, const TRect& rect) {
  const int32_t w = rect.Right - rect.Left;
  const int32_t h = rect.Bottom - rect.Top;
  if (w <= 0 || h <= 0) return;
  TView3D view{};
  view.viewport = {0, 0, w, h};
  view.visible = {0.0f, 0.0f, float(w), float(h)};
  view.sizeW = float(w);
  view.sizeH = float(h);
  // The shift counts in half panel sizes: a panel 400 wide at left 100 gets 2 * 100 / 400 = 0.5.
  // The check for an empty rectangle above also keeps these divisions from dividing by zero.
  view.shiftX = 2.0 * rect.Left / w;
  view.shiftY = 2.0 * rect.Top / h;
  screen->SetView(view);
  if (OnDraw.Assigned()) OnDraw(screen, rect);
}

void TFrame3DPanel::MouseEvent(TMouseEx* mouse) {
  TFormComponent::MouseEvent(mouse);
  if (mouse->Kind == kMouseDown && mouse->Button == kButtonLeft && !mouse->Hit) Click();
}

int32_t TPlayAnimator::FrameIntervalForRate(int32_t rate) {
  // Rates of zero or below also end here, before the division. Above 60 the interval is cut short
  // by 1 ms: 144 Hz gives 6 - 1 = 5, and from 500 Hz up the result is 1.
  if (rate <= kLowRefreshRate) return kLowRefreshInterval;
  return std::max(1, 1000 / rate - 1);
}

TPlayAnimator::TPlayAnimator(TAnimatorClock clock) {
  Clock = clock ? clock : &QueryClockMs;
  SleepFor = &WaitMs;
  EventId = GetApplicationEvents()->AddEvent(TEventMethod::Of<&TPlayAnimator::RunEvent>(this));
  FrameInterval = FrameIntervalForRate(GetScreen()->GetRefreshRate());
  Stopped = true;
}

void TPlayAnimator::Dispose() {
  // A loop event still waiting in the queue must never reach a freed
  // animator: it leaves the list with the registration.
  GetApplicationEvents()->Unregister(EventId, TEventMethod::Of<&TPlayAnimator::RunEvent>(this));
  // Tests running_ and not LoopScheduled, because an animator started and stopped again before its
  // event arrived may be freed; that event was unregistered above.
  if (running_) AssertFailure(u"Assertion failed", kFrame3DPanelUnit, kDisposeNotScheduledLine);
  if (!Stopped) AssertFailure(u"Assertion failed", kFrame3DPanelUnit, kDisposeStoppedLine);
  TRefObject::Dispose();
}

void TPlayAnimator::SetStopped(bool stopped) {
  if (stopped == Stopped) return;
  Stopped = stopped;
  // Stopping only sets the flag, and the loop leaves after its current round. A restart before
  // that finds LoopScheduled still set and posts nothing, so two loops never run nested.
  if (!stopped && !LoopScheduled) {
    LoopScheduled = true;
    GetApplicationEvents()->Post(EventId, nullptr);
  }
}

void TPlayAnimator::RunEvent(TRefObject*, uint32_t id, TRefObject*) {
  if (!LoopScheduled) AssertFailure(u"Assertion failed", kFrame3DPanelUnit, kRunNotScheduledLine);
  if (id != EventId) AssertFailure(u"Assertion failed", kFrame3DPanelUnit, kRunWrongIdLine);
  // Handlers called from the nested message loop may drop the last outside reference; this one
  // keeps the object alive until Loop has returned.
  cv::AddRef(this);
  running_ = true;
  try {
    Loop();
  } catch (...) {
    running_ = false;
    LoopScheduled = false;
    cv::Free(this);
    throw;
  }
  // Both flags are reset before the reference goes, since Free may run Dispose, which asserts that
  // no loop is running.
  running_ = false;
  LoopScheduled = false;
  cv::Free(this);
}

void TPlayAnimator::Loop() {
  Resync = true;
  if (Stopped) return;
  TApplication* application = GetApplication();
  double offset = 0;
  while (application && !application->Terminating()) {
    const double a = Clock();
    if (Resync) {
      // Ties the animation time to the clock without moving it: at time 500 and clock 10000 the
      // offset is -9500, so a round at clock 10016 shows 516.
      offset = AnimationTime - a;
      Resync = false;
    } else {
      AnimationTime = a + offset;
    }
    if (OnTick.Assigned()) OnTick(AnimationTime, Stopped);
    application->ProcessMessages();
    if (Stopped) break;
    // A tick or message handler may ask for a new anchor; the next round then takes it without
    // sleeping first.
    if (Resync) continue;
    const int64_t d = std::llround(Clock() - a);
    // With an interval of 15, a round of 6 ms sleeps 9, and one of 30 goes straight on while the
    // animation time catches up. From 50 ms the round counts as a stall, and the resync keeps the
    // animation from jumping ahead.
    if (d < FrameInterval) {
      // The rest of the interval is slept, not spun away: a still slide
      // then costs almost no processor time.
      SleepFor(static_cast<uint32_t>(FrameInterval - d));
    } else if (d >= std::max<int64_t>(kStallIntervals * FrameInterval, kStallMinimumMs)) {
      Resync = true;
    }
  }
}

}  // namespace cv
