/*
 * Lays out short strings with TWinTextElement and holds its runs, glyphs, carets and extents
 * against figures GDI gives for the same font. Nearly every test builds its element first and
 * inserts the text afterwards, because the insertion is what triggers the layout that the later
 * checks read. Positions passed to InsertText, GetCaretSpan, MeasureRange and IsInsideCluster
 * count from 1, while Carets, Cells, Runs and glyph indices count from 0. Carets holds one entry
 * more than the text has characters, the last being the end caret. The closing test leaves layout
 * aside and reads the family list a font thread publishes under its lock.
 */
#include "text/winTextElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/SysLock.h"
#include "text/cvTextServices.h"
#include "text/winFontUtils.h"
#include "tests/text/TextTestUtils.h"
#include "tests/winport/FontTestUtils.h"
#include "winport/gdi32/gdi32_glyphs.h"
#include "winport/user32/user32_dc.h"

namespace {

using namespace cv;
using winport::testing::InstalledFace;

// Runs that keep the requested font must report exactly this size, so it is compared without a
// tolerance.
constexpr float kSize = 20.0f;

// "Arial" is Liberation Sans (Latin, no Hebrew, Arabic or combining marks);
// "Segoe UI" and "Wingdings" are DejaVu Sans.
const std::u16string kHebrew = u"\u05E9\u05DC\u05D5\u05DD";
const std::u16string kArabic = u"\u0645\u0631\u062D\u0628\u0627";

// Size and both colours are fixed here, so tests differ only in face and style, and an expected
// width made with the same call refers to the same font.
TFontParams Font(const std::u16string& name, TFontStyles style = 0) {
  TFontParams params;
  InitFontParams(params, name, kSize, style, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
  return params;
}

// The direction goes to the constructor, so it is in place before InsertText lays the text out.
// Both 1s are one-based positions: insert at the front, and copy from the first source character.
// An empty text passes a count of 0.
TRef<TWinTextElement> Make(const TFontParams& font, const std::u16string& text, int32_t direction = 0) {
  TRef<TWinTextElement> e = TRef<TWinTextElement>::Adopt(New<TWinTextElement>(font, direction));
  e->InsertText(1, text, 1, static_cast<int32_t>(text.size()));
  return e;
}

// The reference width: GDI measures the whole string in one call with the font selected,
// independently of how the element splits the text into runs.
int32_t Extent(const TFontParams& font, const std::u16string& text) {
  cv::testing::SelectedScreenFont screen(font);
  SIZE size{};
  GetTextExtentPoint32W(screen.dc, text.data(), static_cast<int>(text.size()), &size);
  return size.cx;
}

class WinTextElement : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the bodies can rely on both faces
  // being installed.
  void SetUp() override {
    if (!InstalledFace("Liberation Sans") || !InstalledFace("DejaVu Sans", "Book"))
      GTEST_SKIP() << "Liberation Sans or DejaVu Sans is not installed (scripts/packages/text.txt)";
  }
};

TEST_F(WinTextElement, EmptyTextHasNoRunsAndZeroSpans) {
  TRef<TWinTextElement> e = Make(Font(u"Arial"), u"");
  EXPECT_EQ(e->Count, 0);
  EXPECT_EQ(e->RunCount, 0);
  EXPECT_EQ(e->GetGlyphCount(), 0);
  cv::testing::ExpectNoExtents(*e);
  // Positions before, at and past the start must all answer the zero span; an empty element has no
  // character to clamp to.
  for (int32_t i : {-1, 0, 1, 5}) {
    const TCaretSpan span = e->GetCaretSpan(i);
    EXPECT_EQ(span.Left, 0) << i;
    EXPECT_EQ(span.Right, 0) << i;
  }
  EXPECT_EQ(e->MeasureRange(1, 3), 0);
  EXPECT_FALSE(e->IsInsideCluster(1));
  TGlyphInfo info;
  // Glyph access is strict where caret access is lenient: with a glyph count of 0, even index 0
  // throws.
  EXPECT_THROW(e->GetGlyphInfo(0, info), std::out_of_range);
}

TEST_F(WinTextElement, LatinLineGlyphsMatchTheFont) {
  // Plain Latin gives one glyph per character, which the glyph count assertion below confirms.
  // That lets one index i address the character, its glyph and its caret.
  const std::u16string text = u"Hello, Wave 42";
  struct Case {
    TFontStyles style;
    // A font key is the face name, a colon and the styles separated by commas. The colon stays
    // when there are no styles.
    const char16_t* key;
  } cases[] = {{0, u"Arial:"}, {fsBold | fsItalic, u"Arial:Bold,Italic"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "style " << int(c.style));
    const TFontParams font = Font(u"Arial", c.style);
    TRef<TWinTextElement> e = Make(font, text);
    ASSERT_EQ(e->RunCount, 1);
    EXPECT_EQ(e->Runs[0].Font.Name, u"Arial");
    EXPECT_EQ(e->Runs[0].Font.Size, kSize);
    EXPECT_EQ(e->Runs[0].Supported, 1);
    ASSERT_EQ(e->GetGlyphCount(), e->Count);

    cv::testing::SelectedScreenFont screen(font);
    std::vector<WORD> indices(text.size());
    ASSERT_NE(GetGlyphIndicesW(screen.dc, text.data(), static_cast<int>(text.size()), indices.data(), 0), GDI_ERROR);
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(screen.dc, &tm));
    // The ink limits start at the opposite ends of the range so that the first glyph sets both. x
    // is the pen position, the sum of the advances so far.
    int32_t x = 0, inkLeft = INT32_MAX, inkRight = INT32_MIN;
    for (int32_t i = 0; i < e->GetGlyphCount(); ++i) {
      TGlyphInfo info;
      e->GetGlyphInfo(i, info);
      ABC abc{};
      // With an index array given, GDI reads the glyph from the array, so the first index of 0 has
      // no effect and one entry is measured per call.
      ASSERT_TRUE(GetCharABCWidthsI(screen.dc, 0, 1, &indices[static_cast<size_t>(i)], &abc));
      EXPECT_EQ(info.FontKey, c.key);
      EXPECT_EQ(info.Glyph, indices[static_cast<size_t>(i)]) << i;
      EXPECT_EQ(info.Size, kSize);
      EXPECT_EQ(info.A, abc.abcA) << i;
      EXPECT_EQ(info.B, static_cast<int32_t>(abc.abcB)) << i;
      EXPECT_EQ(info.C, abc.abcC) << i;
      // A and C can be negative when the ink reaches beyond the cell, so the advance can be
      // narrower than the ink.
      EXPECT_EQ(info.Advance, info.A + info.B + info.C);
      EXPECT_EQ(info.Ascent, tm.tmAscent);
      EXPECT_EQ(info.Descent, tm.tmDescent);
      EXPECT_EQ(info.Height, tm.tmAscent + tm.tmDescent);
      EXPECT_EQ(info.X, x) << i;
      EXPECT_EQ(e->Carets[static_cast<size_t>(i)], x) << i;
      // Ink covers x + A to x + A + B. With A 1, B 10 and C 2 at x 20 it runs from 21 to 31, and
      // the next glyph starts at 33.
      inkLeft = std::min(inkLeft, x + abc.abcA);
      inkRight = std::max(inkRight, x + abc.abcA + static_cast<int32_t>(abc.abcB));
      x += info.Advance;
    }
    TTextExtents extents;
    e->GetExtents(extents);
    EXPECT_EQ(extents.Width, x);
    EXPECT_EQ(e->Carets[text.size()], x);
    EXPECT_EQ(extents.InkLeft, inkLeft);
    EXPECT_EQ(extents.InkLeft + extents.InkWidth, inkRight);
    // The three parts tile the width: left gap, ink and right gap add up to Width. The gap turns
    // negative if the last ink passes the final advance.
    EXPECT_EQ(extents.RightGap, extents.Width - extents.InkLeft - extents.InkWidth);

    TTextFontMetrics metrics;
    e->GetFontMetrics(metrics);
    EXPECT_EQ(metrics.Ascent, tm.tmAscent);
    EXPECT_EQ(metrics.Descent, tm.tmDescent);
    EXPECT_EQ(metrics.Height, tm.tmHeight);
    OUTLINETEXTMETRICA otm{};
    ASSERT_NE(GetOutlineTextMetricsA(screen.dc, sizeof otm, &otm), 0u);
    EXPECT_EQ(e->GetUnderlineSize(), otm.otmsUnderscoreSize);
    EXPECT_EQ(e->GetUnderlinePosition(), otm.otmsUnderscorePosition);

    // Letters run left to right: leading edge left of the trailing one.
    EXPECT_EQ(e->Cells[0].Leading, 0);
    EXPECT_LT(e->Cells[0].Leading, e->Cells[0].Trailing);

    const int32_t n = e->Count;
    // Position 0 collapses to the first caret, while a position past the end is clamped to the
    // last character. For these 14 characters, 19 answers the span between Carets[13] and
    // Carets[14].
    const TCaretSpan before = e->GetCaretSpan(0), firstSpan = e->GetCaretSpan(1), past = e->GetCaretSpan(n + 5);
    EXPECT_EQ(before.Left, e->Carets[0]);
    EXPECT_EQ(before.Right, e->Carets[0]);
    EXPECT_EQ(firstSpan.Left, e->Carets[0]);
    EXPECT_EQ(firstSpan.Right, e->Carets[1]);
    EXPECT_EQ(past.Left, e->Carets[static_cast<size_t>(n - 1)]);
    EXPECT_EQ(past.Right, e->Carets[static_cast<size_t>(n)]);

    // Transparent and plain: the ink plus one pixel, and one more on
    // Windows 8 and later, which this platform reports.
    const TRect bounds = e->GetPaintBounds({10, 5});
    EXPECT_EQ(bounds.Left, 10 + extents.InkLeft);
    EXPECT_EQ(bounds.Right, 10 + extents.InkLeft + extents.InkWidth + 2);
    // Vertically the bounds take the full font height from the given origin, whatever the ink of
    // the letters; only the horizontal sides follow the ink.
    EXPECT_EQ(bounds.Top, 5);
    EXPECT_EQ(bounds.Bottom, 5 + tm.tmHeight);
  }
}

