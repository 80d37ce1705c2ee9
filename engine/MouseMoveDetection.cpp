/*
 * Tells real mouse movement from jitter and measures how long the mouse has rested since.
 */
#include "engine/MouseMoveDetection.h"

#include <cstdlib>

#include "core/SysLock.h"

namespace cv {

namespace {

int32_t Now() { return static_cast<int32_t>(ReadMsClock()); }

// 32-bit arithmetic, as the millisecond clock wraps.
int32_t Since(int32_t now, int32_t then) { return static_cast<int32_t>(uint32_t(now) - uint32_t(then)); }

}  // namespace

bool TMouseMoveDetector::Moved(int32_t x, int32_t y) {
  if (Count == 0) {
    LastX = x;
    LastY = y;
    Count = 1;
    return false;
  }
  const int64_t d = std::llabs(int64_t(x) - LastX) + std::llabs(int64_t(y) - LastY);
  // The stored point stays put after a small move, so slow steps in one direction add up past the
  // threshold.
  if (d <= kMoveThreshold) return false;
  LastX = x;
  LastY = y;
  LastMoveTime = Now();
  if (Count < INT32_MAX) ++Count;
  return true;
}

void TMouseMoveDetector::SetIdle(bool force) {
  if (force) {
    RestartPending = false;
    // One more than the interval, since IsIdle wants strictly more: interval 0 gives 1, idle at
    // once.
    LastMoveTime = static_cast<int32_t>(uint32_t(Now()) - uint32_t(IdleInterval) - 1u);
  } else {
    RestartPending = true;
  }
}

bool TMouseMoveDetector::IsIdle() {
  if (RestartPending) {
    RestartPending = false;
    LastMoveTime = Now();
  }
  return IdleInterval < Since(Now(), LastMoveTime);
}

}  // namespace cv
