/*
 * Follows text on its way to outlines: font keys are parsed, glyph outline records become path
 * points, paths are fitted into the glyph's ABC box, and a laid-out line yields glyphs whose keys
 * lead back to outlines. The free functions are tested with handmade keys, buffers and boxes and
 * need no font. The fixture's tests run the vectorizer on Liberation Sans and compare it with GDI
 * and with FreeType reading the same font file. The last test exchanges the global factory and
 * must put it back.
 */
#include "text/winTextVectorizer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/cxExceptions.h"
#include "text/GdiFontCoverage.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"
#include "tests/text/TextTestUtils.h"
#include "tests/winport/FontTestUtils.h"
#include "winport/user32/user32_dc.h"

namespace {

using winport::testing::InstalledFace;

using namespace cv;

// 75 points at the screen's 96 dpi: an em of 100 pixels.
constexpr float kSize = 75.0f;
// FreeType is given this em in pixels while the vectorizer gets kSize in points. Both must
// describe the same em, 75 * 96 / 72 = 100, or the comparisons between them fail.
constexpr double kPixels = 100.0;

TFontParams Font(const std::u16string& name, float size, TFontStyles style = 0) {
  TFontParams params;
  InitFontParams(params, name, size, style, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
  return params;
}

// The glyph indices and ABC widths of a font, asked of GDI.
class ScreenFont : public cv::testing::SelectedScreenFont {
 public:
  using SelectedScreenFont::SelectedScreenFont;
  // glyph starts at 0, the index of the missing glyph, so that is also the answer if GDI writes
  // nothing.
  uint16_t Glyph(char16_t c) const {
    WORD glyph = 0;
    GetGlyphIndicesW(dc, &c, 1, &glyph, 0);
    return glyph;
  }
  // Without an index array the second argument is the glyph itself. The check is an EXPECT because
  // a fatal assertion cannot be used in a function that returns a value.
  ABC Abc(uint16_t glyph) const {
    ABC abc{};
    EXPECT_TRUE(GetCharABCWidthsI(dc, glyph, 1, nullptr, &abc));
    return abc;
  }
};

TRef<TWinVectorizer> NewVectorizer() { return TRef<TWinVectorizer>::Adopt(New<TWinVectorizer>()); }

// A contour opens with exactly one move point, so counting the moves counts the contours.
int Contours(const TPath& path) {
  int count = 0;
  for (int32_t i = 0; i < path.Count; ++i) count += path.Points[size_t(i)].Kind == kPathMove;
  return count;
}

class WinVectorizer : public ::testing::Test {
 protected:
  // The skip keeps the bodies from running without a font, so they can dereference file unchecked
  // when they open the face in FreeType.
  void SetUp() override {
    file = InstalledFace("Liberation Sans");
    if (!file) GTEST_SKIP() << "Liberation Sans is not installed (fonts-liberation)";
  }
  std::optional<std::string> file;
};

TEST(winTextVectorizer, FontKeysNameTheFaceAndItsStyles) {
  // The rows fix the grammar. Styles end at a second colon, so "Arial:Italic:Bold" is italic only.
  // Blanks and tabs before a name are skipped, but one after it spoils the match, so "Bold " sets
  // nothing. Names are case-sensitive, and unknown or empty names are passed over without ending
  // the list.
  struct Case {
    const char16_t* key;
    const char16_t* face;
    TFontStyles style;
  } cases[] = {
      {u"Arial", u"Arial", 0},
      {u"Arial:", u"Arial", 0},
      {u"Arial::", u"Arial", 0},
      {u"Arial:Bold,Italic", u"Arial", fsBold | fsItalic},
      {u"Arial:Bold, Italic", u"Arial", fsBold | fsItalic},
      {u"Arial:\tBold,  Underline,StrikeOut", u"Arial", fsBold | fsUnderline | fsStrikeOut},
      {u"Arial:bold,Heavy,,Italic,", u"Arial", fsItalic},
      {u"Arial:Bold :Italic", u"Arial", 0},
      {u"Arial:Italic:Bold", u"Arial", fsItalic},
      {u":Bold", u"", fsBold},
      {u"Times New Roman:StrikeOut", u"Times New Roman", fsStrikeOut},
      {u"", u"", 0},
  };
  for (const Case& c : cases) {
    // Both outputs start with values no row expects, so a parser that left one unwritten, for
    // instance on the empty key, would be noticed.
    std::u16string face = u"unset";
    TFontStyles style = 0xFF;
    ParseFontKey(c.key, face, style);
    EXPECT_EQ(face, c.face) << std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key));
    EXPECT_EQ(style, c.style) << std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key));
  }
}

