/*
 * Keeps glyph outlines and metrics in a process-wide cache, by font key and then glyph number, and
 * builds texts that only refer to them. CreateCachedVectorText lays out each line, adds the glyphs
 * the cache lacks and stores a key, number, position and size for each glyph; the text's getters
 * look the data up again on every call. Texts and glyph caches are streamed apart, so a loaded
 * text draws only once its fonts are cached, which ResolveCachedGlyphs does from a file. Each
 * cache guards its list with its own mutex, and the Acquire methods hand out references that
 * outlast a clearing.
 */
#include "text/cvGlyphCache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/cvStream.h"
#include "core/cvStrings.h"
#include "core/cxExceptions.h"
#include "imaging/cvImage.h"
#include "text/cvTextVectorizer.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvGlyphCache";
constexpr int kNotCachedTextLine = 328;
constexpr int kForeignKeyLine = 456;

// On the stream: a glyph reference is X, Size, Glyph and a key length
// before the key; a cached glyph is Glyph, five integers, Size and a
// point count before the points.
constexpr int64_t kPointerBytes = 4 + 4 + 2 + 4;
// The size of a glyph record without points, 30 bytes. As the smallest possible record it serves
// to bound a count, not to skip records.
constexpr int64_t kGlyphBytes = 2 + 5 * 4 + 4 + 4;
constexpr int64_t kPointBytes = 4 + 4 + 4;
// A line without glyphs is still its 4-byte glyph count.
constexpr int64_t kLineBytes = 4;

// Made at start-up and released at exit; the pointer is cleared then, which is why Cached and
// ResolveCachedGlyphs test it for null.
struct TFontCacheUnit {
  TFontCacheUnit() : cache(New<TFontCache>()) {}
  ~TFontCacheUnit() { ReleaseAndNil(cache); }
  TFontCache* cache;
} unit;

// The bytes left to read, or -1 when the stream cannot tell.
int64_t Remaining(TStream* stream) {
  const int64_t size = stream->GetSize();
  return size < 0 ? -1 : std::max<int64_t>(0, size - stream->GetPosition());
}

// A count read from a stream must be one that its records can fill.
int32_t ReadCount(TStream* stream, int64_t recordBytes) {
  // Refuses a damaged count before anything is allocated for it. With 100 bytes left and 14-byte
  // records, 7 passes (98 bytes) and 8 fails (112). If the stream cannot tell its size, only
  // negative counts are refused.
  const int32_t count = stream->ReadInt32();
  const int64_t left = Remaining(stream);
  if (count < 0 || (left >= 0 && static_cast<int64_t>(count) * recordBytes > left)) throw EStreamReadError();
  return count;
}

std::u16string ReadKey(TStream* stream) {
  const int32_t length = ReadCount(stream, 2);
  std::u16string key(static_cast<size_t>(length), u'\0');
  for (char16_t& c : key) c = static_cast<char16_t>(stream->ReadWord());
  return key;
}

void WriteKey(TStream* stream, const std::u16string& key) {
  stream->WriteInt32(static_cast<int32_t>(key.size()));
  for (char16_t c : key) stream->WriteWord(static_cast<uint16_t>(c));
}

// The type is not checked: T must be what the list really holds. A null list gives null.
template <class T>
T* ItemAt(const TList* list, int32_t index) {
  return list ? static_cast<T*>(static_cast<TRefObject*>(list->GetItem(index))) : nullptr;
}

}  // namespace

TFontCache* GetFontCache() { return unit.cache; }

// ---- glyph cache --------------------------------------------------------

TGlyphCache::TGlyphCache() : Glyphs(New<TList>()) {}

// The caller must hold lock_, as the list is walked without locking. Among duplicates the first
// one added is found.
int32_t TGlyphCache::IndexOfGlyph(uint16_t glyph) const {
  for (int32_t i = 0; i < Glyphs->Count(); ++i) {
    auto* data = ItemAt<TGlyphData>(Glyphs, i);
    if (data && data->Info.Glyph == glyph) return i;
  }
  return -1;
}

// No reference is added, so the result lasts only as long as the cache keeps the glyph.
// AcquireGlyph is for callers that must outlast a clearing.
TGlyphData* TGlyphCache::FindGlyph(uint16_t glyph, int32_t& index) {
  std::lock_guard<std::mutex> hold(lock_);
  index = IndexOfGlyph(glyph);
  return index < 0 ? nullptr : ItemAt<TGlyphData>(Glyphs, index);
}

