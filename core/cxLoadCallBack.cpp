/*
 * Lets a long load ask, between steps, whether to go on. LoadCallback uses the current mode as an
 * index into a table of methods and calls the chosen one on a single shared object. The mode, the
 * object and the time of the last yield are atomics, so threads can share them without a lock.
 */
#include "core/cxLoadCallBack.h"

#include "core/SysLock.h"
#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cxLoadCallBack";
constexpr uint32_t kYieldIntervalMs = 5;

using TCallbackMethod = bool (TDefCallBack::*)(TRefObject*);
// Indexed by the mode, so the order must follow the kLoadYield values 0 to 3.
constexpr TCallbackMethod kMethods[] = {&TDefCallBack::GoOn, &TDefCallBack::YieldSleep0, &TDefCallBack::YieldSleep1,
                                        &TDefCallBack::Stop};

// The callback's object is made on first use, so a program that never
// loads keeps no object for it.
struct LoadCallbackUnit {
  std::atomic<TDefCallBack*> object{nullptr};
  std::atomic<uint8_t> mode{kLoadYieldNone};

  ~LoadCallbackUnit() { cv::Free(object.exchange(nullptr)); }

  TDefCallBack* Object() {
    TDefCallBack* current = object.load();
    if (current) return current;
    auto* made = New<TDefCallBack>();
    made->RestartMeasure();
    // When two threads make the object at once, the loser frees its own and returns the winner's,
    // which the failed exchange left in current.
    if (object.compare_exchange_strong(current, made)) return made;
    cv::Free(made);
    return current;
  }
};

__attribute__((init_priority(105))) LoadCallbackUnit unit;

uint32_t ClockLow() { return static_cast<uint32_t>(GetClockMs()); }

}  // namespace

bool TDefCallBack::GoOn(TRefObject*) { return true; }

bool TDefCallBack::YieldSleep0(TRefObject*) { return YieldEvery5Ms(0); }

bool TDefCallBack::YieldSleep1(TRefObject*) { return YieldEvery5Ms(1); }

bool TDefCallBack::Stop(TRefObject*) { return false; }

void TDefCallBack::RestartMeasure() { lastYield_.store(ClockLow()); }

bool TDefCallBack::YieldEvery5Ms(uint32_t sleepMs) {
  uint32_t now = ClockLow();
  // The signed difference survives the 32-bit clock's wrap: from 4294967290 to 4 is 10 ms, so it
  // yields.
  if (static_cast<int32_t>(now - lastYield_.load()) > static_cast<int32_t>(kYieldIntervalMs)) {
    Sleep(sleepMs);
    lastYield_.store(ClockLow());
  }
  return true;
}

bool LoadCallback(TRefObject* sender) { return (unit.Object()->*kMethods[unit.mode.load()])(sender); }

void SetLoadYieldMode(uint8_t mode) {
  // LoadCallback indexes its table without a range check.
  if (mode > kLoadYieldStop) AssertFailure(u"", kUnit, __LINE__);
  uint8_t old = unit.mode.load();
  if (mode == old) return;
  if (mode == kLoadYieldSleep1)
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
  else if (old == kLoadYieldSleep1)
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
  unit.Object()->RestartMeasure();
  unit.mode.store(mode);
}

uint8_t LoadYieldMode() { return unit.mode.load(); }

}  // namespace cv
