/*
 * Checks how GetCharacterPlacementW lays out text, then the wide text metrics and the listing of
 * font families. In the placement tests Select puts a font into the shared DC and Place then makes
 * the call with prepared arrays, returning them trimmed as a Placement, so Select has to come
 * first. Expected widths come from other gdi32 calls on the same DC and font, which ties the
 * results together without fixed pixel numbers. The last two tests manage their own DC, and the
 * family test gathers its results through a callback.
 */
#include "winport/gdi32/gdi32_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "tests/winport/FontTestUtils.h"
#include "winport/gdi32/gdi32_glyphs.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_dc.h"

namespace {

using winport::testing::InstalledFace;

// The placement result packs the width into the low word and the height into the high one:
// 0x0017002D is 45 wide and 23 high.
DWORD Low(DWORD value) { return value & 0xFFFF; }
DWORD High(DWORD value) { return value >> 16; }

// Asks for shaping, ligatures, marks and reordering together. Tests that show the effect of one
// flag pass a shorter set instead.
constexpr DWORD kShape = GCP_CLASSIN | GCP_DIACRITIC | GCP_LIGATE | GCP_GLYPHSHAPE | GCP_REORDER;

// What one call filled; the arrays are sized as generously as callers do,
// order and dx pre-filled with -1 so that untouched entries show.
struct Placement {
  // Two kinds of index are in play. order, carets and classes go by character in the text; dx and
  // glyphs go by glyph from left to right. order[i] leads from the first kind to the second.
  DWORD result = 0;
  UINT glyphCount = 0;
  std::vector<int> order, dx, carets, glyphs;
  std::vector<char> classes;
  std::u16string out;
};

// Keeps one DC per test and each font selected into it, so that a test may change fonts and leave
// the cleanup to TearDown.
class Gdi32Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Arial" is Liberation Sans, which has no Hebrew, Arabic or marks;
    // "Segoe UI" is matched to DejaVu Sans, which has them.
    if (!InstalledFace("Liberation Sans") || !InstalledFace("DejaVu Sans", "Book"))
      GTEST_SKIP() << "Liberation Sans or DejaVu Sans is not installed (scripts/packages/text.txt)";
    dc = GetDC(nullptr);
  }
  void TearDown() override {
    // dc is still null when SetUp skipped, and then there is nothing to undo.
    if (!dc) return;
    // The first font goes back in before the loop, since a font should not be deleted while a DC
    // holds it.
    SelectObject(dc, previous);
    for (HFONT font : fonts) DeleteObject(font);
    ReleaseDC(nullptr, dc);
  }

  void Select(const std::u16string& face) {
    LOGFONTW lf{};
    lf.lfHeight = -20;
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    fonts.push_back(font);
    HGDIOBJ old = SelectObject(dc, font);
    // Only the first object replaced is the DC's own; later ones are fonts from this fixture,
    // which TearDown deletes.
    if (!previous) previous = old;
  }

  // A negative room offers as many glyph places as there are characters; a test passes a smaller
  // number to see the output capped.
  Placement Place(const std::u16string& text, DWORD flags, int room = -1) {
    const int n = static_cast<int>(text.size());
    Placement p;
    p.order.assign(static_cast<size_t>(n) + 1, -1);
    p.dx.assign(2 * static_cast<size_t>(n) + 1, -1);
    p.carets.assign(static_cast<size_t>(n), -1);
    p.glyphs.assign(2 * static_cast<size_t>(n), 0);
    p.classes.assign(static_cast<size_t>(n), 0);
    p.out.assign(static_cast<size_t>(n), u'\0');
    std::vector<WCHAR> glyphs(2 * static_cast<size_t>(n), 0);
    // The API's order entries are unsigned. ~0u becomes -1 in the conversion to int below, so an
    // entry that was not written still stands out.
    std::vector<UINT> order(static_cast<size_t>(n) + 1, ~0u);
    GCP_RESULTSW r{sizeof(GCP_RESULTSW), p.out.data(), order.data(), p.dx.data(), p.carets.data(),
                   p.classes.data(), glyphs.data(), static_cast<UINT>(room < 0 ? n : room), 0};
    p.result = GetCharacterPlacementW(dc, text.data(), n, 0, &r, flags);
    p.glyphCount = r.nGlyphs;
    // A call that succeeds must fit the entire text, as no maximum extent is given. After a
    // failure the value is compared with itself, so nothing is checked.
    EXPECT_EQ(r.nMaxFit, p.result ? n : r.nMaxFit);
    for (size_t i = 0; i < order.size(); ++i) p.order[i] = static_cast<int>(order[i]);
    for (size_t i = 0; i < glyphs.size(); ++i) p.glyphs[i] = glyphs[i];
    // Drops the spare entry at the end, then cuts the glyph arrays to the number of glyphs
    // reported, so tests can compare whole vectors.
    p.order.resize(static_cast<size_t>(n));
    p.dx.resize(r.nGlyphs);
    p.glyphs.resize(r.nGlyphs);
    return p;
  }

  // The advance is A + B + C. A and C may be negative while B is unsigned, hence the cast: -1 + 12
  // + 1 gives 12.
  int Advance(WORD glyph) {
    ABC abc{};
    EXPECT_TRUE(GetCharABCWidthsI(dc, 0, 1, &glyph, &abc));
    return abc.abcA + static_cast<int>(abc.abcB) + abc.abcC;
  }

  HDC dc = nullptr;
  HGDIOBJ previous = nullptr;
  std::vector<HFONT> fonts;
};

