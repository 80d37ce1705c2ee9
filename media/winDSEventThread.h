// The thread that keeps one sound buffer filled: it runs a start step once,
// then a tick whenever it is notified or its period has passed, until it is
// stopped. Also holds DirectSound's entry point, looked up when the unit
// starts.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/cvMethod.h"
#include "winport/dsound/dsound.h"
#include "winport/wintypes.h"

namespace cv {

using TDSEventMethod = TMethod<void()>;

class TDSEventThread : public TRefObject {
 public:
  static constexpr uint32_t kFillPeriodMs = 100;
  // How long destruction waits before it reports the thread as left running.
  static constexpr uint32_t kStopWaitMs = 1000;

  // The thread is made suspended; Resume lets it run.
  TDSEventThread(const TDSEventMethod& onStart, const TDSEventMethod& onTick, uint32_t periodMs = kFillPeriodMs);

  void Resume();
  // Wakes the thread for a tick now.
  void Notify();

 protected:
  // Stops the thread. It is never terminated from outside: one that has not
  // ended after kStopWaitMs is logged as left running and waited for, since
  // its owner's handlers refuse to run once the owner has stopped.
  void Dispose() override;

 private:
  friend void StepDSEventThreads();
  static DWORD ThreadProc(LPVOID parameter);
  void Step();

  HANDLE thread_;
  DWORD threadId_;
  TDSEventMethod onTick_;
  TDSEventMethod onStart_;
  HANDLE stopEvent_;
  HANDLE notifyEvent_;
  uint32_t periodMs_;
  bool stepped_;
  bool started_;
};

// While set, threads made afterwards do not run by themselves: each call of
// StepDSEventThreads runs one step of every such thread (the start step
// first, then one tick per call), in the order they were made. For tests.
void SetDSEventThreadsStepped(bool stepped);
void StepDSEventThreads();

// DirectSoundCreate8 as the unit found it in "dsound.dll"; nil when the
// library or the entry point is missing.
using TDirectSoundCreate8 = HRESULT (*)(const GUID* device, LPDIRECTSOUND8* directSound, IUnknown* outer);
TDirectSoundCreate8 GetDirectSoundCreate8();

}  // namespace cv
