/*
 * Compares what gdi32 says of outlines, widths, glyph indices and character ranges with what
 * FreeType reads from an installed font file. The fixture selects a font into a DC and opens that
 * file at the same size, so a test can ask both sides about one glyph index. Outline bytes pass
 * from Records through ParseRecords into contours, which ExpectRecordsOfTheFace matches with the
 * FreeType outline as sorted lists of points. A derived fixture sends a face of cubic curves down
 * the same path by replacing two names.
 */
#include "winport/gdi32/gdi32_glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "winport/kernel32/kernel32.h"
#include "tests/winport/FontTestUtils.h"
#include "winport/kernel32/kernel32_modules.h"
#include "winport/user32/user32_dc.h"

namespace {

using winport::testing::InstalledFace;

// Pixels per em on both sides: negated as lfHeight for GDI, and as the character size for
// FreeType.
constexpr LONG kPixels = 100;
// Unhinted outlines are asked for because the reference is loaded with FT_LOAD_NO_HINTING; hinting
// on one side only would move points.
constexpr UINT kOutline = GGO_GLYPH_INDEX | GGO_UNHINTED | GGO_BEZIER;
// FIXED holds its fraction first, so {0, -1} is the whole number -1 and eM22 negates y.
constexpr MAT2 kFlipY = {{0, 1}, {0, 0}, {0, 0}, {0, -1}};
constexpr MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// The fraction is unsigned and counts upward from the signed whole part: -1.25 is stored as value
// -2 and fract 49152, and -2 + 0.75 gives -1.25.
double FromFixed(FIXED f) { return f.value + f.fract / 65536.0; }

struct Point {
  double x, y;
};

// One curve record. Its first segment begins at the last point before it, either the contour's
// start or the end of the previous record, and that point is not repeated here.
struct Record {
  WORD type;
  std::vector<Point> points;
};

struct Contour {
  Point start;
  std::vector<Record> records;
};

// An independent reading of the records, checking their sizes as it goes.
std::vector<Contour> ParseRecords(const std::vector<uint8_t>& buffer) {
  std::vector<Contour> contours;
  size_t at = 0;
  while (at < buffer.size()) {
    TTPOLYGONHEADER header;
    EXPECT_LE(at + sizeof header, buffer.size());
    // An EXPECT only notes the failure and goes on, so this break is what keeps the copy below
    // from reading past a truncated buffer.
    if (at + sizeof header > buffer.size()) break;
    // Copied out rather than cast, since a byte buffer promises no alignment for the structure.
    std::memcpy(&header, buffer.data() + at, sizeof header);
    EXPECT_EQ(header.dwType, TT_POLYGON_TYPE);
    EXPECT_LE(at + header.cb, buffer.size());
    Contour contour{{FromFixed(header.pfxStart.x), FromFixed(header.pfxStart.y)}, {}};
    size_t pos = at + sizeof header;
    // cb counts the header too. A contour with one record of three points has 16 + 4 + 3 * 8 = 44
    // bytes, so the loop runs from 16 to 44.
    while (pos < at + header.cb) {
      WORD type, count;
      std::memcpy(&type, buffer.data() + pos, 2);
      std::memcpy(&count, buffer.data() + pos + 2, 2);
      Record record{type, {}};
      for (WORD i = 0; i < count; ++i) {
        POINTFX p;
        std::memcpy(&p, buffer.data() + pos + 4 + 8 * i, sizeof p);
        record.points.push_back({FromFixed(p.x), FromFixed(p.y)});
      }
      pos += 4 + 8 * size_t{count};
      contour.records.push_back(record);
    }
    // A record that claims more points than the contour has room for would carry pos beyond this
    // end.
    EXPECT_EQ(pos, at + header.cb);
    contours.push_back(contour);
    at += header.cb;
  }
  return contours;
}

// Every point of the face's outline, y turned down, appears once as a
// contour start or a record point; the curves are of the face's own kind.
// True when there was a curve.
bool ExpectRecordsOfTheFace(FT_Face face, WORD glyph, const std::vector<Contour>& contours,
                            const GLYPHMETRICS& metrics, WORD curveType) {
  // The outline belongs to the face's glyph slot and lasts until the next load, so its points are
  // copied into expected straight away.
  EXPECT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING), 0);
  const FT_Outline& outline = face->glyph->outline;
  std::vector<Point> expected, got;
  bool curved = false;
  // Outline coordinates are in 1/64 pixel. A point at (640, 1280) becomes (10, -20), the negated y
  // matching records made with kFlipY.
  for (int i = 0; i < outline.n_points; ++i)
    expected.push_back({outline.points[i].x / 64.0, -outline.points[i].y / 64.0});
  for (const Contour& contour : contours) {
    got.push_back(contour.start);
    for (const Record& r : contour.records) {
      EXPECT_TRUE(r.type == TT_PRIM_LINE || r.type == curveType) << r.type;
      // Each cubic segment adds two controls and an end point, so the count has to be a multiple
      // of three.
      if (r.type == TT_PRIM_CSPLINE) {
        EXPECT_EQ(r.points.size() % 3, 0u);
      }
      got.insert(got.end(), r.points.begin(), r.points.end());
      curved = curved || r.type == curveType;
    }
    // A contour whose last points are controls closes with a curve back
    // to its start, which names the start a second time.
    const Record& last = contour.records.back();
    // Without dropping this repeated start, got would be one point longer than the outline for
    // such a contour.
    if (last.type == curveType && last.points.back().x == contour.start.x &&
        last.points.back().y == contour.start.y)
      got.pop_back();
  }
  // Records need not list points in the outline's order, so both lists are sorted by x, then y.
  // Repeated points stay in, which lets the sizes be compared as well.
  auto less = [](const Point& a, const Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
  std::sort(expected.begin(), expected.end(), less);
  std::sort(got.begin(), got.end(), less);
  EXPECT_EQ(got.size(), expected.size());
  // The loop below indexes both lists by one counter, so it must not run when their lengths
  // differ.
  if (got.size() != expected.size()) return curved;
  for (size_t i = 0; i < got.size(); ++i) {
    // The tolerance is one step of the 16.16 format in which the records carry coordinates.
    EXPECT_NEAR(got[i].x, expected[i].x, 1.0 / 65536);
    EXPECT_NEAR(got[i].y, expected[i].y, 1.0 / 65536);
  }

  // The black box holds every point; with y turned down its top is
  // gmptGlyphOrigin.y counted upward, so the points' y lie within
  // [top, top + height] in the turned system.
  for (const Point& p : got) {
    // The box sizes are unsigned; converting them to LONG keeps the sums signed when the origin is
    // negative.
    EXPECT_GE(p.x, metrics.gmptGlyphOrigin.x);
    EXPECT_LE(p.x, metrics.gmptGlyphOrigin.x + LONG(metrics.gmBlackBoxX));
    // As coded, y runs from the origin down to the origin less the height: an origin of 1 and a
    // height of 74 admit -73 to 1.
    EXPECT_LE(p.y, metrics.gmptGlyphOrigin.y);
    EXPECT_GE(p.y, metrics.gmptGlyphOrigin.y - LONG(metrics.gmBlackBoxY));
  }
  // The linear advance is in 1/65536 pixel and unhinted; GDI's cell width is that value rounded to
  // a whole pixel.
  EXPECT_EQ(metrics.gmCellIncX, std::lround(face->glyph->linearHoriAdvance / 65536.0));
  EXPECT_EQ(metrics.gmCellIncY, 0);
  return curved;
}

