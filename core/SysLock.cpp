/*
 * Wraps kernel mutexes, critical sections and events as lock objects, and keeps the process-wide
 * lock registry, COM thread count and clocks behind them. The static lockUnit sets the clock's
 * zero point at start and runs SysLockShutdown at exit, which refuses new COM threads, waits for
 * the counted ones and then closes the registered mutexes. Worker threads pair each successful
 * EnterThreadCom with LeaveThreadCom, or that wait runs into its timeout. The clock functions all
 * read the tick through ReadMsClock; the 64-bit clock adds a base that is guarded by its own
 * mutex.
 */
#include "core/SysLock.h"

#include <mutex>
#include <vector>

#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_sync.h"
#include "winport/kernel32/kernel32_threads.h"
#include "winport/ole32/ole32.h"
#include "winport/winmm/winmm.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"SysLock";
constexpr size_t kFirstRegistryCapacity = 16;
// Half the range of the 32-bit tick: a larger backward step is taken for a wrap, a smaller one for
// a tick that really went back.
constexpr uint32_t kCounterMask = 0x7FFFFFFFu;

uint32_t SystemTick() { return timeGetTime(); }

// Initialised at compile time, so LockUnit's constructor can already read the clock; atomic
// because ReadMsClock takes no lock.
std::atomic<TMsClockSource> clockSource{&SystemTick};

// The 64-bit clock: the last tick read and the base that turns it into
// milliseconds since unit start. Read, test and update form one step.
struct ClockState {
  std::mutex lock;
  uint32_t last = 0;
  int64_t base = 0;
};

ClockState& Clock() {
  static ClockState state;
  return state;
}

// The lock unit's process-wide state; it starts right after the root
// object's unit and ends just before it.
struct LockUnit {
  std::vector<HANDLE> registry;
  LONG comThreads = 0;
  std::atomic<bool> shutdown{false};
  uint32_t startTick = 0;
  bool processorsQueried = false;
  SYSTEM_INFO systemInfo{};

  LockUnit() {
    CoInitialize(nullptr);
    startTick = ReadMsClock();
    ClockState& clock = Clock();
    clock.last = startTick;
    // Makes the 64-bit clock start at 0: with a start tick of 5000 the base is -5000, and a tick
    // of 5250 gives 250.
    clock.base = -static_cast<int64_t>(startTick);
  }
  ~LockUnit() {
    SysLockShutdown(5000);
    CoUninitialize();
  }
};

__attribute__((init_priority(102))) LockUnit lockUnit;

}  // namespace

uint32_t ReadMsClock() { return clockSource.load()(); }

void SetMsClockSource(TMsClockSource source) {
  ClockState& clock = Clock();
  std::lock_guard<std::mutex> guard(clock.lock);
  clockSource.store(source ? source : &SystemTick);
  uint32_t now = ReadMsClock();
  // Keeps base + last unchanged across the switch. With base -5000 and last 6000 the clock stands
  // at 1000; if the new source reads 100, the base becomes 900 and 900 + 100 is 1000 again. The
  // source is called with the lock held, so it must not call GetClockMs itself.
  clock.base += static_cast<int64_t>(clock.last) - static_cast<int64_t>(now);
  clock.last = now;
}

void CreateSysLock(HANDLE& handle) {
  handle = CreateMutexA(nullptr, FALSE, nullptr);
  if (!handle) RaiseLastSystemError();
  auto& registry = lockUnit.registry;
  if (registry.size() == registry.capacity())
    registry.reserve(registry.empty() ? kFirstRegistryCapacity : registry.capacity() * 2);
  // The registry's copy is the one SysLockShutdown closes, so callers must not close the handle
  // themselves.
  registry.push_back(handle);
}

void EnterSysLock(HANDLE handle) {
  DWORD r = WaitForSingleObject(handle, INFINITE);
  // A wait that ends as abandoned still gives this thread the mutex, so it must be left like any
  // other.
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) AssertFailure(u"", kUnit, __LINE__);
}

void LeaveSysLock(HANDLE handle) { ReleaseMutex(handle); }

int32_t SysLockCount() { return static_cast<int32_t>(lockUnit.registry.size()); }

bool EnterThreadCom() {
  if (lockUnit.shutdown.load()) return false;
  CoInitialize(nullptr);
  InterlockedIncrement(&lockUnit.comThreads);
  return true;
}

void LeaveThreadCom() {
  // COM is closed before the count drops, so a count of 0 tells SysLockShutdown that the counted
  // threads are done with COM.
  CoUninitialize();
  InterlockedDecrement(&lockUnit.comThreads);
}

int32_t ThreadComCount() { return __atomic_load_n(&lockUnit.comThreads, __ATOMIC_SEQ_CST); }

bool SysLockShutdownBegun() { return lockUnit.shutdown.load(); }

bool SysLockShutdown(uint32_t timeoutMs) {
  lockUnit.shutdown.store(true);
  uint32_t start = ReadMsClock();
  while (ThreadComCount() > 0) {
    Sleep(0);
    // The unsigned difference stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 it is 32.
    if (ReadMsClock() - start > timeoutMs) return false;
  }
  auto& registry = lockUnit.registry;
  for (auto it = registry.rbegin(); it != registry.rend(); ++it) CloseHandle(*it);
  // An emptied registry lets the call from LockUnit's destructor follow an earlier shutdown
  // without closing a handle twice.
  registry.clear();
  return true;
}