TEST_F(Gdi32Placement, LatinTextIsOneGlyphPerCharacterWithTheFontsOwnWidths) {
  Select(u"Arial");
  const std::u16string text = u"Hello";
  Placement p = Place(text, kShape);
  ASSERT_EQ(p.glyphCount, 5u);
  std::vector<WORD> indices(text.size());
  ASSERT_EQ(GetGlyphIndicesW(dc, text.data(), 5, indices.data(), 0), 5u);
  int x = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p.order[static_cast<size_t>(i)], i);
    EXPECT_EQ(p.glyphs[static_cast<size_t>(i)], indices[static_cast<size_t>(i)]);
    EXPECT_EQ(p.dx[static_cast<size_t>(i)], Advance(indices[static_cast<size_t>(i)]));
    // A caret is the sum of the advances before it: advances of 14 and 11 put the first three
    // carets at 0, 14 and 25.
    EXPECT_EQ(p.carets[static_cast<size_t>(i)], x);
    EXPECT_EQ(p.classes[static_cast<size_t>(i)], GCPCLASS_LATIN);
    x += p.dx[static_cast<size_t>(i)];
  }
  SIZE extent{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, text.data(), 5, &extent));
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  // Placement and plain measuring must agree, or text measured by one call and drawn by the other
  // would not line up.
  EXPECT_EQ(static_cast<LONG>(Low(p.result)), extent.cx);
  EXPECT_EQ(static_cast<LONG>(High(p.result)), tm.tmHeight);
  EXPECT_EQ(p.out, text);
}

