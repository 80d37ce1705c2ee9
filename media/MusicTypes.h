// The ground every sound converter stands on: the standard PCM format, the
// audio trace log, and the one lock-protected access through which
// channels, format readers, decoders and decoder plug-ins use their streams.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/SysLock.h"
#include "core/cvStream.h"
#include "core/cxLog.h"
#include "winport/mmreg.h"

namespace cv {

// Wave format tags beside PCM and the ADPCM ones of the platform.
constexpr WORD kWaveTagIeeeFloat = 0x0003;
constexpr WORD kWaveTagMpegLayer3 = 0x0055;

// 44100 Hz, 2 channels, 16 bits: the target of every resampling.
extern const WAVEFORMATEX StandardWaveFormat;

// Formats compare as their 18 header bytes.
bool SameWaveFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b);

// Rounds half to even; out-of-range values saturate and NaN gives 0.
int64_t RoundToInt64(double value);

// The process-wide log of the audio parts. It discards every line until an
// output is attached with SetOutput.
TLog* AudioTraceLog();

// The name without everything from its last "?" on.
std::u16string StripQuerySuffix(const std::u16string& name);

// True for a name that stands for no file (a composite sound description);
// the composite decoder installs it. nil while none is installed.
using TVirtualStreamNameHook = bool (*)(const std::u16string& name);
TVirtualStreamNameHook GetVirtualStreamNameHook();
void SetVirtualStreamNameHook(TVirtualStreamNameHook hook);

// A channel's own way to open and close its streams (a show's packed files).
using TStreamOpenHandler = std::function<TStream*(TRefObject* sender, const std::u16string& name)>;
using TStreamCloseHandler = std::function<void(TRefObject* sender, TStream* stream)>;

// Every operation holds the one lock for its whole duration, so streams
// that share an underlying file never interleave their seeks and reads.
class TStreamWrapperClass : public TRefObject {
 public:
  static constexpr uint32_t kOriginStart = 0;
  static constexpr uint32_t kOriginCurrent = 1;
  // The offset counts back from the end: 0 gives the size.
  static constexpr uint32_t kOriginEnd = 2;

  TStreamWrapperClass();

  // The handler's stream when one is given; otherwise nil for a virtual
  // name, else the file opened for reading (EFileOpenError when it cannot).
  TStream* OpenStream(TRefObject* sender, const std::u16string& name, const TStreamOpenHandler& open);
  // As OpenStream, with the stream seen from byte shift on.
  TStream* OpenShiftedStream(TRefObject* sender, const std::u16string& name, const TStreamOpenHandler& open,
                             uint32_t shift);
  // Through the handler when one is given, else freed; a shifted stream
  // closes its inner stream and then itself.
  void CloseStream(TRefObject* sender, TStream* stream, const TStreamCloseHandler& close);

  int64_t GetPosition(TStream* stream);
  int64_t GetSize(TStream* stream);
  // Returns the new position; an unknown origin fails an assertion.
  int64_t Seek(TStream* stream, int64_t offset, uint32_t origin);
  // A short read is no error.
  int32_t Read(TStream* stream, void* buffer, int32_t count);

  void Enter() { lock_->Enter(); }
  void Leave() { lock_->Leave(); }

 protected:
  void Dispose() override;

 private:
  TSafeCriticalSection* lock_;
};

// The only instance, from unit start to unit end.
TStreamWrapperClass* DecoderStreamWrapper();

// Holds a wrapper's lock for a scope, so that several calls act as one.
class TStreamWrapperLock {
 public:
  explicit TStreamWrapperLock(TStreamWrapperClass* wrapper) : wrapper_(wrapper) { wrapper_->Enter(); }
  ~TStreamWrapperLock() { wrapper_->Leave(); }
  TStreamWrapperLock(const TStreamWrapperLock&) = delete;
  TStreamWrapperLock& operator=(const TStreamWrapperLock&) = delete;

 private:
  TStreamWrapperClass* wrapper_;
};

// The stream functions a decoder plug-in calls back into. The handle is the
// stream object the plug-in was given; every call holds the wrapper's lock.
// Origins: 0 from the start, 1 from the position, 2 from the end (the new
// position is the size plus the offset). A stream error never unwinds
// into the plug-in: the call answers -1 instead.
struct TDecoderCallbacks {
  int64_t (*Read32)(void* handle, void* buffer, uint32_t count);
  int32_t (*Tell32)(void* handle);
  int32_t (*Seek32)(void* handle, int32_t offset, uint32_t origin);
  int32_t (*Size32)(void* handle);
  // More than kMaxCallbackRead bytes fail the assertion "Too many".
  int64_t (*Read64)(void* handle, void* buffer, int64_t count);
  int64_t (*Tell64)(void* handle);
  int64_t (*Seek64)(void* handle, int64_t offset, uint32_t origin);
  int64_t (*Size64)(void* handle);
};

constexpr int64_t kMaxCallbackRead = 0x6400000;

// The table handed to every plug-in.
extern const TDecoderCallbacks DecoderCallbacks;

}  // namespace cv