// Both characters are from the private use area. When no font covers them they still form a run,
// flagged with Supported 0, so that they take up room in the line.
TEST_F(WinTextElement, UncoveredCharactersBecomeAWingdingsRunMeasuredAsL) {
  const TFontParams font = Font(u"Arial");
  TRef<TWinTextElement> e = Make(font, u"\uE000\uE001");
  ASSERT_EQ(e->RunCount, 1);
  const TTextRun& run = e->Runs[0];
  EXPECT_EQ(run.Font.Name, u"Wingdings");
  EXPECT_EQ(run.Font.Size, kSize);
  EXPECT_EQ(run.Supported, 0);
  EXPECT_EQ(run.Start, 0);
  EXPECT_EQ(run.Length, 2);
  ASSERT_EQ(e->GetGlyphCount(), 2);

  // The expected widths come from the run's own font, not from Arial, since that is the font the
  // placeholder letter is measured in.
  cv::testing::SelectedScreenFont screen(run.Font);
  ABC letter{};
  ASSERT_TRUE(GetCharABCWidthsW(screen.dc, u'L', u'L', &letter));
  TEXTMETRICA tm{};
  GetTextMetricsA(screen.dc, &tm);
  // abcB is unsigned; without the cast a negative A or C would be converted to a huge unsigned
  // value in the sum.
  const int32_t advance = letter.abcA + static_cast<int32_t>(letter.abcB) + letter.abcC;
  for (int32_t i = 0; i < 2; ++i) {
    TGlyphInfo info;
    e->GetGlyphInfo(i, info);
    EXPECT_EQ(info.FontKey, u"Wingdings:");
    EXPECT_EQ(info.Glyph, 0) << "the font has no glyph for the character";
    EXPECT_EQ(info.A, letter.abcA);
    EXPECT_EQ(info.B, static_cast<int32_t>(letter.abcB));
    EXPECT_EQ(info.C, letter.abcC);
    EXPECT_EQ(info.Advance, advance);
    EXPECT_EQ(info.Ascent, tm.tmAscent);
    // Both glyphs get the same advance, so the second stands exactly one advance to the right of
    // the first.
    EXPECT_EQ(info.X, i * advance);
  }
}

