#include "show/cvOrvUnpack.h"

#include <atomic>
#include <cstring>

#include "core/cvUtils.h"
#include "core/cvStreamUtils.h"
#include "core/cxZLib.h"
#include "core/cxZlibUnpack.h"

namespace cv {

namespace {

// Our own key: the authoring side writes its scrambled entries with the same
// one, so both take it from this setting.
constexpr char kDefaultScrambleKey[] = "7E2B9C41D05A83F6B1E4C7290D6A5F38";

constexpr char16_t kFirstPrintable = u' ';
constexpr char16_t kEscapeMark = u'#';
constexpr int32_t kEscapeDigits = 2;

constexpr char16_t kInflateLimitText[] = u"Unpacked data exceeds the size limit";

std::string& ScrambleKeySetting() {
  static std::string key = kDefaultScrambleKey;
  return key;
}

std::atomic<int64_t>& MaxInflatedSetting() {
  static std::atomic<int64_t> size{kDefaultMaxInflatedEntrySize};
  return size;
}

bool IsScrambleKey(const std::string& key) {
  if (key.size() != kScrambleKeyLength) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A memory stream that refuses to grow past a limit, so that a small
// deflated run cannot make the inflater fill all memory.
class TLimitedMemoryStream : public TMemoryStream {
 public:
  explicit TLimitedMemoryStream(int64_t limit) : limit_(limit) {}

  int32_t Write(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    if (count > 0 && GetPosition() + count > limit_) throw EZDecompressionError(kInflateLimitText);
    return TMemoryStream::Write(buffer, offset, count);
  }

 private:
  int64_t limit_;
};

TStream* InflateEntry(TStream* window, int64_t limit) {
  TRef<TLimitedMemoryStream> unpacked = TRef<TLimitedMemoryStream>::Adopt(New<TLimitedMemoryStream>(limit));
  TRef<TInflator> inflator = TRef<TInflator>::Adopt(New<TInflator>());
  window->SetPosition(0);
  inflator->Inflate(window, unpacked.Get());
  unpacked->SetPosition(0);
  return unpacked.Detach();
}

bool ReadMarkerAt(TStream* stream, int64_t position) {
  char marker[kPackedMarkerSize];
  stream->SetPosition(position);
  return stream->ReadBytes(marker, kPackedMarkerSize) == kPackedMarkerSize &&
         std::memcmp(marker, kPackedEndMarker, kPackedMarkerSize) == 0;
}

}  // namespace

const std::string& PackedScrambleKey() { return ScrambleKeySetting(); }

bool SetPackedScrambleKey(const std::string& key) {
  if (!IsScrambleKey(key)) return false;
  ScrambleKeySetting() = key;
  return true;
}

int64_t MaxInflatedEntrySize() { return MaxInflatedSetting().load(); }
void SetMaxInflatedEntrySize(int64_t size) { MaxInflatedSetting().store(size); }

std::u16string EscapeSectionName(const std::u16string& name) {
  std::u16string escaped;
  escaped.reserve(name.size());
  for (char16_t c : name) {
    if (c == u'[')
      escaped += u'<';
    else if (c == u']')
      escaped += u'>';
    else if (c < kFirstPrintable)
      escaped += kEscapeMark + IntToHexDigits(c, kEscapeDigits);
    else
      escaped += c;
  }
  return escaped;
}

bool FindPackedTrailer(TStream* stream, int64_t& trailerPosition, int64_t& shift) {
  int64_t size = stream->GetSize();
  if (size < kPackedMarkerSize) return false;
  trailerPosition = size;
  shift = 0;
  if (ReadMarkerAt(stream, size - kPackedMarkerSize)) return true;
  if (size < kPackedDirectoryFieldOffset || !ReadMarkerAt(stream, size - kPackedDirectoryFieldOffset)) return false;
  trailerPosition = size - kPackedPositionSize;
  stream->SetPosition(trailerPosition);
  int64_t ownPosition = stream->ReadInt64();
  return !__builtin_sub_overflow(trailerPosition, ownPosition, &shift);
}

TStream* OpenPackedEntryStream(TStream* source, int64_t position, int64_t size, int32_t mode, bool ownsSource,
                               const std::string& key, int64_t maxInflatedSize) {
  if (!source) return nullptr;
  TPartialStream* window;
  try {
    int64_t end;
    if (__builtin_add_overflow(position, size, &end)) throw EStreamError(u"Insufficient Source Size");
    window = New<TPartialStream>(source, position, size, ownsSource);
  } catch (...) {
    if (ownsSource) Free(source);
    throw;
  }
  if (mode == pm_Scrambled) return New<TCryptStream>(window, true, key);
  if (mode != pm_Deflated) return window;
  TRef<TPartialStream> held = TRef<TPartialStream>::Adopt(window);
  return InflateEntry(window, maxInflatedSize);
}

}  // namespace cv