// GetGlyphOutlineW's records made by hand.
class Records {
 public:
  // Closes the polygon before it and opens a new one. The header's size field is written as 0 and
  // filled in later, because the length is known only once all curves are appended.
  Records& Polygon(double x, double y) {
    EndPolygon();
    start_ = bytes_.size();
    TTPOLYGONHEADER header{0, TT_POLYGON_TYPE, {Fixed(x), Fixed(y)}};
    Append(&header, sizeof header);
    return *this;
  }
  // Writes the type, the point count and the points back to back. The type is not checked, which
  // lets a test add a record of an unknown kind.
  Records& Curve(WORD type, std::vector<std::pair<double, double>> points) {
    const WORD count = static_cast<WORD>(points.size());
    Append(&type, sizeof type);
    Append(&count, sizeof count);
    for (auto [x, y] : points) {
      POINTFX p{Fixed(x), Fixed(y)};
      Append(&p, sizeof p);
    }
    return *this;
  }
  std::vector<uint8_t> Take() {
    EndPolygon();
    return bytes_;
  }
  // Converts to 16.16 fixed point: the low word is the fraction and the high word the signed
  // integer part. -1.5 becomes -98304, or 0xFFFE8000, stored as value -2 and fraction 0x8000,
  // since -2 + 0.5 = -1.5.
  static FIXED Fixed(double v) {
    const auto bits = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536)));
    return {static_cast<WORD>(bits & 0xFFFF), static_cast<short>(static_cast<int16_t>(bits >> 16))};
  }

 private:
  void Append(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  // Patches the open polygon's size, which covers the header and all its curves. With none open it
  // does nothing, so Polygon can call it the first time and Take after the last.
  void EndPolygon() {
    if (start_ == kNone) return;
    const auto cb = static_cast<DWORD>(bytes_.size() - start_);
    // The size is the header's first member, so it is copied to the very start of the block.
    std::memcpy(bytes_.data() + start_, &cb, sizeof cb);
    start_ = kNone;
  }
  // Offset 0 is a valid start, that of the first polygon, so "none open" needs a value no offset
  // can have.
  static constexpr size_t kNone = SIZE_MAX;
  std::vector<uint8_t> bytes_;
  size_t start_ = kNone;
};

struct Expected {
  float x, y;
  int32_t kind;
};

