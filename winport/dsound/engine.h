// Inside the sound output only: the one mixer of the process, the state of
// every secondary buffer it reads, and the clock of what has been heard.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "winport/dsound/dsound.h"
#include "winport/dsound/dsound_testing.h"

namespace winport::dsound {

// A secondary buffer as the mixer sees it; every field is guarded by the
// engine's lock.
struct BufferState {
  std::vector<uint8_t> ring;
  uint32_t frameBytes = 0;
  uint32_t ringFrames = 0;
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  bool playing = false;
  bool looping = false;
  bool lost = false;
  LONG volume = DSBVOLUME_MAX;
  float gain = 1.0f;
  // The frame the mixer reads next, and how far past it the next output
  // frame lies, in 1/kOutputRate of a frame: the source advances by rate
  // such units per output frame, so no error builds up.
  uint32_t pos = 0;
  uint32_t phase = 0;
  // Where the current run began: the buffer frame, and the output frame at
  // which it was mixed (the play cursor follows the heard frames from it).
  uint32_t startPos = 0;
  uint64_t startOutputFrame = 0;
};

class Engine {
 public:
  static Engine& Get();

  // The first open makes the output; DSERR_NODRIVER when none opens.
  HRESULT OpenOutput();
  void CloseOutput();

  std::mutex& Lock() { return lock_; }

  // Under Lock. Brings the mixer up to the present when the device no
  // longer calls back, so that cursors go on by the clock.
  void CatchUpLocked();
  void AddLocked(BufferState* buffer);
  void RemoveLocked(BufferState* buffer);

  // Under Lock, after CatchUpLocked.
  uint32_t PlayFrameLocked(const BufferState& buffer);
  uint64_t MixedLocked() const { return mixed_; }
  uint64_t HeardLocked();
  void StartLocked(BufferState& buffer);
  void StopLocked(BufferState& buffer);
  void MoveToLocked(BufferState& buffer, uint32_t frame);

  // The device's callback: mixes the next frames into out (nil discards).
  void Mix(int16_t* out, uint32_t frames);

  bool UseManual(bool manual);
  void SetManualClockless(bool clockless);
  bool IsPacedByClock();
  bool IsOpen();
  bool IsManualOpen();
  void SetLatency(uint32_t frames);
  void SetClock(MonotonicClockSource source);
  void Remove();
  void LoseAll();

 private:
  Engine() = default;
  uint64_t NowNs();
  void MixLocked(int16_t* out, uint32_t frames);
  void MixPacedLocked(int16_t* out, uint32_t frames, uint64_t now);
  bool StalledLocked(uint64_t now);

  std::mutex lock_;
  // Serialises opening and closing, which must not hold lock_ while the
  // device's callback may be waiting for it.
  std::mutex outputLock_;
  std::vector<BufferState*> buffers_;
  std::vector<int32_t> sums_;
  int openCount_ = 0;
  bool manualWanted_ = false;
  bool manual_ = false;
  bool manualClocklessWanted_ = false;
  // The device plays nothing and has no clock of its own (SDL's dummy
  // driver sleeps whole milliseconds per block and so calls back a few
  // percent fast): what is mixed, and so what counts as heard, keeps to the
  // steady clock at the output rate from the first callback on, whatever
  // the callbacks ask for.
  bool paced_ = false;
  uint64_t paceOriginNs_ = 0;
  uint64_t paceOriginFrames_ = 0;
  uint32_t sdlDevice_ = 0;
  bool removed_ = false;
  bool called_ = false;
  uint64_t mixed_ = 0;
  uint64_t mixedAtCallback_ = 0;
  uint64_t callbackNs_ = 0;
  uint64_t heard_ = 0;
  uint32_t latency_ = kDefaultLatencyFrames;
  MonotonicClockSource clock_ = nullptr;
};

// Hundredths of a decibel as a linear factor; DSBVOLUME_MIN is silence.
float GainOfVolume(LONG volume);

}  // namespace winport::dsound
