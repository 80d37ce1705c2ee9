/*
 * Decodes one pass of a sound into a looping output buffer and shapes its level with a linear
 * gain. After Open, Prepare decodes the first stretch ahead and StartFadeIn starts the buffer.
 * From then on the buffer's handlers do the work: InitialFill hands over the prepared data, Fill
 * decodes more and Rewrite fades what is already queued. Gain and deadline are shared between
 * threads under envelopeLock_. The end of the data and the end of a fade-out both lead to
 * Finished, which sets the deadline and hands the instance to the channel killer.
 */
#include "media/MusicChannel.h"

#include <cmath>
#include <cstring>

#include "core/cxExceptions.h"
#include "media/ChannelKiller.h"
#include "media/MusicClasses.h"
#include "media/MusicTypes.h"

namespace cv {

namespace {

constexpr const char16_t* kUnitName = u"MusicChannel";
constexpr int kLineOwnerAtOpen = 149;
constexpr int kLineOwnerAtDispose = 193;
constexpr int kLineSampleSizeCopy = 294;
constexpr int kLineSampleSizeScale = 352;
constexpr int kLinePrepareStarted = 383;

inline int32_t RoundSample(float value) { return static_cast<int32_t>(std::nearbyint(value)); }

}  // namespace

TMusicChannel::TMusicChannel(TChannelMusic* owner, TWaveOutDevice* device, const TMediaInfo& info) : owner_(owner) {
  // -1 means that no end has been set yet; Finished tests for it, so that the killer gets the
  // instance only once.
  deadline_ = -1;
  info_ = info;
  outputFormat_ = info.Format;
  if (info.FormatCode == kFormatFloatWave || outputFormat_.wBitsPerSample == 24 ||
      outputFormat_.wBitsPerSample == 32) {
    // The converter resamples these to the standard format, so the buffer
    // plays that, whatever the file's own rate.
    outputFormat_ = StandardWaveFormat;
  } else if (outputFormat_.wFormatTag != WAVE_FORMAT_PCM) {
    // Compressed formats keep their rate and channels and are played as 16-bit PCM: 44100 Hz
    // stereo gives blocks of 4 bytes and 176400 bytes per second.
    outputFormat_.wFormatTag = WAVE_FORMAT_PCM;
    outputFormat_.wBitsPerSample = 16;
    outputFormat_.nBlockAlign = static_cast<WORD>(outputFormat_.nChannels * 2);
    outputFormat_.nAvgBytesPerSec = outputFormat_.nSamplesPerSec * outputFormat_.nBlockAlign;
    outputFormat_.cbSize = 0;
  }
  frameBytes_ = static_cast<uint32_t>(outputFormat_.nChannels) * outputFormat_.wBitsPerSample / 8u;
  envelopeLock_ = New<TCriticalSection>();
  if (!device) return;
  buffer_ = device->CreateBuffer(outputFormat_);
  // A buffer the device could not make leaves the instance not created, so
  // its channel drops it.
  if (!buffer_ || frameBytes_ == 0) return;
  buffer_->OnInitialFill = TWaveOutFillMethod::Of<&TMusicChannel::InitialFill>(this);
  buffer_->OnRewrite = TWaveOutFillMethod::Of<&TMusicChannel::Rewrite>(this);
  buffer_->OnFill = TWaveOutFillMethod::Of<&TMusicChannel::Fill>(this);
  created_ = true;
}

// A virtual name opens no stream and goes to the streamless hook, or to the factory with a null
// stream when that hook is not installed.
bool TMusicChannel::Open(const std::u16string& name) {
  if (!owner_) AssertFailure(u"", kUnitName, kLineOwnerAtOpen);
  fileName_ = name;
  TMusicPlayerClass* player = owner_->Player();
  TStreamOpenHandler opener = player ? player->GetStreamOpener() : TStreamOpenHandler();
  TVirtualStreamNameHook isVirtual = GetVirtualStreamNameHook();
  try {
    if (!(isVirtual && isVirtual(name))) {
      std::u16string stripped = StripQuerySuffix(name);
      if (info_.WrappedMpeg && info_.FormatCode == kFormatMpeg && info_.DataOffset != 0) {
        stream_ = DecoderStreamWrapper()->OpenShiftedStream(this, stripped, opener, info_.DataOffset);
        // The shifted stream already begins at the first frame, so the offset must not count
        // twice. Only this instance's copy changes; the channel's info keeps the offset for later
        // instances.
        info_.DataOffset = 0;
      } else {
        stream_ = DecoderStreamWrapper()->OpenStream(this, stripped, opener);
      }
    }
  } catch (const Exception& e) {
    AudioTraceLog()->AddLine(u"TMusicChannel.Open: " + e.Message());
    return false;
  }
  TStreamlessConverterHook streamless = GetStreamlessConverterHook();
  if (stream_ || !streamless) {
    TConverterFactoryHook factory = GetConverterFactoryHook();
    converter_ = factory ? factory(stream_, name, info_) : nullptr;
  } else {
    converter_ = streamless(player, name);
  }
  if (!converter_) return false;
  converter_->SetStream(stream_);
  return converter_->Open(info_);
}

// May be called again before the start, as a seek does: the same buffer is then refilled from the
// new position.
void TMusicChannel::Prepare(uint32_t start) {
  if (fadeState_.load() != kNotStarted) AssertFailure(u"", kUnitName, kLinePrepareStarted);
  startMs_ = start;
  converter_->Seek(start);
  uint32_t n = buffer_->GetInitialFillSize();
  if (!preBuffer_) preBuffer_ = new std::vector<uint8_t>(n);
  endOfStream_.store(!converter_->Read(n));
  std::memcpy(preBuffer_->data(), converter_->OutBuffer()->Data(), n);
  converter_->OutBuffer()->Consume(n);
}

void TMusicChannel::StartFadeIn(int32_t ms) {
  if (!preBuffer_) Prepare(0);
  {
    TLockScope<TCriticalSection> guard(envelopeLock_);
    fadeState_.store(kPlaying);
    // At 44100 Hz, 10 ms make 441 frames and a step of 1/441. With 0 ms the count is raised to 1:
    // the first frame is silent, the second has full gain.
    fadeInFrames_ = std::max<int32_t>(1, static_cast<int32_t>(outputFormat_.nSamplesPerSec * static_cast<int64_t>(ms) / 1000));
    fadingIn_ = true;
    gain_ = 0;
    step_ = 1.0f / static_cast<float>(fadeInFrames_);
  }
  buffer_->Start();
}

// A negative time changes nothing. The gain goes on from its present value, so a fade-out that
// cuts into a fade-in at 0.5 is silent after about half its frames.
void TMusicChannel::StartFadeOut(int32_t ms) {
  int64_t frames = outputFormat_.nSamplesPerSec * static_cast<int64_t>(ms) / 1000;
  if (frames < 0) return;
  stopPosition_.store(GetPosition());
  {
    TLockScope<TCriticalSection> guard(envelopeLock_);
    fadeOutFrames_ = std::max<int32_t>(1, static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX)));
    fadingIn_ = false;
    step_ = 1.0f / static_cast<float>(fadeOutFrames_);
    fadeState_.store(kStopping);
    // Lets Finished replace a deadline that the end of the data has already set, since the fade
    // can end sooner.
    fadeOutPending_ = true;
  }
  buffer_->RequestRewrite();
}