TEST_F(Gdi32Placement, RightToLeftRunsAreReversedAndTheirCaretsStandOnTheRightEdge) {
  Select(u"Segoe UI");
  // "ab " then three Hebrew letters.
  const std::u16string text = u"ab \u05D0\u05D1\u05D2";
  Placement p = Place(text, kShape);
  ASSERT_EQ(p.glyphCount, 6u);
  // Character 3, alef, is drawn last and so has glyph 5, while character 5, gimel, has glyph 3.
  EXPECT_EQ(p.order, (std::vector<int>{0, 1, 2, 5, 4, 3}));
  EXPECT_EQ(p.classes, (std::vector<char>{GCPCLASS_LATIN, GCPCLASS_LATIN, GCPCLASS_NEUTRAL, GCPCLASS_HEBREW,
                                          GCPCLASS_HEBREW, GCPCLASS_HEBREW}));
  // Alef is the rightmost glyph; its caret is the right end of the line.
  const int width = std::accumulate(p.dx.begin(), p.dx.end(), 0);
  EXPECT_EQ(p.carets[3], width);
  // Each Hebrew caret is the right edge of its letter. With six advances of 10 the carets of alef,
  // bet and gimel are 60, 50 and 40.
  EXPECT_EQ(p.carets[4], width - p.dx[5]);
  EXPECT_EQ(p.carets[5], width - p.dx[5] - p.dx[4]);
  EXPECT_EQ(p.out, (std::u16string{u'a', u'b', u' ', 0x05D2, 0x05D1, 0x05D0}));

  // Without GCP_REORDER the text keeps its logical order.
  Placement logical = Place(text, GCP_GLYPHSHAPE);
  EXPECT_EQ(logical.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// Characters that are drawn together all report the first glyph of their cluster. In "office" the
// two f's and the i share glyph 1, so c follows at 2 and e at 3. After q with its mark, x is at 2
// because the mark holds glyph 1.
TEST_F(Gdi32Placement, ClustersShareTheirFirstGlyph) {
  Select(u"Segoe UI");
  struct Case {
    const char* what;
    std::u16string text;
    std::vector<int> order;
    UINT glyphs;
  } cases[] = {
      // A base with a mark the face has no precomposed form for: two glyphs,
      // the mark of no advance.
      {"q with acute", u"q\u0301x", {0, 0, 2}, 3},
      // One the face has composed: a single glyph.
      {"e with acute", u"e\u0301x", {0, 0, 1}, 2},
      // Lam and alef join into their required ligature.
      {"lam alef", u"\u0644\u0627", {0, 0}, 1},
      // The "ffi" ligature with GCP_LIGATE.
      {"ffi", u"office", {0, 1, 1, 1, 2, 3}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Placement p = Place(c.text, kShape);
    EXPECT_EQ(p.order, c.order);
    EXPECT_EQ(p.glyphCount, c.glyphs);
  }
  Placement mark = Place(u"q\u0301x", kShape);
  ASSERT_EQ(mark.dx.size(), 3u);
  // A mark that advanced the pen would push the following letter away from its base.
  EXPECT_EQ(mark.dx[1], 0);
  // Without GCP_LIGATE the optional ligature is not formed.
  Placement plain = Place(u"office", GCP_GLYPHSHAPE | GCP_REORDER);
  EXPECT_EQ(plain.glyphCount, 6u);
}

// The control character keeps a glyph of its own with no advance, so two letters still make three
// glyphs. Order {0, 2, 1} means the control at the left, then the second letter, then the first.
TEST_F(Gdi32Placement, ADirectionControlThatOpensTheTextStandsVisuallyFirst) {
  Select(u"Segoe UI");
  struct Case {
    std::u16string text;
    std::vector<int> order;
  } cases[] = {
      // A right-to-left embedding or override before two Hebrew letters.
      {u"\u202B\u05D0\u05D1", {0, 2, 1}},
      {u"\u202E\u05D0\u05D1", {0, 2, 1}},
      // Hebrew stays right to left inside a left-to-right embedding.
      {u"\u202A\u05D0\u05D1", {0, 2, 1}},
      {u"\u202Aab", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    // Traced as a number because the character itself is invisible; U+202B shows as 8235.
    SCOPED_TRACE(static_cast<int>(c.text[0]));
    Placement p = Place(c.text, kShape);
    EXPECT_EQ(p.order, c.order);
    ASSERT_EQ(p.glyphCount, 3u);
    EXPECT_EQ(p.dx[0], 0);
  }
  // An override turns Latin letters around too.
  Placement over = Place(u"\u202Eab", kShape);
  EXPECT_EQ(over.order, (std::vector<int>{0, 2, 1}));
}

TEST_F(Gdi32Placement, WithoutShapingEveryCharacterIsACellInVisualOrder) {
  Select(u"Segoe UI");
  const std::u16string text = u"ab \u05D0\u05D1";
  std::vector<UINT> order(text.size(), ~0u);
  std::vector<int> dx(text.size(), -1);
  // Null members are results the caller does not want; only order and dx are asked for.
  GCP_RESULTSW r{sizeof(GCP_RESULTSW), nullptr, order.data(), dx.data(), nullptr, nullptr, nullptr,
                 static_cast<UINT>(text.size()), 0};
  ASSERT_NE(GetCharacterPlacementW(dc, text.data(), 5, 0, &r, GCP_REORDER), 0u);
  EXPECT_EQ(order, (std::vector<UINT>{0, 1, 2, 4, 3}));
  ABC bet{};
  ASSERT_TRUE(GetCharABCWidthsW(dc, 0x05D1, 0x05D1, &bet));
  // dx follows the visual order. Character 4, bet, was placed at 3, so that is where its width is
  // found.
  EXPECT_EQ(dx[3], bet.abcA + static_cast<int>(bet.abcB) + bet.abcC);
}

TEST_F(Gdi32Placement, MissingCharactersGetGlyphZeroAndSmallRoomCapsTheGlyphs) {
  Select(u"Arial");
  Placement missing = Place(u"a\u4E00", kShape);
  ASSERT_EQ(missing.glyphCount, 2u);
  EXPECT_NE(missing.glyphs[0], 0);
  EXPECT_EQ(missing.glyphs[1], 0);

  // Room for one glyph: one is written and no order entry points past it.
  Placement capped = Place(u"abc", kShape, 1);
  EXPECT_EQ(capped.glyphCount, 1u);
  EXPECT_EQ(capped.order, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(static_cast<int>(Low(capped.result)), capped.dx[0]);
}

TEST_F(Gdi32Placement, FailuresAndEmptyText) {
  Select(u"Arial");
  GCP_RESULTSW r{sizeof(GCP_RESULTSW), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 0};
  // Cleared so that an earlier error cannot pass for the one expected here.
  SetLastError(0);
  EXPECT_EQ(GetCharacterPlacementW(dc, u"ab", 2, 0, nullptr, kShape), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetCharacterPlacementW(reinterpret_cast<HDC>(0x1234), u"ab", 2, 0, &r, kShape), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Empty text also returns 0, so nGlyphs, which began as 4, is what shows that no glyph was
  // produced.
  EXPECT_EQ(GetCharacterPlacementW(dc, u"", 0, 0, &r, kShape), 0u);
  EXPECT_EQ(r.nGlyphs, 0u);
}

// Reads one font through both metric records. Heights and pitch must agree, while the last
// character differs because the ANSI field is only a byte wide.
TEST(Gdi32WideMetrics, CharacterFieldsAreNotCutToAByte) {
  if (!InstalledFace("DejaVu Sans", "Book")) GTEST_SKIP() << "DejaVu Sans is not installed";
  HDC dc = GetDC(nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -20;
  std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ previous = SelectObject(dc, font);
  TEXTMETRICA a{};
  TEXTMETRICW w{};
  ASSERT_TRUE(GetTextMetricsA(dc, &a));
  ASSERT_TRUE(GetTextMetricsW(dc, &w));
  EXPECT_EQ(w.tmHeight, a.tmHeight);
  EXPECT_EQ(w.tmAscent, a.tmAscent);
  EXPECT_EQ(w.tmPitchAndFamily, a.tmPitchAndFamily);
  EXPECT_EQ(w.tmFirstChar, 0x20);
  // DejaVu Sans reaches beyond the Basic Multilingual Plane; the OS/2 table
  // caps its last character at 0xFFFF, the ANSI record at 0xFF.
  EXPECT_EQ(w.tmLastChar, 0xFFFF);
  EXPECT_EQ(a.tmLastChar, 0xFF);
  EXPECT_FALSE(GetTextMetricsW(dc, nullptr));
  SelectObject(dc, previous);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
}

// The vectors grow together, so one index describes the same family in each. A negative stopAfter
// lets the listing run to its end.
struct Enumerated {
  std::vector<std::string> names;
  std::vector<DWORD> types;
  std::vector<BYTE> pitch;
  int stopAfter = -1;
};

// data carries the address of the caller's Enumerated, which has to outlive the listing. The entry
// is stored before the count is tested, so with stopAfter 2 the first call returns 1 and the
// second returns 0, with two names kept.
int Collect(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD type, LPARAM data) {
  auto* e = reinterpret_cast<Enumerated*>(data);
  e->names.push_back(lf->lfFaceName);
  e->types.push_back(type);
  e->pitch.push_back(lf->lfPitchAndFamily);
  EXPECT_GT(tm->tmHeight, 0);
  return e->stopAfter >= 0 && static_cast<int>(e->names.size()) >= e->stopAfter ? 0 : 1;
}

TEST(Gdi32FontFamilies, EveryInstalledFamilyOnceAndTheCallbackStopsIt) {
  if (!InstalledFace("Liberation Sans") || !InstalledFace("Liberation Mono"))
    GTEST_SKIP() << "Liberation fonts are not installed";
  HDC dc = GetDC(nullptr);
  Enumerated all;
  // The listing returns what the callback returned last, so 1 means it was not cut short.
  EXPECT_EQ(EnumFontFamiliesA(dc, nullptr, Collect, reinterpret_cast<LPARAM>(&all)), 1);
  auto sans = std::find(all.names.begin(), all.names.end(), "Liberation Sans");
  auto mono = std::find(all.names.begin(), all.names.end(), "Liberation Mono");
  // Both searches must succeed before their distances are used as indices below.
  ASSERT_NE(sans, all.names.end());
  ASSERT_NE(mono, all.names.end());
  EXPECT_EQ(std::count(all.names.begin(), all.names.end(), "Liberation Sans"), 1);
  EXPECT_EQ(all.types[static_cast<size_t>(sans - all.names.begin())], TRUETYPE_FONTTYPE);
  // Bit 0 of lfPitchAndFamily is the fixed pitch.
  EXPECT_EQ(all.pitch[static_cast<size_t>(mono - all.names.begin())] & 1, 1);
  EXPECT_EQ(all.pitch[static_cast<size_t>(sans - all.names.begin())] & 1, 0);

  Enumerated one;
  EXPECT_EQ(EnumFontFamiliesA(dc, "Liberation Sans", Collect, reinterpret_cast<LPARAM>(&one)), 1);
  EXPECT_EQ(one.names, std::vector<std::string>{"Liberation Sans"});

  Enumerated stopped;
  stopped.stopAfter = 2;
  EXPECT_EQ(EnumFontFamiliesA(dc, nullptr, Collect, reinterpret_cast<LPARAM>(&stopped)), 0);
  // Exactly two names show that the callback was not called again after it returned 0.
  EXPECT_EQ(stopped.names.size(), 2u);
  ReleaseDC(nullptr, dc);
}

}  // namespace