// The reference is added while the lock is held, so no other thread can clear the glyph between
// finding and keeping it. The caller must release it.
TGlyphData* TGlyphCache::AcquireGlyph(uint16_t glyph) {
  std::lock_guard<std::mutex> hold(lock_);
  const int32_t index = IndexOfGlyph(glyph);
  if (index < 0) return nullptr;
  TGlyphData* data = ItemAt<TGlyphData>(Glyphs, index);
  cv::AddRef(data);
  return data;
}

// The caller must hold lock_, and the glyph must carry this cache's font key. Only the points in
// use are copied: a Count of 5 over 8 stored points copies 5, and a Count beyond the stored points
// is cut to their number.
int32_t TGlyphCache::AppendGlyph(const TGlyphInfo& info, const TPath& path) {
  if (info.FontKey != FontKey) AssertFailure(u"", kUnit, kForeignKeyLine);
  auto* data = New<TGlyphData>();
  data->Info = info;
  data->Path.Points.assign(path.Points.begin(), path.Points.begin() + std::clamp<int32_t>(path.Count, 0,
                                                                                          static_cast<int32_t>(path.Points.size())));
  data->Path.Count = static_cast<int32_t>(data->Path.Points.size());
  return Glyphs->Add(data);
}

// Does not look for an existing entry; AddMissingGlyph does.
int32_t TGlyphCache::AddGlyph(const TGlyphInfo& info, const TPath& path) {
  std::lock_guard<std::mutex> hold(lock_);
  return AppendGlyph(info, path);
}

// Search and addition share one hold of the lock, so two threads bringing the same glyph leave one
// entry. The one that comes second gets false.
bool TGlyphCache::AddMissingGlyph(const TGlyphInfo& info, const TPath& path) {
  std::lock_guard<std::mutex> hold(lock_);
  if (IndexOfGlyph(info.Glyph) >= 0) return false;
  AppendGlyph(info, path);
  return true;
}

void TGlyphCache::ClearGlyphs() {
  std::lock_guard<std::mutex> hold(lock_);
  Glyphs->FreeItems();
}

void TGlyphCache::Dispose() {
  if (Glyphs) {
    Glyphs->FreeItems();
    ReleaseAndNil(Glyphs);
  }
  TRefObject::Dispose();
}

// ---- font cache ---------------------------------------------------------

TFontCache::TFontCache() : Fonts(New<TList>()) {}

int32_t TFontCache::IndexOfFont(const std::u16string& key) const {
  for (int32_t i = 0; i < Fonts->Count(); ++i) {
    auto* cache = ItemAt<TGlyphCache>(Fonts, i);
    if (cache && cache->FontKey == key) return i;
  }
  return -1;
}

TGlyphCache* TFontCache::FindFontCache(const std::u16string& key, int32_t& index) {
  std::lock_guard<std::mutex> hold(lock_);
  index = IndexOfFont(key);
  return index < 0 ? nullptr : ItemAt<TGlyphCache>(Fonts, index);
}

// Adds without looking for the key. The list keeps the only reference, and the caller gets a
// borrowed pointer.
TGlyphCache* TFontCache::AddFontCache(const std::u16string& key, int32_t& index) {
  auto* cache = New<TGlyphCache>();
  cache->FontKey = key;
  std::lock_guard<std::mutex> hold(lock_);
  index = Fonts->Add(cache);
  return cache;
}

// With add set, search and creation happen under one hold, so threads asking for the same new key
// share one cache. The list keeps the first reference and the caller gets a second, to be released
// by it.
TGlyphCache* TFontCache::AcquireFontCache(const std::u16string& key, bool add) {
  std::lock_guard<std::mutex> hold(lock_);
  const int32_t index = IndexOfFont(key);
  TGlyphCache* cache = index < 0 ? nullptr : ItemAt<TGlyphCache>(Fonts, index);
  if (!cache && add) {
    cache = New<TGlyphCache>();
    cache->FontKey = key;
    Fonts->Add(cache);
  }
  if (cache) cv::AddRef(cache);
  return cache;
}

// The list takes a reference of its own, so the caller still releases its own whether the answer
// is true or false.
bool TFontCache::AddFilledFontCache(TGlyphCache* cache) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!cache || IndexOfFont(cache->FontKey) >= 0) return false;
  cv::AddRef(cache);
  Fonts->Add(cache);
  return true;
}

