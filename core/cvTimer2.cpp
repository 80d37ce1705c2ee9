/*
 * Serves many periodic events from a single timer made by the installed factory. TMultiTimer sets
 * that timer to the nearest due event; Tick moves due events on, calls their handlers and works
 * out the next wait. Events are counted by holds: one belongs to the handle from AddEvent, another
 * is taken by Tick around the handler, so a handler may release its own event. TTimerLink switches
 * one event of the global multi-timer on and off. The event list has no lock, so calls belong on
 * the thread that runs the ticks.
 */
#include "core/cvTimer2.h"

#include <algorithm>
#include <atomic>

#include "core/SysLock.h"
#include "core/cvLog.h"
#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvTimer2";
constexpr int32_t kNoDelay = 2147483647;
constexpr uint32_t kMinIntervalMs = 1;

std::atomic<TTimerFactory> timerFactory{nullptr};

struct MultiTimerUnit {
  TMultiTimer* timer = nullptr;
  ~MultiTimerUnit() {
    // An exception leaving a destructor would end the program, so one raised while freeing the
    // timer goes to the log.
    try {
      cv::Free(std::exchange(timer, nullptr));
    } catch (const Exception& e) {
      GetCurrentLog()->AddLine(e.Message());
    }
  }
};

MultiTimerUnit multiTimerUnit;

// Due times live on the 32-bit clock, which wraps: compare by difference.
int32_t Delay(uint32_t due, uint32_t now) { return static_cast<int32_t>(due - now); }

}  // namespace

void SetTimerFactory(TTimerFactory factory) { timerFactory.store(factory); }

TTimerFactory GetTimerFactory() { return timerFactory.load(); }

void TCustomTimer::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  Changed();
}

void TCustomTimer::SetInterval(uint32_t ms) {
  if (interval_ == ms) return;
  interval_ = ms;
  Changed();
}

void TCustomTimer::SetOnTimer(const TTimerMethod& method) {
  bool bothNil = !onTimer_.Assigned() && !method.Assigned();
  onTimer_ = method;
  if (!bothNil) Changed();
}

void TCustomTimer::DoTimer() {
  if (enabled_ && onTimer_.Assigned()) onTimer_(this);
}

void TCustomTimer::Dispose() {
  if (enabled_) SetEnabled(false);
  TRefObject::Dispose();
}

TMultiTimer::TMultiTimer() {
  TTimerFactory factory = GetTimerFactory();
  CV_ASSERT(factory, u"TMultiTimer: no timer factory installed", kUnit);
  timer_ = factory();
  timer_->SetOnTimer(TTimerMethod::Of<&TMultiTimer::Tick>(this));
  events_ = New<TList>();
  nextDue_ = static_cast<uint32_t>(-1);
}

TMultiTimerEvent* TMultiTimer::AddEvent(const TTimerEventMethod& handler, uint32_t interval, int32_t tag) {
  // Read as signed: an interval above 2147483647 ms would look already past to Delay, so it is
  // refused like 0.
  if (static_cast<int32_t>(interval) <= 0 || !handler.Assigned()) return nullptr;
  auto* event = New<TMultiTimerEvent>(interval, tag, handler);
  uint32_t now = ReadMsClock();
  event->startTime_ = now;
  event->dueTime_ = now + interval;
  // The hold of the returned handle, given back through ReleaseEvent.
  event->holds_ = 1;
  events_->Add(event);
  // A running wait is cut short only when the new event comes first: at 1000 with nextDue_ 5000,
  // an interval of 500 is due at 1500, and the difference of -3500 resets the timer.
  if (!timer_->Enabled() || Delay(event->dueTime_, nextDue_) < 0) {
    timer_->SetInterval(interval);
    nextDue_ = event->dueTime_;
    timer_->SetEnabled(true);
  }
  return event;
}

void TMultiTimer::Hold(TMultiTimerEvent* event) {
  CV_ASSERT(event, u"TMultiTimer: hold on a nil event", kUnit);
  ++event->holds_;
}