void ExpectPath(const TPath& path, const std::vector<Expected>& expected) {
  // Fatal, so that a path of the wrong length does not send the loop past its points.
  ASSERT_EQ(path.Count, int32_t(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_FLOAT_EQ(path.Points[i].X, expected[i].x) << i;
    EXPECT_FLOAT_EQ(path.Points[i].Y, expected[i].y) << i;
    EXPECT_EQ(path.Points[i].Kind, expected[i].kind) << i;
  }
}

TEST(winTextVectorizer, OutlineRecordsBecomePathPoints) {
  TPath path;
  // A leftover point, to show that reading replaces the path's contents instead of adding to them.
  path.AddPoint(99, 99, kPathLine);
  // A quadratic record of three points: control 0, the midpoint of the
  // controls, control 1 and the end point, all of kind 2.
  auto buffer = Records()
                    .Polygon(0, 0)
                    .Curve(TT_PRIM_QSPLINE, {{2, 4}, {6, 8}, {10, 0}})
                    .Curve(TT_PRIM_LINE, {{-1.5, 0.25}, {0, 0}})
                    .Polygon(1, 1)
                    .Curve(TT_PRIM_CSPLINE, {{1, 2}, {2, 2}, {2, 1}})
                    .Curve(7, {{50, 50}})
                    .Curve(TT_PRIM_QSPLINE, {{3, 3}, {1, 1}})
                    .Take();
  // The implied point (4, 6) lies halfway between (2, 4) and (6, 8). The record of type 7 leaves
  // no point, yet its length is stepped over so that the next record is read correctly. With a
  // single control, as in the last record, there is no midpoint to insert.
  ReadGlyphOutline(buffer.data(), buffer.size(), path);
  ExpectPath(path, {{0, 0, kPathMove},
                    {2, 4, kPathQuadratic},
                    {4, 6, kPathQuadratic},
                    {6, 8, kPathQuadratic},
                    {10, 0, kPathQuadratic},
                    {-1.5f, 0.25f, kPathLine},
                    {0, 0, kPathLine},
                    {1, 1, kPathMove},
                    {1, 2, kPathCubic},
                    {2, 2, kPathCubic},
                    {2, 1, kPathCubic},
                    {3, 3, kPathQuadratic},
                    {1, 1, kPathQuadratic}});
  // A size of 0 is a valid outline without contours: the path is emptied and no assertion is
  // raised.
  ReadGlyphOutline(buffer.data(), 0, path);
  EXPECT_EQ(path.Count, 0);
}

TEST(winTextVectorizer, MalformedOutlineBuffersAreAssertions) {
  // The valid block has 36 bytes: a header of 16, a curve head of 4 and two points of 8 each. Each
  // case below changes one thing in a copy of it.
  auto good = Records().Polygon(0, 0).Curve(TT_PRIM_LINE, {{1, 1}, {2, 0}}).Take();
  auto wrongType = good;
  // Byte 4 is the low byte of the header's type, which follows the four-byte size. TT_POLYGON_TYPE
  // is 24, so 25 is no known header.
  wrongType[4] = 25;
  auto longBlock = good;
  // The block now claims 37 bytes where the buffer holds 36.
  longBlock[0] = static_cast<uint8_t>(good.size() + 1);
  auto shortBlock = good;
  shortBlock[0] = 8;
  auto longCurve = good;
  // Two bytes into the curve is the low byte of its point count. Three points need 24 bytes, but
  // only 16 remain in the block.
  longCurve[sizeof(TTPOLYGONHEADER) + 2] = 3;
  struct Case {
    const char* name;
    std::vector<uint8_t> buffer;
  } cases[] = {{"header type", wrongType},
               {"block past the buffer", longBlock},
               {"block shorter than its header", shortBlock},
               {"curve past its block", longCurve},
               {"trailing bytes", [&] {
                  auto b = good;
                  // The four extra bytes lie behind a complete block and are too few for another
                  // header.
                  b.resize(b.size() + 4);
                  return b;
                }()}};
  for (const Case& c : cases) {
    TPath path;
    try {
      ReadGlyphOutline(c.buffer.data(), c.buffer.size(), path);
      ADD_FAILURE() << c.name << " was read";
    } catch (const EAssertionFailed& e) {
      // Every malformed buffer ends in the same assertion. Its text, unit name and line number are
      // compared literally, so changing any of them in the unit fails this test.
      EXPECT_EQ(e.Text(), u"'GetGlyphOutline: don't exist HeaderType") << c.name;
      EXPECT_EQ(e.UnitName(), u"winTextVectorizer") << c.name;
      EXPECT_EQ(e.Line(), 117) << c.name;
    }
  }
}

TEST(winTextVectorizer, PathsAreFittedIntoTheAbcBox) {
  // The box runs from A to A + B. In the row "both" it is 1 to 11: the points -1, 9, 19 first move
  // right by 2 to 1, 11, 21, then their width of 20 is halved to fit B, giving 1, 6, 11. A path of
  // zero width has nothing to scale and stays, even outside the box.
  struct Case {
    const char* name;
    std::vector<float> xs;
    ABC abc;
    std::vector<float> fitted;
  } cases[] = {
      {"ink left of A moves right", {-2, 3, 8}, {1, 10, 0}, {1, 6, 11}},
      {"ink past A + B narrows", {0, 20}, {0, 10, 2}, {0, 10}},
      {"both", {-1, 9, 19}, {1, 10, 0}, {1, 6, 11}},
      {"inside stays", {2, 5}, {1, 10, 0}, {2, 5}},
      {"a single column stays", {-3, -3}, {0, 10, 0}, {-3, -3}},
  };
  for (const Case& c : cases) {
    TPath path;
    for (float x : c.xs) path.AddPoint(x, 7, kPathLine);
    FitPathToAbc(path, c.abc);
    for (size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_FLOAT_EQ(path.Points[i].X, c.fitted[i]) << c.name << " " << i;
      // Only x is fitted; y must come back exactly as it went in.
      EXPECT_EQ(path.Points[i].Y, 7) << c.name;
    }
  }
}

TEST_F(WinVectorizer, GlyphOutlinesOfLiberationSans) {
  TRef<TWinVectorizer> vectorizer = NewVectorizer();
  ScreenFont screen(Font(u"Arial", kSize));
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, file->c_str(), 0, &face), 0);
  // FreeType takes the size in 64ths of a point. At 72 dpi a point is a pixel, so 6400 gives the
  // em of 100 pixels.
  FT_Set_Char_Size(face, 0, std::lround(kPixels * 64), 72, 72);
  struct Case {
    char16_t c;
    int contours;
  } cases[] = {{u'O', 2}, {u'l', 1}, {u'8', 3}, {u'g', 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<char>(k.c));
    const uint16_t glyph = screen.Glyph(k.c);
    TPath path;
    ASSERT_TRUE(vectorizer->GetGlyphOutline({u"Arial:", glyph, kSize}, path));
    EXPECT_EQ(Contours(path), k.contours);
    EXPECT_EQ(path.Points[0].Kind, kPathMove);
    // x lies in the ABC box; y is the face's, turned downward.
    const ABC abc = screen.Abc(glyph);
    // Unhinted, so the outline is the design scaled and not moved to the pixel grid; hinting could
    // shift the heights beyond the tolerance below.
    ASSERT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING), 0);
    FT_BBox box;
    // The control box covers control points as well as points on the curve, which matches the loop
    // below, where the extremes are taken over all path points.
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    float minY = path.Points[0].Y, maxY = minY;
    for (int32_t i = 0; i < path.Count; ++i) {
      const TPathItem& p = path.Points[size_t(i)];
      EXPECT_GE(p.X, abc.abcA - 1e-3);
      EXPECT_LE(p.X, abc.abcA + int(abc.abcB) + 1e-3);
      minY = std::min(minY, p.Y);
      maxY = std::max(maxY, p.Y);
    }
    // FreeType's y grows upward and the path's downward, so the top of the glyph, yMax, becomes
    // the smallest y. The division by 64 turns FreeType's units into pixels.
    EXPECT_NEAR(minY, -box.yMax / 64.0, 1e-3);
    EXPECT_NEAR(maxY, -box.yMin / 64.0, 1e-3);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