// The inner block ends the hold before ClearFontCache locks the same mutex; std::mutex is not
// recursive, so nesting them would deadlock. An unchanged identity keeps the cached fonts.
void TFontCache::SetIdentity(const std::u16string& text) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (text == Identity) return;
    Identity = text;
  }
  ClearFontCache();
}

void TFontCache::ClearFontCache() {
  std::lock_guard<std::mutex> hold(lock_);
  Fonts->FreeItems();
}

void TFontCache::Dispose() {
  if (Fonts) {
    Fonts->FreeItems();
    ReleaseAndNil(Fonts);
  }
  TRefObject::Dispose();
}

// ---- lines --------------------------------------------------------------

TGlyphLine::TGlyphLine() : Pointers(New<TList>()) {}

void TGlyphLine::Dispose() {
  if (Pointers) {
    Pointers->FreeItems();
    ReleaseAndNil(Pointers);
  }
  TRefObject::Dispose();
}

// A negative count becomes 0. All lines are made here, so those from 0 to LineCount - 1 exist
// before any glyph is added.
TCachedVectorText::TCachedVectorText(int32_t lineCount) : Lines(New<TList>()) {
  LineCount = std::max(0, lineCount);
  FontMetrics = {};
  for (int32_t i = 0; i < LineCount; ++i) Lines->Add(New<TGlyphLine>());
}

TGlyphLine* TCachedVectorText::Line(int32_t line) const { return ItemAt<TGlyphLine>(Lines, line); }

TGlyphPointer* TCachedVectorText::Pointer(int32_t line, int32_t glyph) const {
  TGlyphLine* l = Line(line);
  return l ? ItemAt<TGlyphPointer>(l->Pointers, glyph) : nullptr;
}

// The font cache is held only during the lookup, while the returned reference keeps the glyph
// itself alive. The result is empty when the font or the glyph is not cached, for instance after a
// clearing.
TRef<TGlyphData> TCachedVectorText::Cached(const TGlyphPointer* pointer) const {
  if (!pointer || !GetFontCache()) return {};
  TRef<TGlyphCache> cache = TRef<TGlyphCache>::Adopt(GetFontCache()->AcquireFontCache(pointer->FontKey, false));
  return cache ? TRef<TGlyphData>::Adopt(cache->AcquireGlyph(pointer->Glyph)) : TRef<TGlyphData>{};
}

int32_t TCachedVectorText::GetGlyphCount(int32_t line) {
  TGlyphLine* l = Line(line);
  return l ? l->Pointers->Count() : 0;
}

// The metrics come from the shared glyph, but X from the text's own reference, as the same glyph
// stands at many places. A glyph that is not cached gives zeros.
void TCachedVectorText::GetGlyphInfo(TVectorGlyphInfo& out, int32_t line, int32_t glyph) {
  out = {};
  TGlyphPointer* pointer = Pointer(line, glyph);
  TRef<TGlyphData> data = Cached(pointer);
  if (!data) return;
  const TGlyphInfo& g = data->Info;
  out = {g.A, g.B, g.C, g.Advance, g.Ascent, g.Descent, g.Height, pointer->X};
}

void TCachedVectorText::GetGlyphPath(TPath& out, int32_t line, int32_t glyph) {
  out.Count = 0;
  TGlyphPointer* pointer = Pointer(line, glyph);
  TRef<TGlyphData> data = Cached(pointer);
  if (!data) return;
  // A glyph cached without a size (a damaged cache file) is drawn as it is.
  const float scale = data->Info.Size > 0 ? pointer->Size / data->Info.Size : 1.0f;
  const int32_t n = std::min<int32_t>(data->Path.Count, static_cast<int32_t>(data->Path.Points.size()));
  for (int32_t i = 0; i < n; ++i) {
    const TPathItem& p = data->Path.Points[static_cast<size_t>(i)];
    out.AddPoint(p.X * scale, p.Y * scale, p.Kind);
  }
}

// Glyphs that are not cached are left out. A missing or empty line still goes through Finish, with
// the font's metrics.
void TCachedVectorText::GetLineMetrics(TVectorLineMetrics& out, int32_t line) {
  TGlyphLine* l = Line(line);
  const int32_t n = l ? l->Pointers->Count() : 0;
  TLineMetricsBuilder builder;
  for (int32_t j = 0; j < n; ++j) {
    TGlyphPointer* pointer = ItemAt<TGlyphPointer>(l->Pointers, j);
    if (TRef<TGlyphData> data = Cached(pointer))
      builder.Add(pointer->X, data->Info.A, data->Info.B, data->Info.C, data->Info.Ascent, data->Info.Descent);
  }
  builder.Finish(out, FontMetrics);
}

