// Reads arbitrary project trees into the music settings (the timeline
// converter over tracks, items, comments and video clips) and mixes the
// composite descriptions they give; the input is also taken as a composite
// description of its own. A damaged project or description may give no
// sound, never a crash, a hang or gigabytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvStream.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "music/CompositeDecoder.h"
#include "music/cvOrvMusicSource2.h"
#include "show/cvOrvFileAccessor2.h"
#include "slides/cvOrvSource2.h"

using namespace cv;

namespace {

constexpr int32_t kSlidesMixed = 16;
constexpr uint32_t kMixedMs = 200;
constexpr size_t kMaxInput = 1 << 20;

void Mix(const std::u16string& name) {
  TMediaInfo info{};
  if (!CompositeChannelInfo(name, info)) return;
  TRef<TWavConverter> converter = TRef<TWavConverter>::Adopt(CreateCompositeConverter(nullptr, name));
  if (!converter->Open(info)) return;
  for (uint32_t start : {0u, 1000u}) {
    converter->Seek(start);
    converter->Read(static_cast<uint32_t>(CompositeBytes(kMixedMs)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Names are UTF-8 in a project; an input that does not decode is no
  // description and no project, and is passed over.
  std::u16string decoded;
  if (size > kMaxInput || !Utf8BufToUtf16(data, static_cast<int32_t>(size) - 1, 0, static_cast<int32_t>(size), decoded))
    return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Mix(kCompositeMarker + decoded);
  TRef<TStringStream> stream = TRef<TStringStream>::Adopt(New<TStringStream>(text));
  TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
  if (!tree->LoadFromStream(stream.Get())) return 0;
  TRef<TRealFileSource> files = TRef<TRealFileSource>::Adopt(New<TRealFileSource>());
  TRef<TFileAccessor> accessor = TRef<TFileAccessor>::Adopt(New<TFileAccessor>(files.Get()));
  try {
    TRef<TOrvSource> source = TRef<TOrvSource>::Adopt(CreateOrvSource(accessor.Get(), tree.Get(), false, false));
    TRef<TOrvMusicSource> settings = TRef<TOrvMusicSource>::Adopt(New<TOrvMusicSource>(source.Get()));
    for (int32_t i = 0; i < settings->PlayList()->Count(); ++i) Mix(settings->PlayList()->GetItem(i).Name);
    for (int32_t i = 0; i < settings->GetSlideInfoCount() && i < kSlidesMixed; ++i)
      Mix(settings->GetSlideInfo(i)->CommentName);
  } catch (const Exception&) {
    // A refused project ("Incorrect time", too many slides).
  }
  return 0;
}
