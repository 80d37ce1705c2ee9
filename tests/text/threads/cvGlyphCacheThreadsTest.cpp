// Texts of one font made on two threads at once, as the slide loader and
// the drawing thread make them: both fill the process-wide glyph cache and
// read their glyphs from it while the other adds its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/cvStrings.h"
#include "text/cvGlyphCache.h"

namespace cv {
namespace {

const TFontParams kFont{u"Arial", 72, 0, {}, {}, true};

TRef<TCachedVectorText> Make(const std::u16string& line) {
  TRef<TStringList> lines = TRef<TStringList>::Adopt(New<TStringList>());
  lines->Add(line);
  return TRef<TCachedVectorText>::Adopt(CreateCachedVectorText(kFont, lines.Get()));
}

std::vector<TPathItem> PathOf(TCachedVectorText* text, int32_t glyph) {
  TPath path;
  text->GetGlyphPath(path, 0, glyph);
  return std::vector<TPathItem>(path.Points.begin(), path.Points.begin() + path.Count);
}

bool SamePaths(const std::vector<TPathItem>& a, const std::vector<TPathItem>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].X != b[i].X || a[i].Y != b[i].Y || a[i].Kind != b[i].Kind) return false;
  return true;
}

TEST(GlyphCacheThreads, TwoThreadsMakeTextsOfTheSameFont) {
  // Letters of each thread's own and digits both use.
  const std::u16string lines[2] = {u"ABCDEFGHIJKLM0123456789", u"nopqrstuvwxyz0123456789"};
  // The outlines as one thread alone reads them, and the glyphs they are.
  GetFontCache()->ClearFontCache();
  std::vector<std::vector<TPathItem>> expected[2];
  std::set<std::pair<std::u16string, uint16_t>> glyphs;
  for (int t = 0; t < 2; ++t) {
    TRef<TCachedVectorText> text = Make(lines[t]);
    ASSERT_EQ(text->GetGlyphCount(0), int32_t(lines[t].size())) << "the vectorizer lays the line out";
    for (int32_t j = 0; j < text->GetGlyphCount(0); ++j) {
      expected[t].push_back(PathOf(text.Get(), j));
      auto* pointer = static_cast<TGlyphPointer*>(text->Line(0)->Pointers->GetItem(j));
      glyphs.insert({pointer->FontKey, pointer->Glyph});
    }
  }
  ASSERT_FALSE(expected[0][0].empty());

  for (int round = 0; round < 8; ++round) {
    GetFontCache()->ClearFontCache();
    int mismatches[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        // Ever longer prefixes: each text adds a glyph or finds the other's.
        for (size_t n = 1; n <= lines[t].size(); ++n) {
          TRef<TCachedVectorText> text = Make(lines[t].substr(0, n));
          for (int32_t j = 0; j < text->GetGlyphCount(0); ++j)
            if (!SamePaths(PathOf(text.Get(), j), expected[t][size_t(j)])) ++mismatches[t];
        }
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches[0] + mismatches[1], 0) << "round " << round;
    // Each glyph was cached once, whichever thread met it first.
    int32_t cached = 0;
    for (int32_t f = 0; f < GetFontCache()->Fonts->Count(); ++f)
      cached += static_cast<TGlyphCache*>(GetFontCache()->Fonts->GetItem(f))->Glyphs->Count();
    EXPECT_EQ(cached, int32_t(glyphs.size())) << "round " << round;
  }
  GetFontCache()->ClearFontCache();
}

}  // namespace
}  // namespace cv
