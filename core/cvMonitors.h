// Monitors: re-entrant locks with a change signal, so that a thread can wait
// inside until another one has entered. Active monitors own one worker
// thread at a time; post boxes accept messages until they are closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cxThreads2.h"

namespace cv {

// The screen's monitor shares the name: this one lives in the unit's namespace.
namespace cvMonitors {

class TMonitor : public TRefObject {
 public:
  TMonitor();
  // Re-entrant; the mutex is held once whatever the nesting.
  virtual void Enter();
  // Enters without setting the change signal: for a client that only takes
  // away what a waiter has finished, so that the waiter has nothing new to
  // re-check and sleeps on.
  void EnterQuietly();
  void Leave();
  // Called with the monitor entered: frees it until another thread enters,
  // then takes it again with the same nesting. Waiters re-check their
  // condition afterwards.
  void Wait();
  // Sleeps with the monitor free.
  void SleepUnlocked(uint32_t ms);
  int32_t Nesting() const { return nesting_; }

 protected:
  void Dispose() override;
  // Takes and releases the mutex itself, without the nesting count.
  void TakeLock();
  void ReleaseLock();

 private:
  TSafeCriticalSection* lock_;
  TCriticalSection* waitLock_;
  int32_t nesting_;
  TEvent* changed_;
};

}  // namespace cvMonitors

class TActiveThread;

class TActiveMonitor : public cvMonitors::TMonitor {
 public:
  using TProcedure = std::function<void()>;
  enum State : int32_t { kIdle = 0, kStarted = 1, kRunning = 2, kFinished = 3 };

  // Runs procedure on a new worker; with enterFirst the worker holds the
  // monitor before any client gets in. False while a worker is attached,
  // and when the thread cannot start (the state is then kFinished).
  bool StartThread(TProcedure procedure, bool enterFirst);
  // Enters, then waits while a worker started with enterFirst has not
  // entered yet.
  void Enter() override;
  // The procedure polls TerminateRequested and returns.
  virtual void Terminate();
  bool TerminateRequested() const { return terminateRequest_.load(); }
  // Waits while the procedure runs.
  void WaitForThread();
  int32_t State() const { return state_.load(); }
  // The attached worker thread; nil before it starts and after it finished.
  TThread* Worker() const;

 protected:
  void Dispose() override;

 private:
  friend class TActiveThread;

  TActiveThread* worker_;
  std::atomic<int32_t> state_;
  std::atomic<bool> terminateRequest_;
};

class TActiveThread : public TThread {
 public:
  explicit TActiveThread(TActiveMonitor::TProcedure procedure);
  // Links thread and monitor: the thread holds a reference on the monitor.
  void Attach(TActiveMonitor* monitor);
  // Unlinks both and gives up the thread's reference on the monitor.
  void Detach();
  TActiveMonitor* Monitor() const { return monitor_; }

 protected:
  void Execute() override;
  void StartRefused() override;

 private:
  // Marks the monitor finished and detaches; entered tells whether the
  // worker holds the monitor already.
  void Finish(bool entered);

  TActiveMonitor* monitor_;
  TActiveMonitor::TProcedure procedure_;
};

// Polls every 10 ms until no active monitor lives or timeoutMs passed;
// returns the count left.
int32_t WaitActiveThreadsDone(uint32_t timeoutMs);
int32_t ActiveMonitorCount();

class TPostBox : public cvMonitors::TMonitor {
 public:
  // Accepts a message; a refused one (box closed or Post false) has its
  // data released. The data belongs to the box from this call on.
  bool PostObject(int32_t code, TRefObject* data);
  // The first call closes the box and runs the close handler.
  void Close();
  bool Closed() const { return closed_; }

  virtual bool Post(int32_t code, TRefObject* data) = 0;
  virtual void CloseHandler() {}
  // Delivers a message and waits for it.
  virtual bool Send(int32_t code, TRefObject* data) = 0;

 private:
  bool closed_;
};

}  // namespace cv
