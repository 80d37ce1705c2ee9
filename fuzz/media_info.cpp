// Arbitrary bytes through the format detection under each name the readers
// tell apart (RIFF by its content, MPEG audio by the extension, the rest by
// the hook), then, for what is recognised, through its converter until the
// end: the WAVE, ADPCM and MP3 converters and the resampler.
#include <cstdint>
#include <cstring>

#include "media/ConfigMusic.h"
#include "media/MediaInfo.h"
#include "media/MusicTypes.h"

namespace {

// Keeps one run short; longer sounds add nothing new.
constexpr int kMaxReads = 64;
constexpr uint32_t kReadBytes = 4096;
constexpr const char16_t* kNames[] = {u"a.wav", u"a.mp3", u"a.MP2", u"a.ogg"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using namespace cv;
  auto stream = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  stream->SetSize(static_cast<int64_t>(size - 1));
  if (size > 1) std::memcpy(stream->Memory(), data + 1, size - 1);
  const std::u16string name = kNames[data[0] % (sizeof(kNames) / sizeof(kNames[0]))];
  TMediaInfo info;
  if (!TRef<TMediaInfoExtractor>::Adopt(New<TMediaInfoExtractor>())->GetMediaInfo(stream.Get(), name, info)) return 0;
  auto converter = TRef<TWavConverter>::Adopt(CreateConverter(stream.Get(), name, info));
  if (!converter) return 0;
  converter->SetStream(stream.Get());
  if (!converter->Open(info)) return 0;
  if (data[0] & 0x80) converter->SetTargetFormat(StandardWaveFormat);
  for (int i = 0; i < kMaxReads && converter->Read(kReadBytes); ++i) converter->OutBuffer()->Consume(kReadBytes);
  converter->Seek(info.DurationMs / 2);
  converter->Read(kReadBytes);
  return 0;
}