float TMusicChannel::Gain() {
  TLockScope<TCriticalSection> guard(envelopeLock_);
  return gain_;
}

void TMusicChannel::ScaleFrame(const uint8_t* source, uint8_t* destination) {
  const float gain = gain_;
  if (outputFormat_.wBitsPerSample == 16) {
    for (uint32_t c = 0; c < frameBytes_; c += 2) {
      int16_t s;
      std::memcpy(&s, source + c, 2);
      auto scaled = static_cast<int16_t>(std::clamp(RoundSample(static_cast<float>(s) * gain), -32768, 32767));
      std::memcpy(destination + c, &scaled, 2);
    }
    return;
  }
  // 8-bit samples are unsigned around 128, so their distance from it is scaled: at gain 0.5, 28
  // becomes 78 and 228 becomes 178.
  for (uint32_t c = 0; c < frameBytes_; ++c) {
    int32_t s = source[c];
    int32_t scaled = s <= 128 ? 128 - RoundSample(static_cast<float>(128 - s) * gain)
                              : RoundSample(static_cast<float>(s - 128) * gain) + 128;
    destination[c] = static_cast<uint8_t>(std::clamp(scaled, 0, 255));
  }
}

void TMusicChannel::StepEnvelope(uint32_t handled) {
  if (fadingIn_) {
    gain_ += step_;
    if (gain_ >= 1.0f) {
      fadingIn_ = false;
      gain_ = 1.0f;
    }
  }
  if (fadingOut_) {
    gain_ -= step_;
    if (gain_ <= 0.0f) {
      // fadingOut_ stays set, so the frames that follow are scaled by 0 and come here again;
      // Finished then changes nothing.
      Finished(handled);
      gain_ = 0.0f;
    }
  }
}

void TMusicChannel::CopyWithEnvelope(const uint8_t* source, uint8_t* destination, uint32_t count) {
  TLockScope<TCriticalSection> guard(envelopeLock_);
  if (!fadingIn_ && !fadingOut_) {
    std::memcpy(destination, source, count);
    return;
  }
  if (fadeOutFrames_ >= 1) {
    fadingIn_ = false;
    fadingOut_ = true;
  }
  const uint16_t bits = outputFormat_.wBitsPerSample;
  if (bits != 8 && bits != 16) AssertFailure(u"", kUnitName, kLineSampleSizeCopy);
  uint32_t frames = count / frameBytes_;
  uint32_t done = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    // A finished fade-in leaves the rest of a 16-bit block to the plain copy below. 8-bit data
    // goes on through ScaleFrame, where gain 1 returns each sample unchanged.
    if (bits == 16 && !fadingIn_ && !fadingOut_) break;
    ScaleFrame(source + done, destination + done);
    done += frameBytes_;
    StepEnvelope(done);
  }
  // Also takes the bytes after the last whole frame: of 10 bytes in 4-byte frames, the last 2 are
  // copied unscaled.
  std::memcpy(destination + done, source + done, count - done);
}