void TCachedVectorText::Dispose() {
  if (Lines) {
    Lines->FreeItems();
    ReleaseAndNil(Lines);
  }
  TVectorText::Dispose();
}

// ---- making -------------------------------------------------------------

TCachedVectorText* CreateCachedVectorText(const TFontParams& font, TStringList* lines) {
  TRef<TVectorizer> vectorizer = TRef<TVectorizer>::Adopt(CreateVectorizer());
  TFontParams used = font;
  // Only the name is replaced; the other font parameters stay as asked.
  if (vectorizer && !vectorizer->IsOutlineFont(used)) used.Name = DefaultVectorFont().Name;
  auto* text = New<TCachedVectorText>(lines ? lines->GetCount() : 0);
  // Without a vectorizer the text still has one empty line per string. A null list gives no lines,
  // so the loop below never reaches it.
  if (!vectorizer) return text;
  vectorizer->GetFontMetrics(text->FontMetrics, used);
  TFontCache* cache = GetFontCache();
  for (int32_t i = 0; i < text->LineCount; ++i) {
    TRef<TTextElementEx> element = TRef<TTextElementEx>::Adopt(vectorizer->LayoutLine(used, lines->GetString(i)));
    // The line stays in the text without glyphs, so later lines keep their numbers.
    if (!element) continue;
    TGlyphLine* line = text->Line(i);
    const int32_t n = element->GetGlyphCount();
    for (int32_t j = 0; j < n; ++j) {
      TGlyphInfo info{};
      element->GetGlyphInfo(j, info);
      // Looked up for each glyph, because every glyph carries its own font key. With add set the
      // result is not null.
      TRef<TGlyphCache> glyphs = TRef<TGlyphCache>::Adopt(cache->AcquireFontCache(info.FontKey, true));
      if (!TRef<TGlyphData>::Adopt(glyphs->AcquireGlyph(info.Glyph))) {
        // The outline is read outside the cache's lock; a thread that read
        // the same glyph meanwhile has added it, and this copy is dropped.
        TPath path;
        vectorizer->GetGlyphOutline(TGlyphKey{info.FontKey, info.Glyph, info.Size}, path);
        glyphs->AddMissingGlyph(info, path);
      }
      // The reference names the glyph by key and number instead of pointing at its data, so
      // clearing the cache leaves nothing dangling. Size is this text's own; the cached outline
      // may have been read at another.
      auto* pointer = New<TGlyphPointer>();
      pointer->FontKey = info.FontKey;
      pointer->Glyph = info.Glyph;
      pointer->X = info.X;
      pointer->Size = info.Size;
      line->Pointers->Add(pointer);
    }
  }
  return text;
}

// ---- streams ------------------------------------------------------------

void SaveVectorText(TVectorText* text, TStream* stream) {
  // A null text or one of another class fails the assertion.
  auto* cached = dynamic_cast<TCachedVectorText*>(text);
  if (!cached) AssertFailure(u"", kUnit, kNotCachedTextLine);
  // The order of fields must match LoadVectorText. Only references are written, not outlines.
  stream->WriteInt32(cached->LineCount);
  stream->WriteInt32(cached->FontMetrics.Ascent);
  stream->WriteInt32(cached->FontMetrics.Descent);
  stream->WriteSingle(cached->FontMetrics.UnderlinePosition);
  stream->WriteSingle(cached->FontMetrics.UnderlineSize);
  stream->WriteSingle(cached->FontMetrics.StrikeoutPosition);
  stream->WriteSingle(cached->FontMetrics.StrikeoutSize);
  for (int32_t i = 0; i < cached->LineCount; ++i) {
    TGlyphLine* line = cached->Line(i);
    const int32_t n = line ? line->Pointers->Count() : 0;
    stream->WriteInt32(n);
    for (int32_t j = 0; j < n; ++j) {
      auto* pointer = ItemAt<TGlyphPointer>(line->Pointers, j);
      stream->WriteInt32(pointer->X);
      stream->WriteSingle(pointer->Size);
      stream->WriteWord(pointer->Glyph);
      WriteKey(stream, pointer->FontKey);
    }
  }
}

