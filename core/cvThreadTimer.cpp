/*
 * Turns the time-outs of a worker thread into ticks that run on the thread dispatching the event
 * list. Changed copies the timer's settings to the worker inside its monitor and wakes it when
 * they differ; Loop waits out the interval, and PostTick queues the timer itself as the message
 * data. HandleEvent then calls DoTimer and clears tickPending_, which until then holds back
 * further ticks. Disconnect stops the worker before the handlers are unregistered.
 */
#include "core/cvThreadTimer.h"

#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_sync.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvThreadTimer";

struct Entered {
  cvMonitors::TMonitor* monitor;
  ~Entered() { monitor->Leave(); }
};

}  // namespace

TTimeMonitor::TTimeMonitor() { wake_ = New<TEvent>(); }

void TTimeMonitor::Dispose() {
  cv::Free(std::exchange(wake_, nullptr));
  TActiveMonitor::Dispose();
}

void TTimeMonitor::Loop() {
  uint32_t waitMs = INFINITE;
  bool wasRunning = false;
  for (;;) {
    wake_->WaitFor(waitMs);
    Enter();
    Entered guard{this};
    // Changed signals inside this same monitor, so no wake is lost between the reset and the
    // reading of the settings below.
    wake_->Reset();
    if (TerminateRequested()) return;
    // Any change of state or interval wakes the loop without a tick; only a
    // wait that ran out with the same settings ticks.
    if (wasRunning && enabled_ && interval_ == waitMs && timer_) timer_->PostTick();
    wasRunning = enabled_;
    waitMs = enabled_ ? interval_ : INFINITE;
  }
}

TThreadTimer::TThreadTimer(TPostEventList* eventList, uint32_t stopId, uint32_t tickId)
    : TCustomTimer(kDefaultIntervalMs) {
  CV_ASSERT(eventList, u"TThreadTimer: no event list", kUnit);
  eventList_ = eventList;
  stopId_ = stopId;
  TEventMethod handler = TEventMethod::Of<&TThreadTimer::HandleEvent>(this);
  if (tickId == kNoEventId) {
    tickId_ = eventList_->AddEvent(handler);
  } else {
    tickId_ = tickId;
    eventList_->Register(tickId_, handler);
  }
  if (stopId_ != kNoEventId) eventList_->Register(stopId_, handler);
}

void TThreadTimer::Changed() {
  if (!eventList_) return;
  bool run = Enabled() && Interval() != 0;
  if (!run && !worker_) return;
  bool fresh = false;
  if (!worker_) {
    worker_ = New<TTimeMonitor>();
    worker_->timer_ = this;
    fresh = true;
  }
  {
    worker_->Enter();
    Entered guard{worker_};
    if (run != worker_->enabled_ || (run && Interval() != worker_->interval_)) worker_->wake_->Signal();
    worker_->enabled_ = run;
    worker_->interval_ = Interval();
  }
  if (fresh) {
    TTimeMonitor* worker = worker_;
    worker_->StartThread([worker] { worker->Loop(); }, false);
  }
}

void TThreadTimer::PostTick() {
  if (tickPending_ || !eventList_) return;
  // The list frees the data of a posted message, which gives this reference back; until then it
  // keeps the timer alive.
  AddRef();
  tickPending_ = true;
  eventList_->Post(tickId_, this);
}

void TThreadTimer::HandleEvent(TRefObject* sender, uint32_t id, TRefObject* data) {
  if (sender != eventList_) return;
  if (id == tickId_ && data == this) {
    DoTimer();
    // The handler may have disconnected the timer, which leaves no worker to lock.
    if (worker_) {
      worker_->Enter();
      Entered guard{worker_};
      tickPending_ = false;
    }
  } else if (id == stopId_) {
    Disconnect();
  }
}

void TThreadTimer::Disconnect() {
  if (TTimeMonitor* worker = std::exchange(worker_, nullptr)) {
    {
      worker->Enter();
      Entered guard{worker};
      worker->Terminate();
      worker->timer_ = nullptr;
      worker->enabled_ = false;
      worker->wake_->Signal();
    }
    // Waits outside the monitor, because Loop must enter it once more to see the termination
    // request.
    worker->WaitForThread();
    worker->Free();
  }
  if (TPostEventList* list = std::exchange(eventList_, nullptr)) {
    TEventMethod handler = TEventMethod::Of<&TThreadTimer::HandleEvent>(this);
    list->Unregister(tickId_, handler);
    if (stopId_ != kNoEventId) list->Unregister(stopId_, handler);
  }
}

void TThreadTimer::Dispose() {
  // This clears eventList_, so the Changed call that disabling triggers in the base Dispose
  // returns at once.
  Disconnect();
  TCustomTimer::Dispose();
}

}  // namespace cv
