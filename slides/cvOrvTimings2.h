// The current time that the slide loader hands to the slide producer: a
// time in milliseconds behind the one-operation interface the producer
// reads it through. The engine writes it on the user-interface thread while
// the loader's worker and the slides it builds read it, so it is atomic.
#pragma once

#include <atomic>

#include "core/SysObj.h"

namespace cv {

class ITiming {
 public:
  virtual double GetTime() = 0;

 protected:
  ~ITiming() = default;
};

class TTiming : public TRefObject, public ITiming {
 public:
  explicit TTiming(double time = 0) : Time(time) {}

  double GetTime() override { return Time.load(std::memory_order_relaxed); }

  std::atomic<double> Time;
};

}  // namespace cv