TEST_F(WinVectorizer, StylesOfTheKeyChooseTheFace) {
  TRef<TWinVectorizer> vectorizer = NewVectorizer();
  // Measures the horizontal spread of the letter l, in effect its stem. The glyph index is asked
  // of a font with the same style as the key, as the bold face may number its glyphs differently.
  auto width = [&](const std::u16string& key, TFontStyles style) {
    ScreenFont screen(Font(u"Arial", kSize, style));
    TPath path;
    EXPECT_TRUE(vectorizer->GetGlyphOutline({key, screen.Glyph(u'l'), kSize}, path));
    float minX = path.Points[0].X, maxX = minX;
    for (int32_t i = 0; i < path.Count; ++i) {
      minX = std::min(minX, path.Points[size_t(i)].X);
      maxX = std::max(maxX, path.Points[size_t(i)].X);
    }
    return maxX - minX;
  };
  // The margin of 3 pixels makes sure the bold face was really used and the difference is not mere
  // rounding.
  EXPECT_GT(width(u"Arial:Bold", fsBold), width(u"Arial", 0) + 3);
  EXPECT_FLOAT_EQ(width(u"Arial: Bold,", fsBold), width(u"Arial:Bold", fsBold));
}

TEST_F(WinVectorizer, BlanksAndFontsThatCannotBeMadeGiveEmptyPaths) {
  TRef<TWinVectorizer> vectorizer = NewVectorizer();
  ScreenFont screen(Font(u"Arial", kSize));
  struct Case {
    const char* name;
    TGlyphKey key;
  } cases[] = {
      {"space", {u"Arial:", screen.Glyph(u' '), kSize}},
      {"glyph past the face", {u"Arial:", 0xFFFE, kSize}},
      {"face too long", {std::u16string(40, u'x') + u":Bold", screen.Glyph(u'O'), kSize}},
  };
  for (const Case& c : cases) {
    TPath path;
    // A leftover point, so that an empty path afterwards proves it was cleared. The call still
    // returns true: having no outline is an answer here, not a failure. The face of 40 characters
    // exceeds the 32 that a GDI font name can hold, terminator included.
    path.AddPoint(1, 1, kPathMove);
    EXPECT_TRUE(vectorizer->GetGlyphOutline(c.key, path)) << c.name;
    EXPECT_EQ(path.Count, 0) << c.name;
  }
}