TEST_F(WinTextElement, RightToLeftRunHasMirroredCellsAndEndCaret) {
  TRef<TWinTextElement> e = Make(Font(u"Segoe UI"), kHebrew);
  ASSERT_EQ(e->RunCount, 1);
  EXPECT_EQ(e->Runs[0].Font.Name, u"Segoe UI");
  const int32_t n = e->Count;
  TTextExtents extents;
  e->GetExtents(extents);
  // In a right-to-left run the leading edge is the right one, and each caret lies on it. The
  // carets therefore fall strictly as the index rises.
  for (int32_t i = 0; i < n; ++i) {
    const TCharCell& cell = e->Cells[static_cast<size_t>(i)];
    EXPECT_GT(cell.Leading, cell.Trailing) << i;
    EXPECT_EQ(e->Carets[static_cast<size_t>(i)], cell.Leading) << i;
    if (i > 0) {
      EXPECT_LT(e->Carets[static_cast<size_t>(i)], e->Carets[static_cast<size_t>(i - 1)]) << i;
    }
  }
  // The first character stands rightmost; the end caret is the left edge.
  EXPECT_EQ(e->Carets[0], extents.Width);
  EXPECT_LT(e->Carets[static_cast<size_t>(n)], e->Carets[static_cast<size_t>(n - 1)]);
  EXPECT_EQ(e->Carets[static_cast<size_t>(n)], 0);
  // A span keeps reading order instead of being sorted: Left is the leading caret of the last
  // character and Right the end caret at 0. Code that needs a rectangle has to order the two.
  const TCaretSpan last = e->GetCaretSpan(n);
  EXPECT_GT(last.Left, last.Right);
}