class Gdi32Glyphs : public ::testing::Test {
 protected:
  // The family whose file the test reads, and the face name asked of GDI.
  virtual const char* Family() const { return "Liberation Sans"; }
  virtual std::u16string FaceName() const { return u"Arial"; }

  // A skip returns from here at once with file empty, and TearDown still runs afterwards, so it
  // tests file before releasing anything.
  void SetUp() override {
    file = InstalledFace(Family());
    if (!file) GTEST_SKIP() << Family() << " is not installed (scripts/packages/text.txt)";
    LOGFONTW lf{};
    // A negative height asks for the em size instead of the cell height, which is also what
    // FreeType is given below.
    lf.lfHeight = -kPixels;
    lf.lfCharSet = DEFAULT_CHARSET;
    std::u16string face = FaceName();
    // lf was zeroed, so the copied name stays terminated as long as it is shorter than lfFaceName.
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    dc = GetDC(nullptr);
    font = CreateFontIndirectW(&lf);
    previous = SelectObject(dc, font);
    FT_Init_FreeType(&library);
    ASSERT_EQ(FT_New_Face(library, file->c_str(), 0, &face_), 0);
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel: 6400 gives 100 pixels per em. A
    // width of 0 means the same as the height.
    FT_Set_Char_Size(face_, 0, kPixels * 64, 72, 72);
  }
  void TearDown() override {
    if (!file) return;
    // The face goes before the library that owns it, and the font is taken out of the DC before it
    // is deleted.
    FT_Done_Face(face_);
    FT_Done_FreeType(library);
    SelectObject(dc, previous);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
  }

