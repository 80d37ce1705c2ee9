// Glyph outlines read once and kept: the process-wide font cache holds per
// font key a glyph cache, and that per glyph index the glyph's metrics and
// outline. A cached vector text keeps for each line only references to
// cached glyphs and answers the vector-text questions from the cache,
// scaling outlines to the size asked. Cached vector texts can be written to
// and read from streams, and glyph caches filled from the files a show
// carries for them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "imaging/cvRasterizerTypes.h"
#include "text/cvTextElementEx.h"
#include "text/cvTextProducer2.h"

namespace cv {

class TStream;
class TStringList;

// One cached glyph; Path is in pixels of the font at Info.Size.
class TGlyphData : public TRefObject {
 public:
  TGlyphInfo Info{};
  TPath Path;
};

// Texts are made on the loader's and on the drawing thread at once, so the
// lists of both caches are guarded by a lock of their own. A cached glyph
// never changes once added; a caller that keeps one across another
// thread's work takes a reference (AcquireGlyph, AcquireFontCache), so a
// cache emptied meanwhile cannot free it under the caller.
class TGlyphCache : public TRefObject {
 public:
  TGlyphCache();

  // TGlyphData, owned.
  TList* Glyphs;
  std::u16string FontKey;

  // nil and -1 when the glyph is not cached.
  TGlyphData* FindGlyph(uint16_t glyph, int32_t& index);
  // The cached glyph with one reference for the caller, or nil.
  TGlyphData* AcquireGlyph(uint16_t glyph);
  // The new data's index. Info.FontKey must be this cache's key.
  int32_t AddGlyph(const TGlyphInfo& info, const TPath& path);
  // As AddGlyph, unless another thread cached the glyph first; false then.
  bool AddMissingGlyph(const TGlyphInfo& info, const TPath& path);
  // Frees every glyph.
  void ClearGlyphs();

 protected:
  void Dispose() override;

 private:
  int32_t IndexOfGlyph(uint16_t glyph) const;
  int32_t AppendGlyph(const TGlyphInfo& info, const TPath& path);

  mutable std::mutex lock_;
};

class TFontCache : public TRefObject {
 public:
  TFontCache();

  // TGlyphCache, owned.
  TList* Fonts;
  std::u16string Identity;

  // nil and -1 when no glyph cache has that key (compared exactly).
  TGlyphCache* FindFontCache(const std::u16string& key, int32_t& index);
  // A new glyph cache with the key, appended.
  TGlyphCache* AddFontCache(const std::u16string& key, int32_t& index);
  // The glyph cache of the key with one reference for the caller; one is
  // added when the key has none and add is set, else nil.
  TGlyphCache* AcquireFontCache(const std::u16string& key, bool add);
  // Appends a glyph cache filled by the caller (one reference is taken)
  // unless its key has one already; false then.
  bool AddFilledFontCache(TGlyphCache* cache);
  // A different identity (another show) frees every glyph cache.
  void SetIdentity(const std::u16string& text);
  void ClearFontCache();

 protected:
  void Dispose() override;

 private:
  int32_t IndexOfFont(const std::u16string& key) const;

  mutable std::mutex lock_;
};

// The font cache of the process, made when the unit starts.
TFontCache* GetFontCache();

class TGlyphPointer : public TRefObject {
 public:
  uint16_t Glyph = 0;
  std::u16string FontKey;
  // From the line's origin.
  int32_t X = 0;
  // The point size the glyph is drawn at.
  float Size = 0;
};

class TGlyphLine : public TRefObject {
 public:
  TGlyphLine();

  // TGlyphPointer, owned.
  TList* Pointers;

 protected:
  void Dispose() override;
};

class TCachedVectorText : public TVectorText {
 public:
  // LineCount empty lines.
  explicit TCachedVectorText(int32_t lineCount);

  // TGlyphLine, owned; LineCount of them.
  TList* Lines;

  // Lines and glyphs outside the text, and pointers whose glyph is no
  // longer cached, answer zeros and empty paths.
  void GetLineMetrics(TVectorLineMetrics& out, int32_t line) override;
  int32_t GetGlyphCount(int32_t line) override;
  void GetGlyphPath(TPath& out, int32_t line, int32_t glyph) override;
  void GetGlyphInfo(TVectorGlyphInfo& out, int32_t line, int32_t glyph) override;

  TGlyphLine* Line(int32_t line) const;

 protected:
  void Dispose() override;

 private:
  TGlyphPointer* Pointer(int32_t line, int32_t glyph) const;
  TRef<TGlyphData> Cached(const TGlyphPointer* pointer) const;
};

// Lays every line out with the installed vectorizer, caching the glyphs it
// has not met yet. A font without outlines is drawn in the default vector
// font's face. Without a vectorizer the lines stay empty.
TCachedVectorText* CreateCachedVectorText(const TFontParams& font, TStringList* lines);

// Writes a cached vector text: counts and metrics, then each line's glyph
// references. Any other kind of vector text is an assertion.
void SaveVectorText(TVectorText* text, TStream* stream);

// Called with the font key of each glyph reference as it is read.
using TFontKeyResolver = std::function<void(const std::u16string& fontKey)>;

// Reads a vector text written by SaveVectorText from the stream's start.
// Damaged data (counts or lengths that the stream cannot hold) raises
// EStreamReadError, as a stream that ends too early does.
TCachedVectorText* LoadVectorText(TStream* stream, const TFontKeyResolver& resolver);

// Frees the cache's glyphs and reads its key and glyphs from the stream,
// the content of a "VectTextCache: " file. Damaged data raises as above.
void LoadGlyphCache(TGlyphCache* cache, TStream* stream);

// The pseudo name under which a show carries the glyphs of a font key.
inline constexpr const char16_t* kGlyphCacheFilePrefix = u"VectTextCache: ";

// Opens a file of the show by name (the caller owns the stream), or nil.
using TPseudoFileOpener = std::function<TStream*(const std::u16string& name)>;

// Gives a font key that has no glyph cache yet the glyphs the show carries
// for it: when its "VectTextCache: " file opens, a new glyph cache is
// filled from it.
void ResolveCachedGlyphs(const std::u16string& fontKey, const TPseudoFileOpener& open);

}  // namespace cv
