// The abstract sound output: a device that makes looping buffers and the
// timer channel, a buffer kept filled ahead of its play cursor by handlers
// of its owner, and the clock of the audio device. The player reaches the
// platform's implementation only through the device factory hook.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/cvMethod.h"
#include "winport/mmreg.h"

namespace cv {

class TWaveOutBuffer;
class TTimerChannel;

// Writes exactly count bytes of PCM in the buffer's format to destination.
using TWaveOutFillMethod = TMethod<void(TWaveOutBuffer* buffer, void* destination, uint32_t count)>;

class TWaveOutDevice : public TRefObject {
 public:
  // True when the device can make buffers.
  virtual bool IsReady() = 0;
  // A new buffer for the format, or nil when the device cannot play it.
  virtual TWaveOutBuffer* CreateBuffer(const WAVEFORMATEX& format) = 0;
  virtual TTimerChannel* CreateTimerChannel() = 0;
};

class TWaveOutBuffer : public TRefObject {
 public:
  // Set by the owner after creation; always called on the buffer's own
  // thread, never two at a time.
  TWaveOutFillMethod OnInitialFill;
  TWaveOutFillMethod OnRewrite;
  TWaveOutFillMethod OnFill;

  // Linear gain.
  virtual float GetVolume() = 0;
  virtual void SetVolume(float gain) = 0;
  // Pre-fills and begins looping playback on the buffer's thread.
  virtual void Start() = 0;
  // Asks for the queued data that is not yet audible to pass through
  // OnRewrite at the next tick.
  virtual void RequestRewrite() = 0;
  virtual uint32_t GetInitialFillSize() = 0;
  // Bytes from the play cursor forward to the mark published for the
  // handler being called (1 .. the ring's size).
  virtual uint32_t GetQueuedBytes() = 0;
  // Milliseconds of sound played since Start.
  virtual uint32_t GetPlayedTime() = 0;
};

// The show clock taken from the audio device.
class TTimerChannel : public TRefObject {
 public:
  virtual int32_t GetTime() = 0;
  virtual void SetTime(int32_t ms) = 0;
  virtual bool IsPlaying() = 0;
  virtual void Play() = 0;
  virtual void Stop() = 0;
};

// Made once per audio player; nil until the platform's unit installs it.
using TWaveOutDeviceFactoryHook = TWaveOutDevice* (*)();
TWaveOutDeviceFactoryHook GetWaveOutDeviceFactoryHook();
void SetWaveOutDeviceFactoryHook(TWaveOutDeviceFactoryHook hook);

// Makes a PCM format's block align and byte rate follow from its rate,
// channels and bits, as the header's own figures are not trusted. False for
// a format that no device can play (no channels, no rate, samples that are
// not whole bytes).
bool NormalizePcmFormat(WAVEFORMATEX& format);

// How often a looping ring of ringMs wrapped between two reads of its
// cursor: once when the new cursor lies below the old one, plus the whole
// turns that the clock says went by unseen when the reads were far apart
// (a stalled thread). Positions are the cursors in milliseconds of the
// ring, elapsedMs the clock between the reads.
uint32_t RingWrapsBetween(uint32_t oldPositionMs, uint32_t newPositionMs, uint32_t ringMs, uint32_t elapsedMs);

}  // namespace cv