  // With flags 0 a character the font lacks comes back as glyph 0, so callers that need a real
  // glyph check the result themselves.
  WORD Glyph(char16_t c) {
    WORD glyph = 0;
    EXPECT_EQ(GetGlyphIndicesW(dc, &c, 1, &glyph, 0), 1u);
    return glyph;
  }

  // Asks for the size with no buffer, then fetches into one of exactly that size. A blank glyph
  // gives an empty vector with metrics filled by the first call. A failure also gives an empty
  // vector, after being recorded with EXPECT, because ASSERT cannot be used in a function that
  // returns a value.
  std::vector<uint8_t> Records(WORD glyph, const MAT2& matrix, GLYPHMETRICS& metrics) {
    DWORD size = GetGlyphOutlineW(dc, glyph, kOutline, &metrics, 0, nullptr, &matrix);
    EXPECT_NE(size, GDI_ERROR);
    if (size == GDI_ERROR) return {};
    std::vector<uint8_t> buffer(size);
    if (size > 0) {
      EXPECT_EQ(GetGlyphOutlineW(dc, glyph, kOutline, &metrics, size, buffer.data(), &matrix), size);
    }
    return buffer;
  }

  std::optional<std::string> file;
  HDC dc = nullptr;
  HFONT font = nullptr;
  HGDIOBJ previous = nullptr;
  FT_Library library = nullptr;
  FT_Face face_ = nullptr;
};

TEST_F(Gdi32Glyphs, OutlinesCarryEveryPointOfTheFaceAsQuadraticRecords) {
  struct Case {
    char16_t c;
    size_t contours;
    bool curved;
  } cases[] = {{u'O', 2, true}, {u'l', 1, false}, {u'B', 3, true}, {u'i', 2, false}, {u'8', 3, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<char>(k.c));
    const WORD glyph = Glyph(k.c);
    // Equal indices show that both sides number glyphs alike; otherwise the outlines compared
    // below could be of different glyphs.
    ASSERT_EQ(glyph, FT_Get_Char_Index(face_, k.c));
    GLYPHMETRICS metrics{};
    const auto contours = ParseRecords(Records(glyph, kFlipY, metrics));
    ASSERT_EQ(contours.size(), k.contours);

    const bool curved = ExpectRecordsOfTheFace(face_, glyph, contours, metrics, TT_PRIM_QSPLINE);
    // The letters l and i consist of straight edges in this face, so a curve record for them would
    // be an error.
    EXPECT_EQ(curved, k.curved);
  }
}

