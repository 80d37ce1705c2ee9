// One pass of a sound from a start position: its own converter and looping
// buffer, 1.5 s decoded ahead before it starts, and a linear fade envelope
// applied per sample frame. Faded or finished, it goes to the channel
// killer, which gives it back to its channel once it has been heard.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/SysLock.h"
#include "core/cvStream.h"
#include "media/MediaInfo.h"
#include "media/WavConverter.h"
#include "media/WaveOutDevice.h"

namespace cv {

class TChannelMusic;

class TMusicChannel : public TRefObject {
 public:
  static constexpr uint8_t kNotStarted = 0;
  static constexpr uint8_t kPlaying = 1;
  static constexpr uint8_t kStopping = 2;
  // Past the moment the last sample is heard.
  static constexpr int32_t kDeadlineMarginMs = 20;
  static constexpr int32_t kRingMs = 2000;

  TMusicChannel(TChannelMusic* owner, TWaveOutDevice* device, const TMediaInfo& info);

  // False when no stream, converter or opened converter could be had.
  bool Open(const std::u16string& name);
  // Decodes the first 1.5 s from start (ms) ahead, on the calling thread.
  void Prepare(uint32_t start);
  void StartFadeIn(int32_t ms);
  void StartFadeOut(int32_t ms);
  // The file position being heard, ms.
  int32_t GetPosition();
  void SetVolume(float gain);
  bool IsExpired();

  bool Created() const { return created_; }
  uint8_t FadeState() const { return fadeState_.load(); }
  bool EndOfStream() const { return endOfStream_.load(); }
  TChannelMusic* Owner() const { return owner_; }
  TWaveOutBuffer* Buffer() const { return buffer_; }
  const WAVEFORMATEX& OutputFormat() const { return outputFormat_; }
  float Gain();
  // The position at which the fade-out was asked for.
  int32_t StopPosition() const { return stopPosition_.load(); }

  // The buffer's handlers.
  void InitialFill(TWaveOutBuffer* buffer, void* destination, uint32_t count);
  void Rewrite(TWaveOutBuffer* buffer, void* destination, uint32_t count);
  void Fill(TWaveOutBuffer* buffer, void* destination, uint32_t count);

 protected:
  void Dispose() override;

 private:
  void CopyWithEnvelope(const uint8_t* source, uint8_t* destination, uint32_t count);
  void ScaleInPlace(uint8_t* data, uint32_t count);
  void ScaleFrame(const uint8_t* source, uint8_t* destination);
  void StepEnvelope(uint32_t handled);
  void Finished(uint32_t offset);
  void ComputeDeadline(uint32_t offset);

  TChannelMusic* owner_;
  TWaveOutBuffer* buffer_;
  bool created_;
  std::u16string fileName_;
  TStream* stream_;
  std::atomic<uint8_t> fadeState_;
  int32_t fadeOutFrames_;
  int32_t deadline_;
  uint32_t deadlineTick_;
  bool fadeOutPending_;
  std::atomic<bool> endOfStream_;
  float gain_;
  int32_t fadeInFrames_;
  float step_;
  uint32_t startMs_;
  TMediaInfo info_;
  TWavConverter* converter_;
  uint32_t frameBytes_;
  WAVEFORMATEX outputFormat_;
  bool fadingOut_;
  bool fadingIn_;
  std::vector<uint8_t>* preBuffer_;
  // Guards the envelope and the deadline, which the fill thread, the
  // channel's callers and the killer share.
  TCriticalSection* envelopeLock_;
  std::atomic<int32_t> stopPosition_;
};

}  // namespace cv
