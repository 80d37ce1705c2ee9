// Inside the platform layer only: kernel objects that WaitForSingleObject
// can wait on (mutexes, events, threads), and the deadline arithmetic that
// their waits share.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "winport/internal/handles.h"
#include "winport/kernel32/kernel32_sync.h"

namespace winport {

// A wait on several objects: each of them wakes it when it may have become
// signalled.
struct MultiWaiter {
  std::mutex lock;
  std::condition_variable changed;
  bool woken = false;
};

class Waitable : public KernelObject {
 public:
  // One of WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED.
  virtual DWORD Wait(DWORD milliseconds) = 0;

  void AddWaiter(MultiWaiter* waiter);
  void RemoveWaiter(MultiWaiter* waiter);

 protected:
  // Called whenever the object may have become signalled (an event set, a
  // mutex released, a thread ended), so that the waits on several objects
  // that include it look at them again. Only this object's waiters wake:
  // mutexes are released thousands of times a second while a show plays.
  void NotifyWaitStateChanged();

 private:
  std::atomic<int> waiterCount_{0};
  std::mutex waitersLock_;
  std::vector<MultiWaiter*> waiters_;
};

// A thread that ends owning a mutex hands it to the next owner through the
// kernel, which finds it abandoned; the thread sanitizer does not follow
// that. Every thread of CreateThread takes this lock as it ends, and every
// taker of an abandoned mutex takes it too, so that what the ended thread
// did is seen to come before what the new owner does.
void PassOnThreadEnd();

// The point in steady time at which a wait of the given length ends.
inline std::chrono::steady_clock::time_point DeadlineAfter(DWORD milliseconds) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

// Waits on the condition, with the lock held by guard, until ready() holds
// or the milliseconds (INFINITE for no limit) have passed; returns ready().
// A wait of 0 only looks: a timed wait whose deadline has passed still goes
// to the kernel and sleeps, and a wait on several objects looks at each of
// them this way every time round.
template <class Ready>
bool WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& guard, DWORD milliseconds,
             Ready ready) {
  if (milliseconds == 0) return ready();
  if (milliseconds != INFINITE) return condition.wait_until(guard, DeadlineAfter(milliseconds), ready);
  condition.wait(guard, ready);
  return true;
}

}  // namespace winport
