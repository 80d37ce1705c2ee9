// The worker-thread base of the show engine, the music player and the music
// loader (a thread with its own posted-event queue and a run loop of
// before-run, steps until terminated, after-run), and the disposal thread
// that frees old slide loaders and music players off the interface thread.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "core/cvMonitors.h"
#include "core/cvThreadEventList.h"
#include "core/cxThreads2.h"

namespace cv {

class TOrvThread : public TThread {
 public:
  TOrvThread();

  // Starts the operating-system thread; Running keeps the result.
  virtual bool Start();
  // Terminates, then waits without time-out until the thread ended (at once
  // for a thread that never started).
  virtual void Stop();
  // Closes the event queue first (waiting senders are released, queued and
  // later posts are freed), then sets the Terminated flag.
  void Terminate() override;

  TThreadEventList* Events() const { return events_; }
  bool Running() const { return running_.load(); }

 protected:
  // The handler of the thread's posted events; the base does nothing and
  // gives back its data argument.
  virtual TRefObject* HandleEvent(TRefObject* sender, uint32_t id, TRefObject* data);
  virtual void BeforeRun() {}
  // Runs on the worker once the steps are over; the base clears Running.
  virtual void AfterRun();
  // One round of the thread's work; must return regularly, or Stop never ends.
  virtual void Step() = 0;

  void Execute() override;
  void ReleaseThreadObjects() override;

 private:
  void OnQueuedEvent(TRefObject* sender, uint32_t id, TRefObject* data, bool& handled);

  TThreadEventList* events_;
  std::atomic<bool> running_;
};

// Objects handed over are released first in, first out on the disposal
// thread; an active monitor (the slide loader) is waited for first.
class TKillThread : public TActiveMonitor {
 public:
  TKillThread();

  // The object belongs to the disposal thread from this call on. After
  // termination was requested it is disposed before Add returns, unless that
  // would wait on a worker that still runs: such an object is told to stop
  // and freed by a thread of its own, so the caller never blocks on it.
  void Add(TRefObject* object);

  // Waits for the worker of an active monitor, then releases the object.
  static void DisposeObject(TRefObject* object);

 protected:
  void Dispose() override;

 private:
  void Run();

  TList* pending_;
  // Set by the worker, under the monitor, once it has decided to leave.
  bool workerLeft_;
};

}  // namespace cv