TCachedVectorText* LoadVectorText(TStream* stream, const TFontKeyResolver& resolver) {
  // Reads from the start of the stream wherever it stood, unlike LoadGlyphCache, which reads from
  // the current position.
  stream->SetPosition(0);
  const int32_t lineCount = ReadCount(stream, kLineBytes);
  // Held in a TRef so that a read error, which is thrown, releases the half-read text; Detach
  // passes it to the caller at the end.
  TRef<TCachedVectorText> text = TRef<TCachedVectorText>::Adopt(New<TCachedVectorText>(lineCount));
  text->FontMetrics.Ascent = stream->ReadInt32();
  text->FontMetrics.Descent = stream->ReadInt32();
  text->FontMetrics.UnderlinePosition = stream->ReadSingle();
  text->FontMetrics.UnderlineSize = stream->ReadSingle();
  text->FontMetrics.StrikeoutPosition = stream->ReadSingle();
  text->FontMetrics.StrikeoutSize = stream->ReadSingle();
  for (int32_t i = 0; i < lineCount; ++i) {
    TGlyphLine* line = text->Line(i);
    const int32_t n = ReadCount(stream, kPointerBytes);
    for (int32_t j = 0; j < n; ++j) {
      TRef<TGlyphPointer> pointer = TRef<TGlyphPointer>::Adopt(New<TGlyphPointer>());
      pointer->X = stream->ReadInt32();
      pointer->Size = stream->ReadSingle();
      pointer->Glyph = stream->ReadWord();
      pointer->FontKey = ReadKey(stream);
      line->Pointers->Add(pointer.Detach());
      // Called for each glyph, so a key that repeats is passed again. ResolveCachedGlyphs returns
      // early for a font already cached.
      if (resolver) resolver(ItemAt<TGlyphPointer>(line->Pointers, j)->FontKey);
    }
  }
  return text.Detach();
}

// Old glyphs go first, because the font key is replaced by the stream's and AppendGlyph accepts
// only glyphs of the current key. A read error leaves the cache partly filled, so it should be
// filled before it is shared.
void LoadGlyphCache(TGlyphCache* cache, TStream* stream) {
  cache->ClearGlyphs();
  // The key stands between this count and the glyph records, so the count can be checked against
  // the remaining bytes only after the key is read.
  const int32_t count = stream->ReadInt32();
  cache->FontKey = ReadKey(stream);
  const int64_t left = Remaining(stream);
  if (count < 0 || (left >= 0 && static_cast<int64_t>(count) * kGlyphBytes > left)) throw EStreamReadError();
  for (int32_t i = 0; i < count; ++i) {
    // Members the stream does not carry, such as Advance and Height, stay zero.
    TGlyphInfo info{};
    info.FontKey = cache->FontKey;
    info.Glyph = stream->ReadWord();
    info.A = stream->ReadInt32();
    info.B = stream->ReadInt32();
    info.C = stream->ReadInt32();
    info.Ascent = stream->ReadInt32();
    info.Descent = stream->ReadInt32();
    info.Size = stream->ReadSingle();
    const int32_t points = ReadCount(stream, kPointBytes);
    TPath path;
    path.Points.reserve(static_cast<size_t>(points));
    for (int32_t p = 0; p < points; ++p) {
      // Read into variables first, since C++ does not fix the order in which arguments are
      // evaluated and the stream holds x, y and kind in that order.
      const float x = stream->ReadSingle();
      const float y = stream->ReadSingle();
      path.AddPoint(x, y, stream->ReadInt32());
    }
    cache->AddGlyph(info, path);
  }
}

void ResolveCachedGlyphs(const std::u16string& fontKey, const TPseudoFileOpener& open) {
  TFontCache* cache = GetFontCache();
  if (!cache || !open || TRef<TGlyphCache>::Adopt(cache->AcquireFontCache(fontKey, false))) return;
  TRef<TStream> stream = TRef<TStream>::Adopt(open(kGlyphCacheFilePrefix + fontKey));
  if (!stream) return;
  // Filled before other threads can see it; a cache that another thread
  // added for the key meanwhile is kept instead.
  TRef<TGlyphCache> filled = TRef<TGlyphCache>::Adopt(New<TGlyphCache>());
  filled->FontKey = fontKey;
  // A read error leaves here before the cache is added, so a damaged file publishes nothing.
  LoadGlyphCache(filled.Get(), stream.Get());
  cache->AddFilledFontCache(filled.Get());
}

}  // namespace cv
