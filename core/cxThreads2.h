// The worker-thread class: a start and running handshake over a running
// mutex and a started event, a stop bounded to 3000 ms, and the exceptions
// of the thread machinery. Also tells whether the caller is the main thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cxExceptions.h"

namespace cv {

class EThreadError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

class EMutexTakeOwnershipError : public EThreadError {
 public:
  using EThreadError::EThreadError;
};

// True on the thread that initialised the threads unit.
bool IsMainThread();

// The text logged when a thread that ignored Terminate is left running on
// its own; the object stays allocated until the thread has ended.
extern const char16_t* const kThreadLeftRunningText;

class TThread : public TRefObject {
 public:
  // How long Dispose waits for the thread after Terminate.
  static constexpr uint32_t kStopTimeoutMs = 3000;

  TThread();

  // False when the thread still runs, when shutdown has begun or when no
  // operating-system thread could be made.
  bool Start();
  // Sets Terminated; descendants extend it to wake their thread.
  virtual void Terminate();
  bool Terminated() const { return terminated_.load(); }
  // From Start until the worker has exited.
  bool IsRunning();
  // True when the thread has ended (or never started) within ms; the two
  // waits of the handshake may together take up to twice ms.
  bool WaitForMs(uint32_t ms);
  bool WaitFor();
  // A thread cannot be stopped from outside safely: Kill logs that the
  // thread is left running on its own and marks it so; Dispose then keeps
  // the object until the thread has ended.
  void Kill();
  int GetPriority();
  bool SetPriority(int priority);

 protected:
  // The thread's work; polls Terminated and returns when it is set.
  virtual void Execute() = 0;
  // Runs on the new thread instead of Execute when shutdown began before
  // the thread got going.
  virtual void StartRefused() {}
  // Frees what the running thread may still touch. Runs once, when the
  // thread can no longer be running: from Dispose after the thread ended,
  // or from the thread itself when it ends after it was left running.
  virtual void ReleaseThreadObjects() {}
  void Dispose() override;

 private:
  enum RunState : int32_t { kIdle, kRunning, kEnded, kLeftRunning };

  static DWORD ThreadProc(void* parameter);
  void CloseThreadObjects();
  void FinishLeftRunning();

  TMutex* runningMutex_;
  HANDLE handle_;
  std::atomic<bool> terminated_;
  TEvent* startedEvent_;
  std::atomic<int32_t> runState_;
  std::atomic<DWORD> threadId_;
  std::atomic<bool> killed_;
};

}  // namespace cv
