// The concrete timer: a worker thread waits for the interval and posts one
// tick at a time into a posting event list, so the handler runs on the
// list's owner thread and ticks never pile up.
#pragma once

#include <cstdint>

#include "core/SysLock.h"
#include "core/cvEventList.h"
#include "core/cvMonitors.h"
#include "core/cvTimer2.h"

namespace cv {

class TThreadTimer;

// The worker: waits on its wake event for the interval and calls the tick
// callback when a wait ran out unchanged.
class TTimeMonitor : public TActiveMonitor {
 public:
  TTimeMonitor();

 protected:
  void Dispose() override;

 private:
  friend class TThreadTimer;
  void Loop();

  TEvent* wake_;
  TThreadTimer* timer_;
  bool enabled_;
  uint32_t interval_;
};

class TThreadTimer : public TCustomTimer {
 public:
  static constexpr uint32_t kDefaultIntervalMs = 1000;

  // tickId kNoEventId takes a fresh id; a stopId other than kNoEventId also
  // disconnects the timer when that event is called.
  TThreadTimer(TPostEventList* eventList, uint32_t stopId, uint32_t tickId);

  uint32_t TickId() const { return tickId_; }
  // Ends the worker and unregisters the handlers; later changes do nothing.
  void Disconnect();
  bool Connected() const { return eventList_ != nullptr; }

 protected:
  void Changed() override;
  void Dispose() override;

 private:
  friend class TTimeMonitor;
  // On the worker, inside its monitor.
  void PostTick();
  void HandleEvent(TRefObject* sender, uint32_t id, TRefObject* data);

  TTimeMonitor* worker_;
  TPostEventList* eventList_;
  uint32_t tickId_;
  uint32_t stopId_;
  bool tickPending_;
};

}  // namespace cv