bool TMultiTimer::Unhold(TMultiTimerEvent* event) {
  CV_ASSERT(event, u"TMultiTimer: hold on a nil event", kUnit);
  if (--event->holds_ > 0) return false;
  events_->Remove(event);
  if (events_->Count() == 0) timer_->SetEnabled(false);
  event->Free();
  return true;
}

void TMultiTimer::ReleaseEvent(TMultiTimerEvent*& handle) {
  Unhold(std::exchange(handle, nullptr));
}

void TMultiTimer::Tick(TCustomTimer*) {
  uint32_t now = ReadMsClock();
  int32_t smallest = kNoDelay;
  for (int32_t i = 0; i < events_->Count();) {
    auto* event = static_cast<TMultiTimerEvent*>(events_->GetItem(i));
    Hold(event);
    struct Turn {
      TMultiTimer* owner;
      TMultiTimerEvent* event;
      int32_t& index;
      ~Turn() {
        // A freed event was removed: the next one has moved into its place.
        if (!owner->Unhold(event)) ++index;
      }
    } turn{this, event, i};
    int32_t delay = Delay(event->dueTime_, now);
    if (delay < 1) {
      uint32_t count = 0;
      // A late tick is caught up with one call: due 1000, interval 100 and now 1250 move the due
      // time to 1300 in three steps, so missed_ is 2 and total_ grows by 3.
      while (delay < 1) {
        event->dueTime_ += event->interval_;
        delay = Delay(event->dueTime_, now);
        ++count;
      }
      event->missed_ = count - 1;
      event->total_ += count;
      event->handler_(event);
    }
    smallest = std::min(smallest, delay);
  }
  if (events_->Count() == 0 || smallest == kNoDelay) return;
  // Wait exactly for the nearest event, counted from now: a longer interval
  // would serve a new short event late, a shorter one would spin after a
  // late tick.
  uint32_t wait = std::max<uint32_t>(kMinIntervalMs, static_cast<uint32_t>(smallest));
  timer_->SetInterval(wait);
  // AddEvent compares the due time of a new event with this.
  nextDue_ = now + wait;
}

void TMultiTimer::Dispose() {
  bool empty = events_ && events_->Count() == 0;
  cv::Free(std::exchange(events_, nullptr));
  cv::Free(std::exchange(timer_, nullptr));
  if (!empty) AssertFailure(u"TMultiTimer: events left at Dispose", kUnit, __LINE__);
  TRefObject::Dispose();
}

TMultiTimerEvent* AddTimerEvent(const TTimerEventMethod& handler, uint32_t interval, int32_t tag) {
  if (!multiTimerUnit.timer) multiTimerUnit.timer = New<TMultiTimer>();
  return multiTimerUnit.timer->AddEvent(handler, interval, tag);
}

void RemoveTimerEvent(TMultiTimerEvent*& handle) {
  if (!handle) return;
  CV_ASSERT(multiTimerUnit.timer, u"RemoveTimerEvent: no multi-timer", kUnit);
  multiTimerUnit.timer->ReleaseEvent(handle);
}

void TTimerLink::SetActive(bool value) {
  if (value == IsActive()) return;
  if (!value) {
    RemoveTimerEvent(event);
  } else if (handler.Assigned() && interval != 0) {
    event = AddTimerEvent(handler, interval, tag);
  }
}

// An event keeps the handler and interval it was made with, so a change needs a new one, which
// starts a full interval from now.
void TTimerLink::Restart() {
  if (!IsActive()) return;
  SetActive(false);
  SetActive(true);
}

void TTimerLink::SetHandler(const TTimerEventMethod& method) {
  handler = method;
  Restart();
}

void TTimerLink::SetInterval(uint32_t ms) {
  if (interval == ms) return;
  interval = ms;
  // An interval of 0 turns an active link off, and a later one doesn't turn it on again, since
  // Restart skips an inactive link.
  Restart();
}

void TTimerLink::Stop() {
  if (event) RemoveTimerEvent(event);
}

}  // namespace cv