// Runs are stored in visual order, left to right, while Start keeps the position in the text. That
// is why Runs[0] starts at character 3 and Runs[1] at character 0.
TEST_F(WinTextElement, RightToLeftEmbeddingOrdersTwoRunsByTheirCharacters) {
  const TFontParams font = Font(u"Arial");
  const std::u16string text = u"abc" + kHebrew;
  TRef<TWinTextElement> e = Make(font, text, TTextElement::kRightToLeftEmbedding);
  ASSERT_EQ(e->RunCount, 2);
  const TTextRun& hebrew = e->Runs[0];
  const TTextRun& latin = e->Runs[1];
  EXPECT_EQ(hebrew.Start, 3);
  EXPECT_EQ(hebrew.Length, 4);
  EXPECT_EQ(hebrew.Font.Name, u"Segoe UI");
  EXPECT_EQ(latin.Start, 0);
  EXPECT_EQ(latin.Length, 3);
  EXPECT_EQ(latin.Font.Name, u"Arial");
  EXPECT_EQ(hebrew.GlyphCount, 4);
  EXPECT_EQ(latin.GlyphCount, 3);
  EXPECT_EQ(e->GetGlyphCount(), 7);

  // The Hebrew run stands first from x 0; the Latin run follows it left to
  // right, its glyphs without the embedding control's.
  EXPECT_EQ(e->Carets[0], hebrew.Width);
  EXPECT_EQ(e->Carets[3], hebrew.Width);
  EXPECT_EQ(e->Carets[7], 0);
  EXPECT_EQ(latin.Width, Extent(latin.Font, u"abc"));
  TGlyphInfo info;
  e->GetGlyphInfo(0, info);
  EXPECT_EQ(info.X, 0);
  EXPECT_EQ(info.FontKey, u"Segoe UI:");
  // Glyph indices continue across runs in visual order. The Hebrew run uses 0 to 3, so 4 is the
  // first Latin glyph, the a.
  e->GetGlyphInfo(4, info);
  EXPECT_EQ(info.X, hebrew.Width);
  EXPECT_EQ(info.FontKey, u"Arial:");
  cv::testing::SelectedScreenFont screen(font);
  WORD a = 0;
  GetGlyphIndicesW(screen.dc, u"a", 1, &a, 0);
  EXPECT_EQ(info.Glyph, a);
}