// A quadratic record is a run of controls closed by one point on the curve. The test tells the two
// kinds apart by the tags of the FreeType outline.
TEST_F(Gdi32Glyphs, QuadraticRecordsEndOnTheCurveAndContoursStartOnIt) {
  GLYPHMETRICS metrics{};
  const WORD glyph = Glyph(u'O');
  ASSERT_EQ(FT_Load_Glyph(face_, glyph, FT_LOAD_NO_HINTING), 0);
  const FT_Outline& outline = face_->glyph->outline;
  std::vector<Point> onCurve;
  for (int i = 0; i < outline.n_points; ++i)
    if (FT_CURVE_TAG(outline.tags[i]) == FT_CURVE_TAG_ON)
      onCurve.push_back({outline.points[i].x / 64.0, outline.points[i].y / 64.0});
  // The tolerance of 0.0001 lies between the record step of about 0.000015 and the outline grid of
  // about 0.0156, so it absorbs rounding without confusing neighbouring points.
  auto isOnCurve = [&](const Point& p) {
    return std::any_of(onCurve.begin(), onCurve.end(),
                       [&](const Point& q) { return std::abs(q.x - p.x) < 1e-4 && std::abs(q.y - p.y) < 1e-4; });
  };
  // The identity matrix leaves y upward, which is why onCurve was gathered without negating it.
  const auto contours = ParseRecords(Records(glyph, kIdentity, metrics));
  ASSERT_EQ(contours.size(), 2u);
  for (const Contour& contour : contours) {
    EXPECT_TRUE(isOnCurve(contour.start));
    for (const Record& r : contour.records) {
      // Stops the test here because back() on an empty vector is undefined.
      ASSERT_FALSE(r.points.empty());
      EXPECT_TRUE(isOnCurve(r.points.back()));
      if (r.type != TT_PRIM_QSPLINE) continue;
      // Only the points before the last are controls. Writing the bound as i + 1 avoids
      // subtracting from an unsigned size.
      for (size_t i = 0; i + 1 < r.points.size(); ++i) EXPECT_FALSE(isOnCurve(r.points[i]));
    }
  }
  // Without the turn the glyph stands above the baseline.
  EXPECT_GT(metrics.gmptGlyphOrigin.y, 0);
}

TEST_F(Gdi32Glyphs, SizeQueriesBlanksAndBadGlyphs) {
  GLYPHMETRICS metrics{};
  const WORD o = Glyph(u'O');
  const DWORD size = GetGlyphOutlineW(dc, o, kOutline, &metrics, 0, nullptr, &kFlipY);
  ASSERT_NE(size, GDI_ERROR);
  EXPECT_GT(size, sizeof(TTPOLYGONHEADER));
  // One byte too few must fail outright instead of returning part of the outline.
  std::vector<uint8_t> small(size - 1);
  EXPECT_EQ(GetGlyphOutlineW(dc, o, kOutline, &metrics, size - 1, small.data(), &kFlipY), GDI_ERROR);

  const WORD space = Glyph(u' ');
  // Makes sure that the zero sizes below come from a mapped blank glyph and not from the missing
  // glyph.
  EXPECT_NE(space, 0);
  EXPECT_EQ(GetGlyphOutlineW(dc, space, kOutline, &metrics, 0, nullptr, &kFlipY), 0u);
  // The marker value shows that a blank glyph writes nothing even when it is given a buffer.
  uint8_t byte = 0xAB;
  EXPECT_EQ(GetGlyphOutlineW(dc, space, kOutline, &metrics, 1, &byte, &kFlipY), 0u);
  EXPECT_EQ(byte, 0xAB);
  EXPECT_GT(metrics.gmCellIncX, 0);

  // Glyph indices start at 0, so the number of glyphs is the first index out of range.
  const auto past = static_cast<UINT>(face_->num_glyphs);
  EXPECT_EQ(GetGlyphOutlineW(dc, past, kOutline, &metrics, 0, nullptr, &kFlipY), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(dc, o, kOutline, &metrics, 0, nullptr, nullptr), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(nullptr, o, kOutline, &metrics, 0, nullptr, &kFlipY), GDI_ERROR);
  // Without GGO_GLYPH_INDEX the glyph is a character.
  EXPECT_EQ(GetGlyphOutlineW(dc, u'O', GGO_BEZIER | GGO_UNHINTED, &metrics, 0, nullptr, &kFlipY), size);
}

