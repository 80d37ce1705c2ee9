// The system's locks and time base: global locks made at unit start and
// closed at exit, the count of threads that initialised COM, the lock
// classes over kernel objects, and the millisecond clocks.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/SysObj.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_time.h"

namespace cv {

// The 32-bit millisecond tick that every clock of the system reads:
// timeGetTime, unless a test installed a source of its own.
using TMsClockSource = uint32_t (*)();
uint32_t ReadMsClock();
// nil restores timeGetTime. GetClockMs goes on from its current value
// without a jump; only later changes of the source's value move it.
void SetMsClockSource(TMsClockSource source);

// Global locks: unnamed kernel mutexes kept in one registry, made at unit
// initialisation (on one thread) and closed by SysLockShutdown.
void CreateSysLock(HANDLE& handle);
// An abandoned lock counts as entered.
void EnterSysLock(HANDLE handle);
void LeaveSysLock(HANDLE handle);
// The number of registered global locks.
int32_t SysLockCount();

// COM for worker threads; refused once shutdown has begun.
bool EnterThreadCom();
void LeaveThreadCom();
int32_t ThreadComCount();
bool SysLockShutdownBegun();
// Stops further EnterThreadCom calls and waits up to timeoutMs for the
// threads that initialised COM; then closes the global locks, newest first.
// False (locks left open) when the threads did not end in time.
bool SysLockShutdown(uint32_t timeoutMs);

// Logical processors, queried once; never 0.
int32_t GetProcessorCount();
// Atomic; returns the previous value.
void* CompareExchangePointer(void* volatile* target, void* newValue, void* comparand);
void SysSleep(uint32_t ms);
void SleepMs(uint32_t ms);
// Milliseconds since the lock unit started, as a 32-bit difference.
int32_t GetStartupElapsedMs();

// The 64-bit millisecond clock: 0 at unit start, counting on across the
// 49.7-day wrap of the 32-bit tick.
int64_t GetClockMs();
void BeginTimerPeriod(uint32_t ms);
void EndTimerPeriod(uint32_t ms);
void GetLocalDateTime(SYSTEMTIME& time);

// The cheap re-entrant lock for short sections.
class TCriticalSection : public TRefObject {
 public:
  TCriticalSection();
  void Enter();
  void Leave();

 protected:
  void Dispose() override;

 private:
  CRITICAL_SECTION section_;
};

// Holds a lock (anything with Enter and Leave) for one scope; it is left
// also when an exception unwinds the scope.
template <class TLock>
class TLockScope {
 public:
  explicit TLockScope(TLock* lock) : lock_(lock) { lock_->Enter(); }
  ~TLockScope() { lock_->Leave(); }
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;

 private:
  TLock* lock_;
};

// A re-entrant lock on a kernel mutex: when its owner thread dies inside
// it, the next Enter gets it and the lock is flagged abandoned.
class TSafeCriticalSection : public TRefObject {
 public:
  TSafeCriticalSection();
  void Enter();
  void Leave();
  bool Abandoned() const { return abandoned_.load(); }

 protected:
  void Dispose() override;

 private:
  HANDLE handle_;
  std::atomic<bool> abandoned_;
};

// A kernel mutex whose abandonment is final: once a wait found the owner
// dead, every wait fails at once with Abandoned set.
class TMutex : public TRefObject {
 public:
  TMutex();
  bool WaitFor(uint32_t ms, bool& abandoned);
  bool Acquire();
  // Release of the mutex (the name Release is the reference count's).
  bool ReleaseOwnership();
  bool Abandoned() const { return abandoned_.load(); }

 protected:
  void Dispose() override;

 private:
  HANDLE handle_;
  std::atomic<bool> abandoned_;
};

// Manual reset, not signalled at creation.
class TEvent : public TRefObject {
 public:
  TEvent();
  bool Signal();
  bool Reset();
  // ms may be INFINITE.
  bool WaitFor(uint32_t ms);

 protected:
  void Dispose() override;

 private:
  HANDLE handle_;
};

class TInterlockedCounter : public TRefObject {
 public:
  explicit TInterlockedCounter(int32_t initial);
  // Adds one atomically and returns the new value.
  int32_t Increment();
  int32_t Value() const;

 private:
  LONG value_;
};

}  // namespace cv
