/*
 * Checks that glyph outlines are read once per font key and shared by the texts that use them.
 * Creating a cached vector text puts its glyphs in the global font cache, while its lines keep
 * pointers made of font key, glyph, position and size, which are looked up again at each query.
 * The later tests save and load those pointers, fill caches from glyph files and feed damaged data
 * to both loaders. The tests share the global cache and the askedKeys and laidOutFonts records, so
 * the fixture empties them before each test.
 */
#include "text/cvGlyphCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cvStream.h"
#include "core/cvStrings.h"
#include "core/cxExceptions.h"
#include "tests/text/BlockVectorizer.h"

namespace cv {
namespace {

using namespace blocktest;

TFontParams Font(const std::u16string& face, float size, TFontStyles style = 0) {
  return TFontParams{face, size, style, {}, {}, true};
}

// Each string becomes one line of the text. The list is released on return, so the text has to
// work without it afterwards.
TRef<TCachedVectorText> Cache(const TFontParams& font, std::initializer_list<const char16_t*> texts) {
  TRef<TStringList> lines = TRef<TStringList>::Adopt(New<TStringList>());
  for (const char16_t* t : texts) lines->Add(t);
  return TRef<TCachedVectorText>::Adopt(CreateCachedVectorText(font, lines.Get()));
}

class GlyphCache : public ::testing::Test {
 protected:
  // The cache outlives a single test, and a glyph left in it would not be read again, which would
  // make the askedKeys counts too low. It is therefore emptied here as well as in TearDown.
  void SetUp() override {
    GetFontCache()->ClearFontCache();
    askedKeys.clear();
    laidOutFonts.clear();
  }
  void TearDown() override { GetFontCache()->ClearFontCache(); }

