/*
 * Turns the events of one form and a poll timer into enter, leave, idle, capture and activation
 * callbacks. HandleEvent and TimerTick both lead to Update, which compares the cursor with the
 * client area, starts or stops the timer and checks the idle time. Detach ends the subscription
 * and frees a monitor that owns itself, at once or when the outermost running handler returns.
 */
#include "engine/cvFormUtils.h"

#include <utility>

#include "core/SysLock.h"
#include "core/cxExceptions.h"
#include "winport/user32/user32_input.h"

namespace cv {

TMouseMonitor::TMouseMonitor(TCvForm* form, bool ownsItself) {
  CV_ASSERT(form, u"TMouseMonitor: no form", kFormUtilsUnit);
  form_ = form;
  ownsItself_ = ownsItself;
  lastX_ = lastY_ = kNoPosition;
  form->Events()->SubscribeMany({fe_Destroying, fe_CaptureChanged, fe_Mouse, fu_Visible + 1, fu_Activated + 1,
                                 fu_Deactivated + 1},
                                this);
}

void TMouseMonitor::Dispose() {
  // Cleared first so that the Detach below does not free an object that is already being disposed.
  ownsItself_ = false;
  Detach();
  TEventHandler::Dispose();
}

POINT TMouseMonitor::CursorPos() {
  POINT p{0, 0};
  GetCursorPos(&p);
  return p;
}

void TMouseMonitor::HandleEvent(TRefObject*, int32_t tag, void* data) {
  ++handling_;
  switch (tag) {
    case fe_Destroying:
      Detach();
      break;
    case fu_Activated + 1:
      if (OnActivation.Assigned()) OnActivation(this, 1, data);
      break;
    case fu_Deactivated + 1:
      if (OnActivation.Assigned()) OnActivation(this, 0, data);
      break;
    case fe_CaptureChanged:
      if (form_ && !form_->HasMouseCapture() && OnCapture.Assigned()) OnCapture(this);
      break;
    case fu_Visible + 1:
      Update();
      break;
    case fe_Mouse:
      Update();
      CheckMove();
      break;
    default:
      --handling_;
      AssertFailure(u"TMouseMonitor: unknown form event", kFormUtilsUnit, __LINE__);
  }
  // A detach inside the handler only marked the monitor; it goes now that
  // nothing of it runs any more.
  if (--handling_ == 0 && freePending_) {
    freePending_ = false;
    Free();
  }
}

void TMouseMonitor::SetOnEnter(const TMouseMonitorMethod& handler) { onEnter_ = handler; }

void TMouseMonitor::SetOnLeave(const TMouseMonitorMethod& handler) {
  onLeave_ = handler;
  if (IsMouseInside()) {
    // Setting the flag in advance keeps Update from reporting an enter for a cursor that was
    // already there; Update then starts the poll timer, so the later leave is noticed.
    inside_ = true;
    Update();
  }
}

bool TMouseMonitor::IsMouseInside() {
  // Without a form the answer is false, which lets Detach end an open stay through Update.
  if (!form_ || !form_->Visible) return false;
  const POINT screen = CursorPos();
  const TPoint p = form_->ScreenToClient({screen.x, screen.y});
  const TRect r = form_->GetClientRect();
  return p.X >= r.Left && p.Y >= r.Top && p.X < r.Right && p.Y < r.Bottom;
}

void TMouseMonitor::TimerTick(TTimerEvent*) {
  ++handling_;
  Update();
  if (--handling_ == 0 && freePending_) {
    freePending_ = false;
    Free();
  }
}

void TMouseMonitor::Update() {
  if (OnPoll.Assigned()) OnPoll(this);
  if (onEnter_.Assigned() || onLeave_.Assigned()) {
    const bool now = IsMouseInside();
    if (now != inside_) {
      inside_ = now;
      if (now) {
        if (onEnter_.Assigned()) onEnter_(this);
      } else if (onLeave_.Assigned()) {
        onLeave_(this);
      }
    }
  } else {
    inside_ = false;
  }
  // The timer needs inside_, which stays false without an enter or leave handler; the idle check
  // then runs only when a form event or a caller reaches Update.
  if (inside_ && !pollTimer_) {
    pollTimer_ = AddTimerEvent(TTimerEventMethod::Of<&TMouseMonitor::TimerTick>(this), kPollMs, 0);
  } else if (!inside_ && pollTimer_) {
    RemoveTimerEvent(pollTimer_);
  }
  if (idleInterval_ > 0 && ReadMsClock() - lastMoveTime_ > uint32_t(idleInterval_)) SetIdle(true);
}

void TMouseMonitor::SetIdle(bool idle) {
  lastMoveTime_ = ReadMsClock();
  const POINT p = CursorPos();
  lastX_ = p.x;
  lastY_ = p.y;
  if (idle != idle_) {
    idle_ = idle;
    if (OnIdle.Assigned()) OnIdle(this);
  }
}

void TMouseMonitor::CheckMove() {
  if (idleInterval_ <= 0) return;
  const POINT p = CursorPos();
  // The stored position changes only in SetIdle, so slow drift adds up: from 100, a step to 103 is
  // ignored, but a further one to 106 differs by 6 and counts.
  if (std::llabs(int64_t(p.x) - lastX_) > kMoveThreshold || std::llabs(int64_t(p.y) - lastY_) > kMoveThreshold)
    SetIdle(false);
}

void TMouseMonitor::SetIdleInterval(int32_t ms) {
  if (ms < 0) ms = 0;
  if (ms == idleInterval_) return;
  idleInterval_ = ms;
  SetIdle(idle_);
}

void TMouseMonitor::Detach() {
  if (!form_) return;
  form_->Events()->UnsubscribeAll(this);
  // Cleared before Update so that the cursor counts as outside: a pending leave is reported and
  // polling ends. A nested Detach from that handler returns at once.
  form_ = nullptr;
  Update();
  if (pollTimer_) RemoveTimerEvent(pollTimer_);
  if (!ownsItself_) return;
  ownsItself_ = false;
  // Freed inside its own handler, the monitor would be touched again on the
  // way out: it goes once the handler has returned.
  if (handling_ > 0) {
    freePending_ = true;
  } else {
    Free();
  }
}

}  // namespace cv