TEST_F(WinTextElement, ArabicInArialFallsToSegoeUi) {
  const std::u16string text = u"Hello " + kArabic;
  TRef<TWinTextElement> e = Make(Font(u"Arial"), text);
  // The Arabic part may be split further, so only a minimum is required; the lengths summed in the
  // loop prove that each Arabic letter landed in a fallback run.
  ASSERT_GE(e->RunCount, 2);
  int32_t arabicChars = 0;
  for (int32_t r = 0; r < e->RunCount; ++r) {
    const TTextRun& run = e->Runs[static_cast<size_t>(r)];
    EXPECT_EQ(run.Supported, 1);
    // "Hello " takes characters 0 to 5, so a run starting at 6 or later is Arabic.
    if (run.Start >= 6) {
      EXPECT_EQ(run.Font.Name, u"Segoe UI");
      // The fallback's size is only required to be positive, unlike the Latin runs, which must
      // keep the requested size.
      EXPECT_GT(run.Font.Size, 0.0f);
      arabicChars += run.Length;
    } else {
      EXPECT_EQ(run.Font.Name, u"Arial");
      EXPECT_EQ(run.Font.Size, kSize);
    }
  }
  EXPECT_EQ(arabicChars, static_cast<int32_t>(kArabic.size()));
  // Right-to-left letters: leading edge right of the trailing one.
  for (size_t i = 6; i < text.size(); ++i) EXPECT_GE(e->Cells[i].Leading, e->Cells[i].Trailing) << i;
  TTextExtents extents;
  e->GetExtents(extents);
  int32_t runs = 0;
  for (int32_t r = 0; r < e->RunCount; ++r) runs += e->Runs[static_cast<size_t>(r)].Width;
  // Runs sit side by side without gaps or overlap, so their widths add up to the line's width.
  EXPECT_EQ(extents.Width, runs);
}

