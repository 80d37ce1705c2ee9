// Timers whose handlers run on the main thread: the abstract periodic timer,
// the factory through which the platform makes concrete ones, the
// multi-timer that serves many intervals from one timer, and timer links.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "core/cvMethod.h"

namespace cv {

class TCustomTimer;
using TTimerMethod = TMethod<void(TCustomTimer* timer)>;

class TCustomTimer : public TRefObject {
 public:
  explicit TCustomTimer(uint32_t interval) : interval_(interval) {}

  virtual void SetEnabled(bool value);
  virtual void SetInterval(uint32_t ms);
  virtual void SetOnTimer(const TTimerMethod& method);
  bool Enabled() const { return enabled_; }
  uint32_t Interval() const { return interval_; }
  // Calls OnTimer when the timer is enabled and OnTimer is assigned.
  void DoTimer();

 protected:
  // The concrete timer reacts to a change of its settings.
  virtual void Changed() {}
  // Disables the timer first.
  void Dispose() override;

 private:
  uint32_t interval_;
  bool enabled_;
  TTimerMethod onTimer_;
};

// Installed by the platform: a new timer whose ticks run on the main thread.
using TTimerFactory = TCustomTimer* (*)();
void SetTimerFactory(TTimerFactory factory);
TTimerFactory GetTimerFactory();

class TTimerEvent;
using TTimerEventMethod = TMethod<void(TTimerEvent* event)>;

class TTimerEvent : public TRefObject {
 public:
  TTimerEvent(uint32_t interval, int32_t tag, const TTimerEventMethod& handler)
      : interval_(interval), tag_(tag), handler_(handler) {}
  uint32_t Interval() const { return interval_; }
  int32_t Tag() const { return tag_; }
  // Intervals elapsed so far, and those skipped at the last call.
  uint32_t Total() const { return total_; }
  uint32_t Missed() const { return missed_; }

 protected:
  friend class TMultiTimer;
  uint32_t interval_;
  int32_t tag_;
  TTimerEventMethod handler_;
  uint32_t total_;
  uint32_t missed_;
};

class TMultiTimerEvent : public TTimerEvent {
 public:
  using TTimerEvent::TTimerEvent;
  uint32_t DueTime() const { return dueTime_; }

 private:
  friend class TMultiTimer;
  int32_t holds_;
  uint32_t startTime_;
  uint32_t dueTime_;
};

// Many periodic events on one timer from the factory. After each tick the
// timer waits for the nearest due event.
class TMultiTimer : public TRefObject {
 public:
  // The factory must be installed.
  TMultiTimer();

  // nil for an interval of 0 or an unassigned handler; else the handle.
  TMultiTimerEvent* AddEvent(const TTimerEventMethod& handler, uint32_t interval, int32_t tag);
  // Drops one hold of the event; the last one removes and frees it. The
  // handle is set to nil.
  void ReleaseEvent(TMultiTimerEvent*& handle);
  int32_t EventCount() const { return events_->Count(); }
  TCustomTimer* Timer() const { return timer_; }
  uint32_t NextDueTime() const { return nextDue_; }

 protected:
  // Asserts that no event is left.
  void Dispose() override;

 private:
  void Tick(TCustomTimer* timer);
  void Hold(TMultiTimerEvent* event);
  // True when that freed the event.
  bool Unhold(TMultiTimerEvent* event);

  TCustomTimer* timer_;
  TList* events_;
  uint32_t nextDue_;
};

// The global multi-timer, made on first use.
TMultiTimerEvent* AddTimerEvent(const TTimerEventMethod& handler, uint32_t interval, int32_t tag);
void RemoveTimerEvent(TMultiTimerEvent*& handle);

// Keeps one event of the global multi-timer on or off; held inside its owner.
struct TTimerLink {
  TMultiTimerEvent* event = nullptr;
  TTimerEventMethod handler;
  uint32_t interval = 0;
  int32_t tag = 0;

  bool IsActive() const { return event != nullptr; }
  void SetActive(bool value);
  void Restart();
  void SetHandler(const TTimerEventMethod& method);
  void SetInterval(uint32_t ms);
  void Stop();
};

}  // namespace cv
