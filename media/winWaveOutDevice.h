// The sound output on DirectSound: the device with its cooperative level,
// and the looping two-second buffers that a fill thread keeps about 1.5 s
// ahead of the play cursor. Installs the device factory hook at start.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/SysLock.h"
#include "media/WaveOutDevice.h"
#include "media/winDSEventThread.h"
#include "winport/dsound/dsound.h"

namespace cv {

class TWinWaveOutDevice : public TWaveOutDevice {
 public:
  TWinWaveOutDevice();

  bool IsReady() override { return ready_; }
  // nil when the device cannot play the format.
  TWaveOutBuffer* CreateBuffer(const WAVEFORMATEX& format) override;
  TTimerChannel* CreateTimerChannel() override;

  IDirectSound8* DirectSound() const { return directSound_; }

 protected:
  void Dispose() override;

 private:
  IDirectSound8* directSound_;
  bool ready_;
};

class TWinWaveOutBuffer : public TWaveOutBuffer {
 public:
  // 2 s at the format's rate: never more than a ring of this many bytes.
  static constexpr uint32_t kMaxRingBytes = 2 * DSBFREQUENCY_MAX * 2 * 2;
  static constexpr uint32_t kBufferFlags =
      DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE;
  static constexpr uint32_t kRingMs = 2000;
  static constexpr uint32_t kRewriteLeadDivisor = 40;
  static constexpr uint32_t kLostRetryMs = 10;

  // Raises "WaveOutDevice is not TWinWaveOutDevice" for another device.
  // The format is taken with its block align and byte rate made to follow
  // from its rate, channels and bits. IsUsable tells whether DirectSound
  // made the buffer.
  TWinWaveOutBuffer(TWaveOutDevice* device, uint32_t size, const WAVEFORMATEX& format);

  bool IsUsable() const { return soundBuffer_ != nullptr; }
  const WAVEFORMATEX& Format() const { return format_; }
  uint32_t Size() const { return size_; }
  uint32_t MaxChunk() const { return maxChunk_; }
  uint32_t RewriteLead() const;

  float GetVolume() override;
  void SetVolume(float gain) override;
  void Start() override;
  void RequestRewrite() override;
  uint32_t GetInitialFillSize() override;
  uint32_t GetQueuedBytes() override;
  uint32_t GetPlayedTime() override;

  // The start step and the tick of the fill thread.
  void StartStep();
  void FillThreadProc();

 protected:
  void Dispose() override;

 private:
  uint32_t RoundToBlock(uint32_t bytes) const;
  void CallRegions(const TWaveOutFillMethod& handler, uint32_t from, uint32_t length, uint32_t firstMark);
  void UpdatePositionClock();
  // Bytes queued ahead of the play cursor, counted from what was written
  // and what was played since the start, so that a full ring and one the
  // cursor has overtaken are told apart.
  uint32_t QueuedAhead(DWORD play);

  std::atomic<float> volume_;
  TWinWaveOutDevice* device_;
  IDirectSound8* directSound_;
  IDirectSoundBuffer* soundBuffer_;
  uint32_t size_;
  WAVEFORMATEX format_;
  TCriticalSection* lock_;
  std::atomic<bool> stopped_;
  TDSEventThread* thread_;
  std::atomic<bool> rewritePending_;
  uint32_t writePos_;
  uint32_t maxChunk_;
  TSafeCriticalSection* positionLock_;
  uint32_t playedMs_;
  uint32_t lastCursor_;
  uint32_t cursorTick_;
  std::atomic<uint32_t> writeMark_;
  uint64_t written_;
  uint64_t played_;
  DWORD playedCursor_;
  uint32_t playedTick_;
};

// The factory that the unit installs as the device factory hook.
TWaveOutDevice* CreateWinWaveOutDevice();

}  // namespace cv