int32_t GetProcessorCount() {
  if (!lockUnit.processorsQueried) {
    GetSystemInfo(&lockUnit.systemInfo);
    lockUnit.processorsQueried = true;
  }
  DWORD n = lockUnit.systemInfo.dwNumberOfProcessors;
  return n == 0 ? 1 : static_cast<int32_t>(n);
}

void* CompareExchangePointer(void* volatile* target, void* newValue, void* comparand) {
  return InterlockedCompareExchangePointer(target, newValue, comparand);
}

void SysSleep(uint32_t ms) { Sleep(ms); }

void SleepMs(uint32_t ms) { Sleep(ms); }

int32_t GetStartupElapsedMs() { return static_cast<int32_t>(ReadMsClock() - lockUnit.startTick); }

int64_t GetClockMs() {
  ClockState& clock = Clock();
  std::lock_guard<std::mutex> guard(clock.lock);
  uint32_t now = ReadMsClock();
  // A tick going from 0xFFFFFF00 to 0x100 fell by 0xFFFFFE00, more than half the range, so 2^32 is
  // added and the clock moves on by 512. A step from 1000 to 990 adds nothing. Each wrap is
  // noticed as long as calls are no more than 2^31 ms apart, about 24.8 days.
  if (clock.last > now && clock.last - now > kCounterMask) clock.base += int64_t(1) << 32;
  clock.last = now;
  return clock.base + now;
}

void BeginTimerPeriod(uint32_t ms) { timeBeginPeriod(ms); }

void EndTimerPeriod(uint32_t ms) { timeEndPeriod(ms); }

void GetLocalDateTime(SYSTEMTIME& time) { GetLocalTime(&time); }

TCriticalSection::TCriticalSection() { InitializeCriticalSection(&section_); }

void TCriticalSection::Enter() { EnterCriticalSection(&section_); }

void TCriticalSection::Leave() { LeaveCriticalSection(&section_); }

void TCriticalSection::Dispose() {
  DeleteCriticalSection(&section_);
  TRefObject::Dispose();
}

TSafeCriticalSection::TSafeCriticalSection() {
  handle_ = CreateMutexA(nullptr, FALSE, nullptr);
  if (!handle_) RaiseLastSystemError();
}

void TSafeCriticalSection::Enter() {
  DWORD r = WaitForSingleObject(handle_, INFINITE);
  // The abandoned wait has given this thread the mutex, so the section is entered and needs its
  // Leave; the flag stays set from then on.
  if (r == WAIT_ABANDONED)
    abandoned_.store(true);
  else if (r != WAIT_OBJECT_0)
    AssertFailure(u"Error: TSafeCriticalSection.Enter", kUnit, __LINE__);
}

void TSafeCriticalSection::Leave() { ReleaseMutex(handle_); }

void TSafeCriticalSection::Dispose() {
  if (handle_) CloseHandle(handle_);
  TRefObject::Dispose();
}

TMutex::TMutex() {
  handle_ = CreateMutexA(nullptr, FALSE, nullptr);
  if (!handle_) RaiseLastSystemError();
}

// True only when the caller now owns the mutex. On false, the abandoned argument tells a dead
// owner from a timeout or a failed wait.
bool TMutex::WaitFor(uint32_t ms, bool& abandoned) {
  struct Report {
    TMutex* self;
    bool& out;
    // Runs on every return path, after the flag has its final value, so the early return reports
    // it too.
    ~Report() { out = self->abandoned_.load(); }
  } report{this, abandoned};
  if (abandoned_.load()) return false;
  DWORD r = WaitForSingleObject(handle_, ms);
  bool owned = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  if (r == WAIT_ABANDONED) abandoned_.store(true);
  // Tests the flag rather than r, since another thread may have found the owner dead during this
  // wait. Giving the mutex back wakes the next waiter, which then fails in the same way instead of
  // blocking for good.
  if (abandoned_.load()) {
    if (owned) ReleaseMutex(handle_);
    return false;
  }
  return owned;
}

bool TMutex::Acquire() {
  bool abandoned;
  return WaitFor(INFINITE, abandoned);
}

bool TMutex::ReleaseOwnership() { return ReleaseMutex(handle_) != FALSE; }

void TMutex::Dispose() {
  if (handle_) CloseHandle(handle_);
  TRefObject::Dispose();
}

TEvent::TEvent() {
  handle_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!handle_) RaiseLastSystemError();
}

// The event stays set until Reset, so waits begun later also return at once.
bool TEvent::Signal() { return SetEvent(handle_) != FALSE; }

bool TEvent::Reset() { return ResetEvent(handle_) != FALSE; }

bool TEvent::WaitFor(uint32_t ms) { return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }

void TEvent::Dispose() {
  if (handle_) CloseHandle(handle_);
  TRefObject::Dispose();
}

TInterlockedCounter::TInterlockedCounter(int32_t initial) : value_(initial) {}

int32_t TInterlockedCounter::Increment() { return InterlockedIncrement(&value_); }

int32_t TInterlockedCounter::Value() const { return __atomic_load_n(&value_, __ATOMIC_SEQ_CST); }

}  // namespace cv
