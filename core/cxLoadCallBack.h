// The load-yield policy: the global callback that long loads call between
// steps, answering whether to go on, and the mode that selects it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/SysObj.h"

namespace cv {

// 0 goes on at once; 1 yields with Sleep(0) and 2 with Sleep(1) at most
// every 5 ms (2 also raises the process to high priority); 3 stops every
// load.
constexpr uint8_t kLoadYieldNone = 0;
constexpr uint8_t kLoadYieldSleep0 = 1;
constexpr uint8_t kLoadYieldSleep1 = 2;
constexpr uint8_t kLoadYieldStop = 3;

// The object of the callback: one static instance.
class TDefCallBack : public TRefObject {
 public:
  bool GoOn(TRefObject* sender);
  bool YieldSleep0(TRefObject* sender);
  bool YieldSleep1(TRefObject* sender);
  bool Stop(TRefObject* sender);
  // Starts the 5 ms measure from the current clock.
  void RestartMeasure();

 private:
  bool YieldEvery5Ms(uint32_t sleepMs);
  std::atomic<uint32_t> lastYield_;
};

// True: go on; false: stop loading now.
bool LoadCallback(TRefObject* sender);
// Any mode above 3 is an assertion failure.
void SetLoadYieldMode(uint8_t mode);
uint8_t LoadYieldMode();

}  // namespace cv