TEST_F(WinVectorizer, FontMetricsFollowTheFaceTables) {
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, file->c_str(), 0, &face), 0);
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  // Turns design units into pixels: with 2048 units to the em, a table value of 1024 becomes 50.
  const double scale = kPixels / face->units_per_EM;
  // Each value is rounded to a whole pixel separately, so the metrics can be compared exactly.
  auto scaled = [&](double v) { return float(std::lround(v * scale)); };

  TRef<TWinVectorizer> vectorizer = NewVectorizer();
  TVectorFontMetrics metrics{};
  vectorizer->GetFontMetrics(metrics, Font(u"Arial", kSize));
  EXPECT_EQ(metrics.Ascent, scaled(os2->usWinAscent));
  EXPECT_EQ(metrics.Descent, scaled(os2->usWinDescent));
  EXPECT_EQ(metrics.UnderlinePosition, scaled(post->underlinePosition));
  EXPECT_EQ(metrics.UnderlineSize, scaled(post->underlineThickness));
  EXPECT_EQ(metrics.StrikeoutPosition, scaled(os2->yStrikeoutPosition));
  EXPECT_EQ(metrics.StrikeoutSize, scaled(os2->yStrikeoutSize));
  // Positions are measured upward from the baseline: the underline lies below it and is negative,
  // the strikeout above it and is positive.
  EXPECT_LT(metrics.UnderlinePosition, 0);
  EXPECT_GT(metrics.StrikeoutPosition, 0);
  // The tables belong to the face, so it is released only after the last read through os2 and
  // post.
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  EXPECT_TRUE(vectorizer->IsOutlineFont(Font(u"Arial", kSize)));
  EXPECT_TRUE(vectorizer->IsOutlineFont(Font(u"Liberation Serif", 9, fsItalic)));
}

TEST_F(WinVectorizer, LinesAreLaidOutIntoGlyphsOfFontsWithOutlines) {
  TRef<TWinVectorizer> vectorizer = NewVectorizer();
  const TFontParams font = Font(u"Arial", kSize, fsBold);
  TRef<TTextElementEx> line = TRef<TTextElementEx>::Adopt(vectorizer->LayoutLine(font, u"Ab\u0644c"));
  ASSERT_TRUE(line);
  auto* element = dynamic_cast<TWinTextElement*>(line.Get());
  ASSERT_NE(element, nullptr);
  // The filter was there for the insertion only.
  EXPECT_FALSE(element->RunFilter);
  ASSERT_EQ(line->GetGlyphCount(), 4);

  // Latin in Arial; the Arabic letter, which Arial lacks, in the first
  // chain font that has it.
  ScreenFont arial(font);
  const struct {
    const char16_t* key;
    // A 0 marks the fallback letter: its glyph index and size are left unchecked, while its key,
    // position and outline are still tested.
    char16_t c;
  } expected[] = {{u"Arial:Bold", u'A'}, {u"Arial:Bold", u'b'}, {u"Segoe UI:Bold", 0}, {u"Arial:Bold", u'c'}};
  int32_t x = 0;
  for (int32_t i = 0; i < 4; ++i) {
    TGlyphInfo info{};
    line->GetGlyphInfo(i, info);
    EXPECT_EQ(info.FontKey, expected[i].key) << i;
    if (expected[i].c) {
      EXPECT_EQ(info.Glyph, arial.Glyph(expected[i].c)) << i;
      EXPECT_EQ(info.Size, kSize);
    }
    // Glyphs follow one another without gaps even where the font changes, so each X is the sum of
    // the advances before it.
    EXPECT_EQ(info.X, x) << i;
    x += info.Advance;
    // Each glyph's outline is read through its own key.
    TPath path;
    EXPECT_TRUE(vectorizer->GetGlyphOutline(TGlyphKey{info.FontKey, info.Glyph, info.Size}, path));
    EXPECT_GT(path.Count, 0) << i;
  }
}

TEST(winTextVectorizer, TheUnitInstallsItsFactory) {
  // A plain pointer that the test has to free itself, unlike the line below, which its reference
  // releases at the end of the test.
  TVectorizer* made = CreateVectorizer();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<TWinVectorizer*>(made), nullptr);
  TRef<TTextElementEx> line = TRef<TTextElementEx>::Adopt(made->LayoutLine(Font(u"Arial", 9), u"Text"));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->GetGlyphCount(), 4);
  made->Free();

  // Another factory takes its place until the previous one is put back;
  // nil restores the hook that answers nil.
  const TVectorizerFactory previous = SetVectorizerFactory(nullptr);
  EXPECT_EQ(CreateVectorizer(), nullptr);
  SetVectorizerFactory(previous);
  made = CreateVectorizer();
  EXPECT_NE(made, nullptr);
  Free(made);
}

}  // namespace
