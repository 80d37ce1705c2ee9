/*
 * Gives the sound code and decoder plug-ins one locked way to reach their streams, and holds the
 * format and rounding helpers they share. A plug-in calls through DecoderCallbacks with a stream
 * as its handle; the adapter behind the entry runs the wrapper's operation inside GuardedCall. The
 * wrapper, the trace log and the name hook live in one static unit. Some paths take the wrapper's
 * lock again on a thread that already holds it, such as CallbackSeek calling Seek, so the lock
 * must stay re-entrant.
 */
#include "media/MusicTypes.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/cxFileStream.h"
#include "media/Mp3ShiftStream.h"
#include "winport/kernel32/kernel32_files.h"

namespace cv {

// A frame is 2 channels of 2 bytes, so nBlockAlign is 4 and nAvgBytesPerSec is 44100 * 4 = 176400;
// these fields must change together.
const WAVEFORMATEX StandardWaveFormat = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

namespace {

constexpr const char16_t* kUnitName = u"MusicTypes";
constexpr int kTooManyLine = 125;
constexpr int kBadOriginLine = 231;
constexpr int64_t kCallbackError = -1;

struct MusicTypesUnit {
  TStreamWrapperClass* wrapper;
  TLog* traceLog;
  std::atomic<TVirtualStreamNameHook> virtualNameHook{nullptr};

