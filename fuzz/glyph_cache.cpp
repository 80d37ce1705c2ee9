// Feeds arbitrary bytes to the readers of cached vector texts and of a
// show's glyph files: they either read the data or raise a stream read
// error, and what they read can be drawn.
#include <cstdint>
#include <cstdlib>

#include "core/cvStream.h"
#include "text/cvGlyphCache.h"

using namespace cv;

namespace {

TRef<TMemoryStream> StreamOf(const uint8_t* data, size_t size) {
  TRef<TMemoryStream> stream = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  if (size > 0) stream->WriteData(data, static_cast<int32_t>(size));
  stream->SetPosition(0);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GetFontCache()->ClearFontCache();
  // The same bytes as a glyph file of the key "F:" ...
  TRef<TMemoryStream> glyphFile = StreamOf(data, size);
  int32_t index = -1;
  TGlyphCache* cache = GetFontCache()->AddFontCache(u"F:", index);
  try {
    LoadGlyphCache(cache, glyphFile.Get());
  } catch (const EStreamReadError&) {
  }
  // ... and as a vector text, whose glyphs are then asked for.
  TRef<TMemoryStream> textStream = StreamOf(data, size);
  TCachedVectorText* text = nullptr;
  try {
    text = LoadVectorText(textStream.Get(), nullptr);
  } catch (const EStreamReadError&) {
    return 0;
  }
  if (!text) std::abort();
  TPath path;
  for (int32_t line = 0; line < text->LineCount; ++line) {
    TVectorLineMetrics metrics{};
    text->GetLineMetrics(metrics, line);
    for (int32_t j = 0; j < text->GetGlyphCount(line); ++j) {
      TVectorGlyphInfo info{};
      text->GetGlyphInfo(info, line, j);
      text->GetGlyphPath(path, line, j);
    }
  }
  Free(text);
  return 0;
}