TEST_F(Gdi32Glyphs, WidthsByIndexAgreeWithWidthsByCharacter) {
  const std::u16string text = u"AOlWfjg1 .";
  std::vector<WORD> glyphs(text.size());
  ASSERT_EQ(GetGlyphIndicesW(dc, text.data(), int(text.size()), glyphs.data(), 0), text.size());
  std::vector<ABC> byIndex(text.size()), byRange(1);
  // With an index array, results arrive in the array's order, so byIndex[i] belongs to text[i].
  ASSERT_TRUE(GetCharABCWidthsI(dc, 0, UINT(glyphs.size()), glyphs.data(), byIndex.data()));
  for (size_t i = 0; i < text.size(); ++i) {
    SCOPED_TRACE(static_cast<char>(text[i]));
    ABC byChar{};
    ASSERT_TRUE(GetCharABCWidthsW(dc, text[i], text[i], &byChar));
    EXPECT_EQ(byIndex[i].abcA, byChar.abcA);
    EXPECT_EQ(byIndex[i].abcB, byChar.abcB);
    EXPECT_EQ(byIndex[i].abcC, byChar.abcC);
    // A nil index array counts from the first glyph.
    ASSERT_TRUE(GetCharABCWidthsI(dc, glyphs[i], 1, nullptr, byRange.data()));
    EXPECT_EQ(byRange[0].abcB, byChar.abcB);
  }
  WORD bad = static_cast<WORD>(face_->num_glyphs);
  EXPECT_FALSE(GetCharABCWidthsI(dc, 0, 1, &bad, byRange.data()));
}

// The unmapped character stands between two mapped ones, so the test also sees that it leaves its
// neighbours' places alone. The flag decides whether it becomes the mark or glyph 0.
TEST_F(Gdi32Glyphs, GlyphIndicesMarkMissingCharacters) {
  const std::u16string text = u"A\u4E00z";
  WORD marked[3], plain[3];
  ASSERT_EQ(GetGlyphIndicesW(dc, text.data(), 3, marked, GGI_MARK_NONEXISTING_GLYPHS), 3u);
  ASSERT_EQ(GetGlyphIndicesW(dc, text.data(), 3, plain, 0), 3u);
  EXPECT_EQ(marked[0], FT_Get_Char_Index(face_, 'A'));
  EXPECT_EQ(marked[1], kMissingGlyphMark);
  EXPECT_EQ(marked[2], FT_Get_Char_Index(face_, 'z'));
  EXPECT_EQ(plain[1], 0);
  EXPECT_EQ(GetGlyphIndicesW(dc, text.data(), -1, plain, 0), GDI_ERROR);
}

