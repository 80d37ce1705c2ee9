// Decides from successive mouse positions whether the mouse really moved
// (more than 5 pixels), and whether it has rested for the idle interval.
#pragma once

#include <cstdint>

#include "core/SysObj.h"

namespace cv {

class TMouseMoveDetector : public TRefObject {
 public:
  // A move counts when |dx| + |dy| is above this.
  static constexpr int32_t kMoveThreshold = 5;

  // The first point only records; later ones count when far enough.
  bool Moved(int32_t x, int32_t y);
  // True: idle at once. False: the idle time restarts at the next IsIdle.
  void SetIdle(bool force);
  bool IsIdle();

  int32_t Count;
  bool RestartPending;
  int32_t LastX, LastY;
  // The millisecond clock, 32 bits.
  int32_t LastMoveTime;
  int32_t IdleInterval;
};

}  // namespace cv