TEST_F(WinTextElement, InsertTextClampsItsPositions) {
  // Position 0 is raised to 1, and with source start 2 only two of the five requested characters
  // exist, so "yz" lands in front: "yzabc". Position 99 means after the last character. Source
  // start 9 is pulled back to the last character, so only z is copied. A negative count or an
  // empty source inserts nothing.
  struct Case {
    int32_t pos;
    const char16_t* src;
    int32_t srcStart, n;
    const char16_t* result;
  } cases[] = {
      {2, u"xyz", 1, 3, u"axyzbc"},  {0, u"xyz", 2, 5, u"yzabc"}, {99, u"xyz", 0, 1, u"abcx"},
      {2, u"xyz", 9, 4, u"azbc"},    {4, u"xyz", 1, -3, u"abc"},  {1, u"", 1, 2, u"abc"},
  };
  for (const Case& c : cases) {
    TRef<TWinTextElement> e = Make(Font(u"Arial"), u"abc");
    // Fills PrefixWidths first, so that finding it empty afterwards shows InsertText dropped it.
    // That holds even for the rows that insert nothing.
    e->MeasurePrefixSuffix(1, 2);
    ASSERT_FALSE(e->PrefixWidths.empty());
    e->InsertText(c.pos, c.src, c.srcStart, c.n);
    EXPECT_EQ(e->Text, c.result) << c.pos << " " << c.srcStart << " " << c.n;
    EXPECT_EQ(e->Count, static_cast<int32_t>(e->Text.size()));
    EXPECT_TRUE(e->PrefixWidths.empty());
    EXPECT_EQ(e->Carets.size(), e->Text.size() + 1);
    // The line is laid out again as a whole: its width is that of the joined text, not the old
    // width plus that of the inserted piece.
    EXPECT_EQ(e->GetTextWidth(), Extent(Font(u"Arial"), e->Text));
  }
  TRef<TWinTextElement> e = Make(Font(u"Arial"), u"Hello World");
  // The arguments are a one-based start and a count. Five characters remain from the W, so the 9
  // is cut to 5 and gives "World". The result comes back as the base type, hence the cast.
  TRef<TTextElement> sub = TRef<TTextElement>::Adopt(e->CreateSubElement(7, 9));
  auto* part = dynamic_cast<TWinTextElement*>(sub.Get());
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->Text, u"World");
  EXPECT_EQ(part->Font.Name, u"Arial");
}

TEST_F(WinTextElement, MeasureRangeSumsTheRunsExtents) {
  TRef<TWinTextElement> latin = Make(Font(u"Arial"), u"Hello World");
  // Start 2 and length 3 give "ell". A start of 0 with length 100 is cut to the whole text, and a
  // start of 12 lies past the 11 characters and measures 0.
  EXPECT_EQ(latin->MeasureRange(2, 3), Extent(Font(u"Arial"), u"ell"));
  EXPECT_EQ(latin->MeasureRange(0, 100), Extent(Font(u"Arial"), u"Hello World"));
  EXPECT_EQ(latin->MeasureRange(12, 1), 0);
  EXPECT_EQ(latin->MeasureRange(3, 0), 0);

  TRef<TWinTextElement> mixed = Make(Font(u"Arial"), u"abc" + kHebrew);
  ASSERT_EQ(mixed->RunCount, 2);
  // The Hebrew run is found by its start instead of by its place in Runs, so the measurement does
  // not depend on the visual order.
  const TFontParams hebrewFont = mixed->Runs[1].Start == 3 ? mixed->Runs[1].Font : mixed->Runs[0].Font;
  // The range takes b, c and the first Hebrew letter. It crosses the seam, so each part is
  // measured in its own run's font and the two widths are added.
  EXPECT_EQ(mixed->MeasureRange(2, 3), Extent(Font(u"Arial"), u"bc") + Extent(hebrewFont, kHebrew.substr(0, 1)));
  EXPECT_EQ(mixed->MeasureRange(5, 2), Extent(hebrewFont, kHebrew.substr(1, 2)));
}

TEST_F(WinTextElement, CombiningMarkStaysInItsBasesCluster) {
  // No precomposed form: the mark is a glyph of its own in the cluster of x.
  const std::u16string text = u"ax\u0301b";
  TRef<TWinTextElement> e = Make(Font(u"Segoe UI"), text);
  ASSERT_EQ(e->RunCount, 1);
  // Positions 1 to 4 are a, x, the mark and b. Only 3 lies inside a cluster, since x opens it;
  // positions outside the text, 0 and 5, answer false.
  struct Case {
    int32_t index;
    bool inside;
  } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, false}, {5, false}};
  for (const Case& c : cases) EXPECT_EQ(e->IsInsideCluster(c.index), c.inside) << c.index;
  EXPECT_EQ(e->GetGlyphCount(), 4);
  // The mark's glyph belongs to no character start: it leaves the cell of
  // the first character alone.
  const int32_t a = Extent(Font(u"Segoe UI"), u"a");
  EXPECT_EQ(e->Cells[0].Leading, 0);
  EXPECT_EQ(e->Cells[0].Trailing, a);
  // The caret before the mark falls back to the start of its cluster, so it shares the x of the
  // caret before the base letter.
  EXPECT_EQ(e->Carets[1], e->Carets[2]);
}