TEST_F(Gdi32Glyphs, UnicodeRangesAreTheRunsOfTheCharacterMap) {
  const DWORD size = GetFontUnicodeRanges(dc, nullptr);
  ASSERT_GT(size, offsetof(GLYPHSET, ranges));
  // DWORD elements give the alignment GLYPHSET needs, and the division rounds up so the buffer is
  // never shorter than size.
  std::vector<DWORD> buffer((size + 3) / 4);
  auto* set = reinterpret_cast<GLYPHSET*>(buffer.data());
  ASSERT_EQ(GetFontUnicodeRanges(dc, set), size);
  EXPECT_EQ(set->cbThis, size);
  EXPECT_EQ(size, offsetof(GLYPHSET, ranges) + set->cRanges * sizeof(WCRANGE));
  const auto* ranges =
      reinterpret_cast<const WCRANGE*>(reinterpret_cast<const uint8_t*>(set) + offsetof(GLYPHSET, ranges));
  // The end of a run is exclusive and reckoned in 32 bits: 16 characters from 0xFFF0 end at
  // 0x10000 and do not wrap to 0.
  auto covered = [&](uint32_t c) {
    for (DWORD i = 0; i < set->cRanges; ++i)
      if (c >= ranges[i].wcLow && c < uint32_t{ranges[i].wcLow} + ranges[i].cGlyphs) return true;
    return false;
  };
  for (uint32_t c = 0x41; c <= 0x5A; ++c) EXPECT_TRUE(covered(c)) << std::hex << c;
  EXPECT_FALSE(covered(0x4E00));
  // Runs are separate and in order, and together they are the characters
  // of the plane that the face maps.
  DWORD total = 0;
  for (DWORD i = 0; i < set->cRanges; ++i) {
    EXPECT_GT(ranges[i].cGlyphs, 0);
    if (i > 0) {
      // Strictly greater, because touching runs should be one. If 26 characters start at 0x41, the
      // next run may not start at 0x5B.
      EXPECT_GT(ranges[i].wcLow, uint32_t{ranges[i - 1].wcLow} + ranges[i - 1].cGlyphs);
    }
    total += ranges[i].cGlyphs;
  }
  EXPECT_EQ(set->cGlyphsSupported, total);
  DWORD mapped = 0;
  FT_UInt index = 0;
  // FreeType walks the map in ascending order and sets index to 0 after the last character. The
  // walk stops at 0xFFFF because a WCRANGE holds 16-bit characters.
  for (FT_ULong c = FT_Get_First_Char(face_, &index); index != 0 && c <= 0xFFFF; c = FT_Get_Next_Char(face_, c, &index))
    ++mapped;
  EXPECT_EQ(total, mapped);
  EXPECT_EQ(GetFontUnicodeRanges(nullptr, nullptr), 0u);
}

// FreeSans is a face of cubic outlines.
class Gdi32CubicGlyphs : public Gdi32Glyphs {
 protected:
  // The inherited SetUp calls these after construction, so it reaches the overrides and opens the
  // same face on both sides.
  const char* Family() const override { return "FreeSans"; }
  std::u16string FaceName() const override { return u"FreeSans"; }
};

// Passing TT_PRIM_CSPLINE makes any quadratic record a failure. The letter l is included as the
// one shape without curves.
TEST_F(Gdi32CubicGlyphs, CubicOutlinesGiveCubicRecords) {
  for (char16_t c : std::u16string(u"OlS8&")) {
    SCOPED_TRACE(static_cast<char>(c));
    const WORD glyph = Glyph(c);
    ASSERT_NE(glyph, 0);
    GLYPHMETRICS metrics{};
    const auto contours = ParseRecords(Records(glyph, kFlipY, metrics));
    ASSERT_FALSE(contours.empty());
    const bool curved = ExpectRecordsOfTheFace(face_, glyph, contours, metrics, TT_PRIM_CSPLINE);
    EXPECT_EQ(curved, c != u'l');
  }
}

TEST(Gdi32GlyphsModule, TheGlyphEntriesAreFoundByName) {
  HMODULE gdi = LoadLibraryW(u"gdi32.dll");
  ASSERT_NE(gdi, nullptr);
  // The exported entry must be the very function this program links to, not merely some function
  // of that name.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(gdi, "GetFontUnicodeRanges")),
            reinterpret_cast<void*>(&GetFontUnicodeRanges));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(gdi, "GetCharABCWidthsI")),
            reinterpret_cast<void*>(&GetCharABCWidthsI));
  EXPECT_EQ(GetProcAddress(gdi, "NoSuchEntry"), nullptr);
  EXPECT_TRUE(FreeLibrary(gdi));
}

}  // namespace