  // Answers -1 when the key has no cache at all, which tells that case from a cache holding no
  // glyphs.
  static int32_t CachedGlyphs(const std::u16string& key) {
    int32_t index = -1;
    TGlyphCache* cache = GetFontCache()->FindFontCache(key, index);
    return cache ? cache->Glyphs->Count() : -1;
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so it is in place
  // during both cache clears.
  BlockVectorizerScope scope;
};

TEST_F(GlyphCache, EachOutlineIsReadOnceAndLinesReferToTheCache) {
  TRef<TCachedVectorText> first = Cache(Font(u"Arial", 72, fsBold), {u"AB", u""});
  ASSERT_EQ(first->LineCount, 2);
  EXPECT_EQ(first->FontMetrics.Ascent, 36);
  // One read each for "A" and "B"; the empty line asks for nothing but still counts as a line.
  EXPECT_EQ(askedKeys.size(), 2u);
  EXPECT_EQ(CachedGlyphs(u"Arial:Bold"), 2);
  EXPECT_EQ(first->GetGlyphCount(0), 2);
  EXPECT_EQ(first->GetGlyphCount(1), 0);

  // The second text shares "B": only "C" is read.
  TRef<TCachedVectorText> second = Cache(Font(u"Arial", 72, fsBold), {u"BC"});
  ASSERT_EQ(askedKeys.size(), 3u);
  EXPECT_EQ(askedKeys[2].Glyph, u'C');
  EXPECT_EQ(CachedGlyphs(u"Arial:Bold"), 3);

  TVectorGlyphInfo info{};
  // The line advances 44 over two glyphs, so the second one, "C", starts at 22.
  second->GetGlyphInfo(info, 0, 1);
  EXPECT_EQ(info.X, 22);
  EXPECT_EQ(info.B, 20);
  EXPECT_EQ(info.Ascent, 30);

  // Line metrics as the simple vector text gives them for the same line.
  TVectorLineMetrics metrics{}, simple{};
  second->GetLineMetrics(metrics, 0);
  TRef<TStringList> lines = TRef<TStringList>::Adopt(New<TStringList>());
  lines->Add(u"BC");
  // The same line built without the cache serves as the reference. All seven metrics must agree,
  // so a change to the line layout of one text class has to be made in the other too.
  TRef<TSimpleVectorText> reference =
      TRef<TSimpleVectorText>::Adopt(CreateSimpleVectorText(Font(u"Arial", 72, fsBold), lines.Get()));
  reference->GetLineMetrics(simple, 0);
  EXPECT_EQ(metrics.Advance, 44);
  EXPECT_EQ(metrics.Height, 30);
  EXPECT_EQ(std::vector<int32_t>({metrics.InkLeft, metrics.InkWidth, metrics.RightGap, metrics.Advance,
                                  metrics.Ascent, metrics.Descent, metrics.Height}),
            std::vector<int32_t>({simple.InkLeft, simple.InkWidth, simple.RightGap, simple.Advance, simple.Ascent,
                                  simple.Descent, simple.Height}));

  // Glyphs no longer cached are skipped: the line falls back to the font.
  GetFontCache()->ClearFontCache();
  second->GetLineMetrics(metrics, 0);
  // The pointers are still in the line but find no glyph. Nothing advances, and the ascent is the
  // font's 36 instead of the glyphs' 30; with a descent of 8 the height is 44.
  EXPECT_EQ(metrics.Advance, 0);
  EXPECT_EQ(metrics.Ascent, 36);
  EXPECT_EQ(metrics.Height, 44);
  TPath path;
  // A glyph that is gone gives an empty path, not an error.
  second->GetGlyphPath(path, 0, 0);
  EXPECT_EQ(path.Count, 0);
}

TEST_F(GlyphCache, AGlyphCachedAtOneSizeIsScaledToAnother) {
  TRef<TCachedVectorText> large = Cache(Font(u"Arial", 72), {u"A"});
  TRef<TCachedVectorText> small = Cache(Font(u"Arial", 36), {u"A"});
  // The size is not part of the cache key, so the text at 36 uses the outline read at 72.
  EXPECT_EQ(askedKeys.size(), 1u);
  TPath path;
  small->GetGlyphPath(path, 0, 0);
  ASSERT_EQ(path.Count, 4);
  // The scale is 36 / 72 = 0.5: the block's right edge at 21 becomes 10.5 and its top at -30
  // becomes -15. Y is negative above the baseline.
  const float expected[4][2] = {{0.5f, -15}, {10.5f, -15}, {10.5f, 0}, {0.5f, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(path.Points[static_cast<size_t>(i)].X, expected[i][0]);
    EXPECT_FLOAT_EQ(path.Points[static_cast<size_t>(i)].Y, expected[i][1]);
  }
  EXPECT_EQ(path.Points[0].Kind, 0);
  EXPECT_EQ(path.Points[1].Kind, 1);
  // The outline must be scaled in a copy. Had the small text changed the cached points, this edge
  // would now be at 10.5 instead of 21.
  large->GetGlyphPath(path, 0, 0);
  EXPECT_FLOAT_EQ(path.Points[1].X, 21);
}

TEST_F(GlyphCache, AFontWithoutOutlinesIsDrawnInTheDefaultFace) {
  TRef<TCachedVectorText> text = Cache(Font(kBitmapFace, 20, fsItalic), {u"x"});
  ASSERT_EQ(laidOutFonts.size(), 1u);
  // Only the face is replaced: size and style stay as asked, and the glyph is stored under the key
  // of the face really drawn.
  EXPECT_EQ(laidOutFonts[0].Name, u"Arial");
  EXPECT_EQ(laidOutFonts[0].Size, 20.0f);
  EXPECT_EQ(laidOutFonts[0].Style, fsItalic);
  EXPECT_EQ(CachedGlyphs(u"Arial:Italic"), 1);
  // The size of 20 must not be written into the shared default font, or later texts would start
  // from it.
  EXPECT_EQ(DefaultVectorFont().Size, 72.0f);
}

TEST_F(GlyphCache, OnlyANewIdentityEmptiesTheCache) {
  GetFontCache()->SetIdentity(u"{show one}");
  TRef<TCachedVectorText> text = Cache(Font(u"Arial", 72), {u"AB"});
  // Setting the identity already in force keeps both glyphs. A different one removes the whole
  // cache entry, hence -1 below and not 0.
  GetFontCache()->SetIdentity(u"{show one}");
  EXPECT_EQ(CachedGlyphs(u"Arial:"), 2);
  GetFontCache()->SetIdentity(u"{show two}");
  EXPECT_EQ(CachedGlyphs(u"Arial:"), -1);
  EXPECT_EQ(GetFontCache()->Identity, u"{show two}");
}

TEST_F(GlyphCache, AVectorTextSurvivesTheStream) {
  TRef<TCachedVectorText> text = Cache(Font(u"Arial", 48, fsBold | fsItalic), {u"Hi", u"", u"Yo!"});
  TRef<TMemoryStream> stream = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  SaveVectorText(text.Get(), stream.Get());

  std::vector<std::u16string> resolved;
  // The position is left at the end on purpose: the load has to start from the beginning of the
  // stream by itself.
  stream->SetPosition(stream->GetSize());
  TRef<TCachedVectorText> back = TRef<TCachedVectorText>::Adopt(
      LoadVectorText(stream.Get(), [&](const std::u16string& key) { resolved.push_back(key); }));
  ASSERT_EQ(back->LineCount, 3);
  EXPECT_EQ(back->FontMetrics.Descent, 8);
  EXPECT_FLOAT_EQ(back->FontMetrics.StrikeoutPosition, 12);
  // The callback gets the key once per glyph, repeats included: 2 + 0 + 3 = 5 calls. A resolver
  // must therefore cope with a key it has already handled.
  EXPECT_EQ(resolved, std::vector<std::u16string>(5, u"Arial:Bold,Italic"));
  for (int32_t line = 0; line < 3; ++line) {
    ASSERT_EQ(back->GetGlyphCount(line), text->GetGlyphCount(line));
    for (int32_t j = 0; j < text->GetGlyphCount(line); ++j) {
      TGlyphPointer* a = static_cast<TGlyphPointer*>(static_cast<TRefObject*>(text->Line(line)->Pointers->GetItem(j)));
      TGlyphPointer* b = static_cast<TGlyphPointer*>(static_cast<TRefObject*>(back->Line(line)->Pointers->GetItem(j)));
      EXPECT_EQ(b->Glyph, a->Glyph);
      EXPECT_EQ(b->X, a->X);
      EXPECT_EQ(b->Size, a->Size);
      EXPECT_EQ(b->FontKey, a->FontKey);
    }
  }
}

// The content of a "VectTextCache: " file.
void WriteGlyphFile(TStream* s, const std::u16string& key, int32_t glyphs, int32_t keyLength = -1) {
  // The header is the glyph count, the key's length in characters, then the key. Passing keyLength
  // writes a length that does not match the key, for the damaged files; a negative value means the
  // true length.
  s->WriteInt32(glyphs);
  s->WriteInt32(keyLength < 0 ? static_cast<int32_t>(key.size()) : keyLength);
  s->WriteWide(key);
}

// After the glyph code come five integers, of which the first is A and the last Descent, then the
// size and the point count. Each point takes 12 bytes; point p lies at (p, -2p), and the first has
// kind 0, the others 1.
void WriteGlyph(TStream* s, uint16_t glyph, float size, int32_t points) {
  s->WriteWord(glyph);
  for (int32_t v : {2, 30, 3, 40, 9}) s->WriteInt32(v);
  s->WriteSingle(size);
  s->WriteInt32(points);
  for (int32_t p = 0; p < points; ++p) {
    s->WriteSingle(static_cast<float>(p));
    s->WriteSingle(-static_cast<float>(p) * 2);
    s->WriteInt32(p == 0 ? 0 : 1);
  }
}

TEST_F(GlyphCache, GlyphFilesFillACache) {
  TRef<TMemoryStream> file = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  WriteGlyphFile(file.Get(), u"Georgia:Italic", 2);
  WriteGlyph(file.Get(), 65, 72, 3);
  WriteGlyph(file.Get(), 66, 72, 0);

  int32_t opened = 0;
  std::u16string openedName;
  TPseudoFileOpener open = [&](const std::u16string& name) -> TStream* {
    ++opened;
    openedName = name;
    if (name != u"VectTextCache: Georgia:Italic") return nullptr;
    // Writing left the position at the end, so the file is rewound before it is handed out. The
    // added reference belongs to the receiver; the test keeps its own.
    file->SetPosition(0);
    AddRef(file.Get());
    return file.Get();
  };
  ResolveCachedGlyphs(u"Georgia:Italic", open);
  ResolveCachedGlyphs(u"Georgia:Italic", open);
  // The second call finds the cache already filled and does not open the file again.
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(openedName, u"VectTextCache: Georgia:Italic");
  ResolveCachedGlyphs(u"Missing:", open);
  // When the opener answers null, no empty cache may stay behind under the key.
  EXPECT_EQ(CachedGlyphs(u"Missing:"), -1);

  int32_t index = -1;
  TGlyphCache* cache = GetFontCache()->FindFontCache(u"Georgia:Italic", index);
  ASSERT_NE(cache, nullptr);
  TGlyphData* a = cache->FindGlyph(65, index);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(a->Info.FontKey, u"Georgia:Italic");
  EXPECT_EQ(a->Info.A, 2);
  EXPECT_EQ(a->Info.Descent, 9);
  EXPECT_EQ(a->Info.Size, 72.0f);
  // Advance, Height and X are not stored.
  EXPECT_EQ(a->Info.Advance, 0);
  EXPECT_EQ(a->Info.Height, 0);
  ASSERT_EQ(a->Path.Count, 3);
  EXPECT_FLOAT_EQ(a->Path.Points[2].Y, -4);
  // A glyph without points is still a glyph: it is found, and its path is empty. Only an absent
  // one gives null and sets the index to -1.
  EXPECT_EQ(cache->FindGlyph(66, index)->Path.Count, 0);
  EXPECT_EQ(cache->FindGlyph(67, index), nullptr);
  EXPECT_EQ(index, -1);
}

TEST_F(GlyphCache, DamagedStreamsAreRefusedWithAReadError) {
  struct Case {
    const char* what;
    void (*write)(TStream*);
  } glyphFiles[] = {
      {"negative glyph count", [](TStream* s) { WriteGlyphFile(s, u"A:", -1); }},
      {"key longer than the file", [](TStream* s) { WriteGlyphFile(s, u"A:", 0, 0x7FFFFFFF); }},
      {"more glyphs than the file holds", [](TStream* s) { WriteGlyphFile(s, u"A:", 1000000); }},
      {"more points than the file holds",
       [](TStream* s) {
         WriteGlyphFile(s, u"A:", 1);
         WriteGlyph(s, 65, 72, 0);
         // With no points written, the last four bytes are the point count. They are overwritten
         // with a number far beyond what the file could hold, which must be refused before memory
         // is set aside for it.
         s->SetPosition(s->GetSize() - 4);
         s->WriteInt32(0x10000000);
       }},
      {"file ends inside a glyph",
       [](TStream* s) {
         // The header promises one glyph, but only its two-byte code follows.
         WriteGlyphFile(s, u"A:", 1);
         s->WriteWord(65);
       }},
  };
  for (const Case& c : glyphFiles) {
    SCOPED_TRACE(c.what);
    TRef<TMemoryStream> s = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
    c.write(s.Get());
    s->SetPosition(0);
    TRef<TGlyphCache> cache = TRef<TGlyphCache>::Adopt(New<TGlyphCache>());
    EXPECT_THROW(LoadGlyphCache(cache.Get(), s.Get()), EStreamReadError);
  }

  Case vectorTexts[] = {
      {"negative line count", [](TStream* s) { s->WriteInt32(-5); }},
      {"more lines than the stream holds", [](TStream* s) { s->WriteInt32(0x7FFFFFFF); }},
      {"more glyphs than the stream holds",
       [](TStream* s) {
         // One line whose six leading integers are zero; the value after them is its glyph count.
         s->WriteInt32(1);
         for (int i = 0; i < 6; ++i) s->WriteInt32(0);
         s->WriteInt32(0x1000000);
       }},
      {"stream ends inside the metrics", [](TStream* s) { s->WriteInt32(0); }},
  };
  for (const Case& c : vectorTexts) {
    SCOPED_TRACE(c.what);
    TRef<TMemoryStream> s = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
    c.write(s.Get());
    // Free is reached only if the load wrongly succeeds, so that the failing test does not leak
    // the text. No rewind is needed here, unlike for the glyph files above.
    EXPECT_THROW(Free(LoadVectorText(s.Get(), nullptr)), EStreamReadError);
  }
}

TEST_F(GlyphCache, ForeignKeysAndForeignTextsAreAssertions) {
  TRef<TGlyphCache> cache = TRef<TGlyphCache>::Adopt(New<TGlyphCache>());
  cache->FontKey = u"Arial:";
  TGlyphInfo info{};
  info.FontKey = u"Arial:Bold";
  EXPECT_THROW(cache->AddGlyph(info, TPath{}), EAssertionFailed);
  info.FontKey = u"Arial:";
  // Index 0 also shows that the refused glyph was not added before the assertion was raised.
  EXPECT_EQ(cache->AddGlyph(info, TPath{}), 0);

  TRef<TMemoryStream> s = TRef<TMemoryStream>::Adopt(New<TMemoryStream>());
  EXPECT_THROW(SaveVectorText(nullptr, s.Get()), EAssertionFailed);
}

}  // namespace
}  // namespace cv