void TMusicChannel::ScaleInPlace(uint8_t* data, uint32_t count) {
  TLockScope<TCriticalSection> guard(envelopeLock_);
  if (!fadingOut_) return;
  const uint16_t bits = outputFormat_.wBitsPerSample;
  if (bits != 8 && bits != 16) AssertFailure(u"", kUnitName, kLineSampleSizeScale);
  uint32_t frames = count / frameBytes_;
  uint32_t done = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    ScaleFrame(data + done, data + done);
    done += frameBytes_;
    StepEnvelope(done);
  }
}

void TMusicChannel::InitialFill(TWaveOutBuffer*, void* destination, uint32_t count) {
  if (preBuffer_) {
    uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(preBuffer_->size()));
    CopyWithEnvelope(preBuffer_->data(), static_cast<uint8_t*>(destination), n);
    std::memset(static_cast<uint8_t*>(destination) + n, outputFormat_.wBitsPerSample == 8 ? 0x80 : 0, count - n);
  }
  delete std::exchange(preBuffer_, nullptr);
}

void TMusicChannel::Rewrite(TWaveOutBuffer*, void* destination, uint32_t count) {
  {
    TLockScope<TCriticalSection> guard(envelopeLock_);
    fadingOut_ = true;
    fadingIn_ = false;
  }
  // Outside the scope above, because ScaleInPlace takes the lock itself.
  ScaleInPlace(static_cast<uint8_t*>(destination), count);
}

// Decodes outside the envelope lock, so that callers of Gain or IsExpired do not wait for the
// converter. OutBuffer must hold count bytes even when Read reports the end.
void TMusicChannel::Fill(TWaveOutBuffer*, void* destination, uint32_t count) {
  bool ended = !converter_->Read(count);
  endOfStream_.store(ended);
  CopyWithEnvelope(converter_->OutBuffer()->Data(), static_cast<uint8_t*>(destination), count);
  converter_->OutBuffer()->Consume(count);
  if (ended) {
    TLockScope<TCriticalSection> guard(envelopeLock_);
    Finished(0);
  }
}

void TMusicChannel::ComputeDeadline(uint32_t offset) {
  double bytes = static_cast<double>(buffer_->GetQueuedBytes()) + offset;
  auto delay = static_cast<int32_t>(RoundToInt64(bytes / outputFormat_.nAvgBytesPerSec * 1000.0));
  // 88200 queued bytes at 176400 bytes per second give 500 ms, and 520 with the margin; a result
  // of 0 becomes a whole ring, 2020 ms.
  if (delay <= 0) delay += kRingMs;
  delay += kDeadlineMarginMs;
  deadlineTick_ = ReadMsClock();
  deadline_ = delay;
}

void TMusicChannel::Finished(uint32_t offset) {
  if (deadline_ == -1) {
    ComputeDeadline(offset);
    GetChannelKiller()->AddInstance(this);
  } else if (fadeOutPending_) {
    ComputeDeadline(offset);
  }
  fadeOutPending_ = false;
}

bool TMusicChannel::IsExpired() {
  TLockScope<TCriticalSection> guard(envelopeLock_);
  // A deadline of 520 has expired at 521 ms; -1, not yet set, never expires.
  return deadline_ >= 0 && static_cast<int64_t>(ReadMsClock() - deadlineTick_) > deadline_;
}

int32_t TMusicChannel::GetPosition() {
  return static_cast<int32_t>(buffer_->GetPlayedTime() + startMs_);
}

void TMusicChannel::SetVolume(float gain) {
  if (buffer_) buffer_->SetVolume(gain);
}

void TMusicChannel::Dispose() {
  // The buffer stops its fill thread first, and a fill still running reads
  // the buffer through this field: it is cleared only afterwards.
  if (buffer_) {
    buffer_->Free();
    buffer_ = nullptr;
  }
  // The converter goes before the stream it was given, and the envelope lock after the buffer
  // whose handlers take it.
  cv::Free(std::exchange(converter_, nullptr));
  delete std::exchange(preBuffer_, nullptr);
  if (!owner_) AssertFailure(u"", kUnitName, kLineOwnerAtDispose);
  if (stream_) {
    TMusicPlayerClass* player = owner_->Player();
    DecoderStreamWrapper()->CloseStream(this, stream_, player ? player->GetStreamCloser() : TStreamCloseHandler());
    stream_ = nullptr;
  }
  cv::Free(std::exchange(envelopeLock_, nullptr));
  TRefObject::Dispose();
}

}  // namespace cv