TEST_F(WinTextElement, RunFilterSendsARefusedPieceToTheNextFont) {
  std::vector<std::u16string> asked;
  int acquired = 0, released = 0;
  TRef<TWinTextElement> e = TRef<TWinTextElement>::Adopt(New<TWinTextElement>(Font(u"Arial"), 0));
  // Refusing is done by setting accepted to false; leaving it untouched lets the offered font
  // stand. Here Arial is refused although it supports the text, which forces the search onward to
  // Segoe UI.
  e->RunFilter = [&](const std::u16string&, int32_t, int32_t, const TFontParams& font, bool supported,
                     bool& accepted) {
    EXPECT_TRUE(supported);
    asked.push_back(font.Name);
    if (font.Name == u"Arial") accepted = false;
  };
  // The hooks have to be in place before InsertText, which already needs a DC for its layout.
  e->AcquireDC = [&] {
    ++acquired;
    return GetDC(nullptr);
  };
  e->ReleaseDC = [&](HDC dc) {
    ++released;
    ::ReleaseDC(nullptr, dc);
  };
  e->InsertText(1, u"abc", 1, 3);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), u"Arial");
  ASSERT_EQ(e->RunCount, 1);
  EXPECT_EQ(e->Runs[0].Font.Name, u"Segoe UI");
  EXPECT_EQ(e->Runs[0].Supported, 1);
  EXPECT_EQ(e->Runs[0].Length, 3);
  TGlyphInfo info;
  e->GetGlyphInfo(0, info);
  EXPECT_EQ(info.FontKey, u"Segoe UI:");
  EXPECT_GT(acquired, 0);
  // Each DC taken through one hook must go back through the other, otherwise the counts drift
  // apart.
  EXPECT_EQ(acquired, released);
}

// A long line is read glyph by glyph (the line metrics, the outlines): each
// run is placed once for all its glyphs, as the whole run placed at once
// places them, and the layout DC is asked for once per run, not per glyph.
TEST_F(WinTextElement, ALongLineIsPlacedOncePerRun) {
  std::u16string text;
  // Each copy has 15 characters, 4500 in all. The middle, 2250, is a multiple of 15, so the Hebrew
  // word goes in between two whole copies.
  for (int i = 0; i < 300; ++i) text += u"Hello, Wave 42 ";
  const size_t hebrewAt = text.size() / 2;
  text.insert(hebrewAt, kHebrew);
  const TFontParams font = Font(u"Arial");
  int acquired = 0;
  TRef<TWinTextElement> e = TRef<TWinTextElement>::Adopt(New<TWinTextElement>(font, 0));
  e->AcquireDC = [&] {
    ++acquired;
    return GetDC(nullptr);
  };
  e->ReleaseDC = [&](HDC dc) { ::ReleaseDC(nullptr, dc); };
  e->InsertText(1, text, 1, static_cast<int32_t>(text.size()));
  // Latin, the Hebrew word in a face that has it, Latin again.
  ASSERT_EQ(e->RunCount, 3);
  ASSERT_EQ(e->GetGlyphCount(), e->Count);
  // Restarts the count so that the DCs taken by the layout itself are left out and only those for
  // reading glyphs are counted.
  acquired = 0;
  std::vector<TGlyphInfo> infos(static_cast<size_t>(e->GetGlyphCount()));
  for (int32_t i = 0; i < e->GetGlyphCount(); ++i) e->GetGlyphInfo(i, infos[static_cast<size_t>(i)]);
  EXPECT_LE(acquired, e->RunCount);
  // A second reading asks for nothing more.
  const int32_t firstReading = acquired;
  TGlyphInfo again;
  e->GetGlyphInfo(e->GetGlyphCount() - 1, again);
  EXPECT_EQ(acquired, firstReading);

  // The first run, placed at once on a DC of its own.
  const TTextRun& first = e->Runs[0];
  ASSERT_EQ(first.Start, 0);
  ASSERT_EQ(static_cast<size_t>(first.Length), hebrewAt);
  cv::testing::SelectedScreenFont screen(font);
  bool ok = false;
  // The reference places the whole first run in one call. Dx[k] is the advance of glyph k, so the
  // running sum must match the X the element reports for each glyph.
  const TCharacterPlacement whole =
      GetCharacterPlacement(screen.dc, text, 1, first.Length, GCP_DIACRITIC | GCP_LIGATE | GCP_GLYPHSHAPE | GCP_REORDER,
                            kPlaceOrder | kPlaceDx | kPlaceClass | kPlaceGlyphs, ok);
  ASSERT_TRUE(ok);
  int32_t x = 0;
  for (int32_t k = 0; k < first.GlyphCount; ++k) {
    ASSERT_EQ(infos[static_cast<size_t>(k)].X, x) << k;
    x += whole.Dx[static_cast<size_t>(k)];
  }
  // The runs after it start where the runs before them end.
  EXPECT_EQ(infos[static_cast<size_t>(first.GlyphCount)].X, first.Width);
  EXPECT_EQ(infos[static_cast<size_t>(first.GlyphCount + e->Runs[1].GlyphCount)].X, first.Width + e->Runs[1].Width);
  EXPECT_EQ(again.X, infos.back().X);
  EXPECT_EQ(again.Glyph, infos.back().Glyph);
}