  MusicTypesUnit() : wrapper(New<TStreamWrapperClass>()), traceLog(New<TLog>()) {}
  ~MusicTypesUnit() {
    cv::Free(traceLog);
    cv::Free(wrapper);
  }
};

// Priority 300 constructs the unit before statics of a higher or default priority number and
// destroys it after them, so their constructors and destructors can still use the log and the
// wrapper.
__attribute__((init_priority(300))) MusicTypesUnit musicTypesUnit;

TStream* AsStream(void* handle) { return static_cast<TStream*>(handle); }

// Runs one stream call for a plug-in; a stream error becomes -1 because an
// exception must not unwind through the plug-in's frames.
template <class F>
int64_t GuardedCall(F&& call) {
  try {
    return call();
  } catch (const Exception&) {
    return kCallbackError;
  }
}

int64_t CallbackSeek(void* handle, int64_t offset, uint32_t origin) {
  return GuardedCall([&] {
    auto* wrapper = DecoderStreamWrapper();
    // Held from the position or size query through to the seek, so that no other user of the
    // wrapper can move the stream in between.
    TStreamWrapperLock lock(wrapper);
    TStream* stream = AsStream(handle);
    int64_t target;
    switch (origin) {
      case TStreamWrapperClass::kOriginStart: target = offset; break;
      case TStreamWrapperClass::kOriginCurrent: target = wrapper->GetPosition(stream) + offset; break;
      // The offset is added here, whereas Seek subtracts it for its own end origin. The target is
      // therefore worked out first and passed on as a start position: size 1000 with offset -100
      // gives 900.
      case TStreamWrapperClass::kOriginEnd: target = wrapper->GetSize(stream) + offset; break;
      default: return kCallbackError;
    }
    if (target < 0) return kCallbackError;
    return wrapper->Seek(stream, target, TStreamWrapperClass::kOriginStart);
  });
}

int64_t CallbackRead(void* handle, void* buffer, int64_t count) {
  if (count <= 0) return 0;
  return GuardedCall([&] {
    return int64_t{DecoderStreamWrapper()->Read(AsStream(handle), buffer, static_cast<int32_t>(count))};
  });
}

int64_t Read32(void* handle, void* buffer, uint32_t count) {
  // A larger count is cut to 2147483647 so that the cast to int32_t in CallbackRead keeps its
  // value; the plug-in then sees a short read.
  return CallbackRead(handle, buffer, std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

int32_t Tell32(void* handle) {
  return static_cast<int32_t>(GuardedCall([&] { return DecoderStreamWrapper()->GetPosition(AsStream(handle)); }));
}

int32_t Seek32(void* handle, int32_t offset, uint32_t origin) {
  return static_cast<int32_t>(CallbackSeek(handle, offset, origin));
}

int32_t Size32(void* handle) {
  return static_cast<int32_t>(GuardedCall([&] { return DecoderStreamWrapper()->GetSize(AsStream(handle)); }));
}

int64_t Read64(void* handle, void* buffer, int64_t count) {
  if (count > kMaxCallbackRead) AssertFailure(u"Too many", kUnitName, kTooManyLine);
  return CallbackRead(handle, buffer, count);
}

int64_t Tell64(void* handle) {
  return GuardedCall([&] { return DecoderStreamWrapper()->GetPosition(AsStream(handle)); });
}

int64_t Seek64(void* handle, int64_t offset, uint32_t origin) { return CallbackSeek(handle, offset, origin); }

int64_t Size64(void* handle) {
  return GuardedCall([&] { return DecoderStreamWrapper()->GetSize(AsStream(handle)); });
}

}  // namespace

const TDecoderCallbacks DecoderCallbacks = {Read32, Tell32, Seek32, Size32, Read64, Tell64, Seek64, Size64};

// Every field takes part, so two formats that differ only in nAvgBytesPerSec or cbSize count as
// different.
bool SameWaveFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

int64_t RoundToInt64(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::nearbyint(value);
  // 2^63 does not fit in int64_t but -2^63 does, hence >= here and < below; casting a value out of
  // range would be undefined. In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  if (rounded >= 0x1p63) return std::numeric_limits<int64_t>::max();
  if (rounded < -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

TLog* AudioTraceLog() { return musicTypesUnit.traceLog; }

std::u16string StripQuerySuffix(const std::u16string& name) {
  // Earlier marks stay in the name: "a?b?c" becomes "a?b".
  size_t mark = name.rfind(u'?');
  return mark == std::u16string::npos ? name : name.substr(0, mark);
}

TVirtualStreamNameHook GetVirtualStreamNameHook() { return musicTypesUnit.virtualNameHook.load(); }

void SetVirtualStreamNameHook(TVirtualStreamNameHook hook) { musicTypesUnit.virtualNameHook.store(hook); }

TStreamWrapperClass* DecoderStreamWrapper() { return musicTypesUnit.wrapper; }

TStreamWrapperClass::TStreamWrapperClass() : lock_(New<TSafeCriticalSection>()) {}

void TStreamWrapperClass::Dispose() {
  cv::Free(lock_);
  TRefObject::Dispose();
}

TStream* TStreamWrapperClass::OpenStream(TRefObject* sender, const std::u16string& name,
                                         const TStreamOpenHandler& open) {
  TStreamWrapperLock guard(this);
  // The handler's answer is final, even when it is nil: neither the name hook nor the file system
  // is asked after it.
  if (open) return open(sender, name);
  TVirtualStreamNameHook isVirtual = GetVirtualStreamNameHook();
  if (isVirtual && isVirtual(name)) return nullptr;
  return New<TFileStream>(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

TStream* TStreamWrapperClass::OpenShiftedStream(TRefObject* sender, const std::u16string& name,
                                                const TStreamOpenHandler& open, uint32_t shift) {
  TStreamWrapperLock guard(this);
  // OpenStream enters the lock a second time; the outer guard keeps the opening and the wrapping
  // together as one step.
  TStream* inner = OpenStream(sender, name, open);
  if (!inner) return nullptr;
  return New<TMp3ShiftStream>(inner, shift);
}

void TStreamWrapperClass::CloseStream(TRefObject* sender, TStream* stream, const TStreamCloseHandler& close) {
  TStreamWrapperLock guard(this);
  auto release = [&](TStream* s) {
    if (close)
      close(sender, s);
    else
      cv::Free(s);
  };
  if (auto* shifted = dynamic_cast<TMp3ShiftStream*>(stream)) {
    // The inner stream is the one OpenStream got, possibly from a handler, so that one goes to the
    // close handler. The shifting object was created by OpenShiftedStream and is freed directly,
    // after its inner stream has been read from it.
    release(shifted->Inner());
    cv::Free(shifted);
    return;
  }
  release(stream);
}

int64_t TStreamWrapperClass::GetPosition(TStream* stream) {
  TStreamWrapperLock guard(this);
  return stream->GetPosition();
}

int64_t TStreamWrapperClass::GetSize(TStream* stream) {
  TStreamWrapperLock guard(this);
  return stream->GetSize();
}

int64_t TStreamWrapperClass::Seek(TStream* stream, int64_t offset, uint32_t origin) {
  TStreamWrapperLock guard(this);
  switch (origin) {
    case kOriginStart: stream->SetPosition(offset); break;
    case kOriginCurrent: stream->SetPosition(stream->GetPosition() + offset); break;
    case kOriginEnd: stream->SetPosition(stream->GetSize() - offset); break;
    default: AssertFailure(u"", kUnitName, kBadOriginLine);
  }
  // Asked from the stream again rather than computed, so the caller learns where the stream really
  // stands.
  return stream->GetPosition();
}

int32_t TStreamWrapperClass::Read(TStream* stream, void* buffer, int32_t count) {
  TStreamWrapperLock guard(this);
  return stream->ReadBytes(buffer, count);
}

}  // namespace cv
