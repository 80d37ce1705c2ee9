// The show clock from the audio device: a silent looping two-second buffer
// whose play cursor becomes a millisecond clock, and the millisecond timer
// slewed toward it by at most 1 ms every 10 ms, so that the clock callers
// read is smooth, never jumps and still follows the device. It starts with
// the buffer's first heard frame, which a reader asking while it waits
// finds at once rather than at the next poll.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/SysLock.h"
#include "media/WaveOutDevice.h"
#include "media/winDSEventThread.h"
#include "winport/dsound/dsound.h"

namespace cv {

class TwinTimerChannel : public TTimerChannel {
 public:
  static constexpr uint32_t kBufferFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_LOCSOFTWARE;
  static constexpr uint32_t kPollPeriodMs = 10;
  // Polls between two reads of the play cursor.
  static constexpr uint32_t kPollsPerRead = 10;
  static constexpr uint32_t kRingMs = 2000;
  static constexpr uint32_t kLostRetryMs = 10;
  // A device whose cursor has not moved this long after Play never
  // started: the clock goes on by the millisecond timer.
  static constexpr uint32_t kStartTimeoutMs = 1000;

  // Raises "WaveOutDevice is not TwinWaveOutDevice" for another device and
  // "SoundBuffer = nil" when no buffer could be made.
  explicit TwinTimerChannel(TWaveOutDevice* device);

  int32_t GetTime() override;
  void SetTime(int32_t ms) override;
  bool IsPlaying() override { return playing_.load(); }
  void Play() override;
  void Stop() override;

  uint32_t GetCursorTime();
  // One step of the poll thread.
  void Poll();
  // True while the clock runs on the millisecond timer alone because the
  // device did not start.
  bool OnMillisecondClock() const { return fallback_.load(); }

 protected:
  void Dispose() override;

 private:
  DWORD ReadPlayCursor(int line);
  // Under the lock, while waiting: starts the clock once the device has
  // begun to play the buffer, or falls back after the time-out; true when
  // the clock runs.
  bool StartLocked(uint32_t now);
  bool StartWhenHeard();
  void PlayBuffer();
  void StopPollThread();

  IDirectSound8* directSound_;
  IDirectSoundBuffer* soundBuffer_;
  uint32_t size_;
  uint32_t cursorTick_;
  uint32_t lastCursor_;
  TCriticalSection* lock_;
  uint32_t accumulated_;
  TDSEventThread* thread_;
  uint32_t pollCount_;
  std::atomic<bool> playing_;
  uint32_t startTime_;
  std::atomic<int32_t> base_;
  // Subtracted from the cursor clock: 0 while the clock follows the device
  // from its start, the difference of the two clocks when the device began
  // only after the clock fell back to the millisecond timer.
  uint32_t cursorOffset_;
  std::atomic<bool> waiting_;
  std::atomic<bool> fallback_;
  uint32_t playTick_;
};

}  // namespace cv