TEST_F(WinTextElement, ShortRunsStayInsideThePlacementArrays) {
  // One and two characters, also behind a direction control: the glyph
  // walk ends with what the placement wrote.
  for (int32_t direction = 0; direction <= 4; ++direction)
    for (const char16_t* text : {u"a", u"ab", u"\u05E9"}) {
      TRef<TWinTextElement> e = Make(Font(u"Segoe UI"), text, direction);
      // Equal counts show that a direction control adds no glyph of its own, and the next line
      // shows that it adds no width either.
      EXPECT_EQ(e->GetGlyphCount(), e->Count) << direction;
      EXPECT_EQ(e->GetTextWidth(), Extent(Font(u"Segoe UI"), text)) << direction;
    }
}

TEST_F(WinTextElement, FontThreadPublishesTheSortedFamilies) {
  ASSERT_NE(FontThreadFactory, nullptr);
  TRef<TFontThread> thread = TRef<TFontThread>::Adopt(FontThreadFactory());
  EXPECT_NE(dynamic_cast<TWinFontThread*>(thread.Get()), nullptr);
  int32_t families = 0, unsorted = 0;
  bool scalable = false;
  // The list is null until the thread has published it, so the loop polls. The sleep comes after
  // Leave, so the thread can take the lock meanwhile.
  for (bool published = false; !published;) {
    thread->Enter();
    // The list and its objects are read only between Enter and Leave; just a count and flags are
    // carried out of the locked section.
    if (TStringList* list = thread->Families) {
      published = true;
      families = list->GetCount();
      for (int32_t i = 0; i < families; ++i) {
        auto* info = static_cast<TFontInfo*>(list->GetObject(i));
        EXPECT_EQ(info ? info->Name : u"", list->GetString(i));
        if (info && info->Name == u"Liberation Sans") scalable = info->Scalable;
        // Comparing with >= also counts equal neighbours, so a family listed twice fails the test
        // just as a wrong order does.
        if (i > 0 && list->CompareStrings(list->GetString(i - 1), list->GetString(i)) >= 0) ++unsorted;
      }
    }
    thread->Leave();
    if (!published) SleepMs(10);
  }
  thread->StopAndWait();
  EXPECT_TRUE(scalable);
  EXPECT_GT(families, 1);
  EXPECT_EQ(unsorted, 0);
}

}  // namespace
