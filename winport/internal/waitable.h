// Inside the platform layer only: kernel objects that WaitForSingleObject
// can wait on (mutexes, events, threads), and the deadline arithmetic that
// their waits share.
#pragma once

#include <chrono>

#include "winport/internal/handles.h"

namespace winport {

class Waitable : public KernelObject {
 public:
  // One of WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED.
  virtual DWORD Wait(DWORD milliseconds) = 0;
};

// The point in steady time at which a wait of the given length ends.
inline std::chrono::steady_clock::time_point DeadlineAfter(DWORD milliseconds) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace winport
