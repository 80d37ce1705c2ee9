// Inside the platform layer only: kernel objects that WaitForSingleObject
// can wait on (mutexes, events, threads), and the deadline arithmetic that
// their waits share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "winport/internal/handles.h"
#include "winport/kernel32/kernel32_sync.h"

namespace winport {

class Waitable : public KernelObject {
 public:
  // One of WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED.
  virtual DWORD Wait(DWORD milliseconds) = 0;
};

// Called whenever an object may have become signalled (an event set, a
// mutex released, a thread ended), so that a wait on several objects looks
// at them again.
void NotifyWaitStateChanged();

// The point in steady time at which a wait of the given length ends.
inline std::chrono::steady_clock::time_point DeadlineAfter(DWORD milliseconds) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

// Waits on the condition, with the lock held by guard, until ready() holds
// or the milliseconds (INFINITE for no limit) have passed; returns ready().
template <class Ready>
bool WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& guard, DWORD milliseconds,
             Ready ready) {
  if (milliseconds != INFINITE) return condition.wait_until(guard, DeadlineAfter(milliseconds), ready);
  condition.wait(guard, ready);
  return true;
}

}  // namespace winport
