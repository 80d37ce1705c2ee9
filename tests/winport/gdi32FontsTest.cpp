/*
 * Checks the GDI font and text calls by asking them for metrics, glyph widths and drawn pixels and
 * comparing these with figures worked out independently. The metric expectations come from the
 * font file's own tables, read with FreeType and scaled to pixels by the test; the family names
 * expected for fallbacks come from fontconfig. ScreenFont holds a font selected in a screen DC for
 * the measuring tests, and Canvas holds a bitmap whose changed pixels show where text was drawn.
 * Tests on the Gdi32Fonts fixture are skipped without Liberation Sans, while the last test needs
 * no particular font.
 */
#include "winport/gdi32/gdi32_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "winport/gdi32/gdi32_text.h"
#include "tests/winport/FontTestUtils.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_sysparams.h"

namespace {

using winport::testing::InstalledFace;

// The faces are found through fontconfig's list and read with FreeType here,
// apart from the platform layer, so that its figures are checked against
// the font files themselves.
// The family fontconfig itself prefers for a name.
std::string PreferredFamily(const char* name) {
  // The name is parsed as a fontconfig pattern, then the configuration's substitutions and the
  // defaults are applied, which FcFontMatch expects to have been done before it is called.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string family;
  // The string found here belongs to the match pattern, so it is copied into family before that
  // pattern is destroyed. Without a match the result is an empty string.
  FcChar8* value = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch)
    family = reinterpret_cast<const char*>(value);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

// Table values in font units as the file stores them; upem is the number of those units to the em,
// so a value times pixels-per-em over upem gives pixels.
struct FaceTables {
  double upem, winAscent, winDescent, avgWidth, underlinePosition, underlineThickness, strikeoutPosition,
      strikeoutSize, hheaAscender, hheaDescender, lineGap, maxAdvance;
  std::map<char32_t, double> advances;  // font units
};

// If the file cannot be opened the result stays all zero, so a caller has to check that upem is
// above 0 before dividing by it.
FaceTables ReadTables(const std::string& file, const std::u32string& chars) {
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  FaceTables t{};
  if (FT_New_Face(library, file.c_str(), 0, &face) == 0) {
    // The table pointers belong to the face, so their values are copied out as doubles before
    // FT_Done_Face.
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    t = {double(face->units_per_EM), double(os2->usWinAscent), double(os2->usWinDescent),
         double(os2->xAvgCharWidth), double(post->underlinePosition), double(post->underlineThickness),
         double(os2->yStrikeoutPosition), double(os2->yStrikeoutSize), double(hhea->Ascender),
         double(hhea->Descender), double(hhea->Line_Gap), double(hhea->advance_Width_Max), {}};
    for (char32_t c : chars) {
      // FT_LOAD_NO_SCALE leaves the advance in font units and needs no pixel size set on the face,
      // so one reading serves every height under test.
      FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE);
      t.advances[c] = double(face->glyph->metrics.horiAdvance);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return t;
}

// Rounds to the nearest pixel, halves away from zero, so 10.5 becomes 11 and -2.5 becomes -3. The
// sign matters for underline positions, which are negative below the baseline.
LONG Scale(double v, double scale) { return static_cast<LONG>(std::lround(v * scale)); }

// A negative height asks for an em of that many pixels, a positive one for a whole cell of that
// height, ascent plus descent.
LOGFONTW MakeLogFont(const std::u16string& face, LONG height, LONG weight = 0, bool italic = false,
                     bool underline = false, bool strikeOut = false) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  lf.lfUnderline = underline;
  lf.lfStrikeOut = strikeOut;
  lf.lfCharSet = DEFAULT_CHARSET;
  // The copy writes no terminator and relies on the zeroed struct for it, so a name may have at
  // most 31 UTF-16 units in the 32-unit array.
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  return lf;
}

// A screen DC with a font selected for the life of the object.
class ScreenFont {
 public:
  explicit ScreenFont(const LOGFONTW& lf) : dc(GetDC(nullptr)), font(CreateFontIndirectW(&lf)) {
    previous = SelectObject(dc, font);
  }
  ~ScreenFont() {
    // The font has to leave the DC before it is deleted, and the DC is released last because the
    // selection needs it.
    SelectObject(dc, previous);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
  }
  // A failed call is recorded without ending the test, and the caller then gets the zeroed struct.
  // The other getters here report failure in the same way.
  TEXTMETRICA Metrics() const {
    TEXTMETRICA tm{};
    EXPECT_TRUE(GetTextMetricsA(dc, &tm));
    return tm;
  }
  OUTLINETEXTMETRICA Outline() const {
    OUTLINETEXTMETRICA otm{};
    // The buffer holds only the fixed part of the struct, so the call returns this smaller size
    // and the name strings do not fit. Name() asks for the full size when the strings are wanted.
    EXPECT_EQ(GetOutlineTextMetricsA(dc, sizeof otm, &otm), sizeof otm);
    return otm;
  }
  // Field counts through the offsets array below: 0 is the family, 1 the face, 2 the style, 3 the
  // full name.
  std::string Name(size_t field) const {
    UINT size = GetOutlineTextMetricsA(dc, 0, nullptr);
    std::vector<char> buffer(size);
    auto* otm = reinterpret_cast<OUTLINETEXTMETRICA*>(buffer.data());
    EXPECT_EQ(GetOutlineTextMetricsA(dc, size, otm), size);
    LPSTR offsets[] = {otm->otmpFamilyName, otm->otmpFaceName, otm->otmpStyleName, otm->otmpFullName};
    // The name members are typed as pointers but hold byte offsets from the start of the struct,
    // so they are added to the buffer's address and not followed directly.
    return buffer.data() + reinterpret_cast<uintptr_t>(offsets[field]);
  }
  std::string Family() const { return Name(0); }
  std::string Style() const { return Name(2); }
  LONG Extent(const std::u16string& text) const {
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size));
    return size.cx;
  }
  ABC Abc(char16_t c) const {
    // First and last character are the same, so exactly one ABC is written.
    ABC abc{};
    EXPECT_TRUE(GetCharABCWidthsW(dc, c, c, &abc));
    return abc;
  }

  HDC dc;
  HFONT font;
  HGDIOBJ previous;
};

// Skipping in SetUp keeps the test body from running, so tests on this fixture may dereference
// sans unchecked.
class Gdi32Fonts : public ::testing::Test {
 protected:
  void SetUp() override {
    sans = InstalledFace("Liberation Sans", "Regular");
    if (!sans) GTEST_SKIP() << "Liberation Sans is not installed (fonts-liberation)";
  }
  std::optional<std::string> sans;
};

TEST_F(Gdi32Fonts, LiberationSansMetricsFollowItsTables) {
  const std::u32string chars = U"Hello";
  FaceTables t = ReadTables(*sans, chars);
  ASSERT_GT(t.upem, 0);
  struct Case {
    const char16_t* face;
    // The lower-case name checks that matching ignores case, and the height of 15 takes the
    // cell-height path while the others take the em-height path.
    LONG height;
  } cases[] = {{u"Liberation Sans", -12}, {u"Arial", -12}, {u"arial", -12}, {u"Arial", 15}, {u"Arial", -37}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.height);
    ScreenFont font(MakeLogFont(c.face, c.height));
    TEXTMETRICA tm = font.Metrics();
    double scale, ppem;
    LONG ascent, descent;
    if (c.height < 0) {
      // With a height of -12 the em is 12 pixels, and ascent and descent are each rounded on their
      // own, so their sum need not follow from rounding the total.
      ppem = -c.height;
      scale = ppem / t.upem;
      ascent = Scale(t.winAscent, scale);
      descent = Scale(t.winDescent, scale);
    } else {
      // The scale is chosen so that the Windows ascent and descent together fill the cell. Descent
      // is what ascent leaves over, since rounding both could miss the requested height by a
      // pixel.
      scale = c.height / (t.winAscent + t.winDescent);
      ppem = t.upem * scale;
      ascent = Scale(t.winAscent, scale);
      descent = c.height - ascent;
    }
    EXPECT_EQ(tm.tmAscent, ascent);
    EXPECT_EQ(tm.tmDescent, descent);
    EXPECT_EQ(tm.tmHeight, ascent + descent);
    if (c.height > 0) {
      EXPECT_EQ(tm.tmHeight, c.height);
    }
    // Internal leading is the part of the cell beyond the em: at -12 the cell is 11 + 3 = 14,
    // which leaves 2.
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - std::lround(ppem));
    // The hhea descender is negative below the baseline, so the subtraction gives that box's
    // height. The line gap is reduced by whatever the Windows box already adds: a gap of 60 with a
    // box 20 units taller leaves 40, and a negative result counts as 0.
    double gap = t.lineGap - ((t.winAscent + t.winDescent) - (t.hheaAscender - t.hheaDescender));
    EXPECT_EQ(tm.tmExternalLeading, Scale(std::max(0.0, gap), scale));
    EXPECT_EQ(tm.tmAveCharWidth, Scale(t.avgWidth, scale));
    EXPECT_EQ(tm.tmMaxCharWidth, Scale(t.maxAdvance, scale));
    EXPECT_EQ(tm.tmWeight, FW_NORMAL);
    // Despite its name, TMPF_FIXED_PITCH is set for a font of variable pitch, so it is expected
    // for this proportional face.
    EXPECT_EQ(tm.tmPitchAndFamily & 0x0F, TMPF_FIXED_PITCH | TMPF_VECTOR | TMPF_TRUETYPE);
    EXPECT_EQ(tm.tmPitchAndFamily & 0xF0, FF_SWISS);
    EXPECT_EQ(tm.tmCharSet, ANSI_CHARSET);

    OUTLINETEXTMETRICA otm = font.Outline();
    EXPECT_EQ(otm.otmEMSquare, t.upem);
    EXPECT_EQ(otm.otmsUnderscorePosition, Scale(t.underlinePosition, scale));
    // A line keeps at least one pixel: a thickness of 0.4 would round to 0 and vanish at small
    // sizes.
    EXPECT_EQ(otm.otmsUnderscoreSize, std::max<LONG>(1, Scale(t.underlineThickness, scale)));
    EXPECT_EQ(otm.otmsStrikeoutPosition, Scale(t.strikeoutPosition, scale));
    EXPECT_EQ(otm.otmsStrikeoutSize, static_cast<UINT>(std::max<LONG>(1, Scale(t.strikeoutSize, scale))));
    // Compares the embedded metrics as bytes, which also covers the fields not checked one by one
    // above.
    EXPECT_EQ(std::memcmp(&otm.otmTextMetrics, &tm, sizeof tm), 0);

    LONG total = 0;
    for (char32_t ch : chars) {
      ABC abc = font.Abc(static_cast<char16_t>(ch));
      // Each advance is rounded before it is added, so the extent is a sum of whole pixels: three
      // glyphs of 6.4 make 18, not the 19 that rounding 19.2 would give.
      LONG advance = std::lround(t.advances[ch] * ppem / t.upem);
      // abcB is unsigned while A and C may be negative, so it is cast to keep the sum signed.
      EXPECT_EQ(abc.abcA + static_cast<LONG>(abc.abcB) + abc.abcC, advance);
      total += advance;
    }
    EXPECT_EQ(font.Extent(u"Hello"), total);
  }
  // The figures of Liberation Sans at 12 pixels, as Windows gives those of
  // Arial from the same table values.
  ScreenFont twelve(MakeLogFont(u"Arial", -12));
  TEXTMETRICA tm = twelve.Metrics();
  EXPECT_EQ(tm.tmAscent, 11);
  EXPECT_EQ(tm.tmDescent, 3);
  EXPECT_EQ(tm.tmHeight, 14);
  EXPECT_EQ(tm.tmInternalLeading, 2);
}

TEST_F(Gdi32Fonts, OutlineMetricsCarryTheirNames) {
  ScreenFont font(MakeLogFont(u"Arial", -12));
  // A null buffer asks for the size needed, which exceeds the struct because the name strings
  // follow it.
  UINT needed = GetOutlineTextMetricsA(font.dc, 0, nullptr);
  EXPECT_GT(needed, sizeof(OUTLINETEXTMETRICA));
  OUTLINETEXTMETRICA otm{};
  EXPECT_EQ(GetOutlineTextMetricsA(font.dc, sizeof otm, &otm), sizeof otm);
  // otmSize reports the full size even when the buffer was too small for the names, so a caller
  // can tell that it got only a part.
  EXPECT_EQ(otm.otmSize, needed);
  EXPECT_EQ(font.Family(), "Liberation Sans");
  EXPECT_EQ(font.Style(), "Regular");
  HDC gone = CreateCompatibleDC(nullptr);
  DeleteDC(gone);
  EXPECT_EQ(GetOutlineTextMetricsA(gone, sizeof otm, &otm), 0u);
}

TEST_F(Gdi32Fonts, WindowsFacesAndMissingNamesFindInstalledFamilies) {
  // The fallback is asked of fontconfig at run time because it depends on the fonts and
  // configuration of the machine.
  std::string fallback = PreferredFamily("sans-serif");
  struct Case {
    const char16_t* face;
    std::string family;
    bool fixed;
  } cases[] = {
      {u"Arial", "Liberation Sans", false},
      {u"Times New Roman", "Liberation Serif", false},
      {u"COURIER NEW", "Liberation Mono", true},
      {u"No Such Face At All 42", fallback, false},
      {u"", fallback, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    ScreenFont font(MakeLogFont(c.face, -16));
    EXPECT_EQ(font.Family(), c.family);
    TEXTMETRICA tm = font.Metrics();
    // The bit is clear for a fixed-pitch font, hence the comparison with 0.
    EXPECT_EQ((tm.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0, c.fixed);
    if (c.fixed) {
      EXPECT_EQ(tm.tmPitchAndFamily & 0xF0, FF_MODERN);
    }
    EXPECT_GT(tm.tmHeight, 0);
  }
}

TEST_F(Gdi32Fonts, StylesUseTheFacesThatHaveThem) {
  struct Case {
    LONG weight;
    bool italic;
    const char* style;
  } cases[] = {{FW_BOLD, false, "Bold"}, {FW_NORMAL, true, "Italic"}, {FW_BOLD, true, "Bold Italic"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    // Underline and strikeout are requested in every case, so the flags below must survive
    // whichever face file is picked.
    ScreenFont font(MakeLogFont(u"Arial", -20, c.weight, c.italic, true, true));
    EXPECT_EQ(font.Style(), c.style);
    TEXTMETRICA tm = font.Metrics();
    EXPECT_EQ(tm.tmWeight, c.weight);
    EXPECT_EQ(tm.tmItalic != 0, c.italic);
    EXPECT_NE(tm.tmUnderlined, 0);
    EXPECT_NE(tm.tmStruckOut, 0);
  }
}

// The mappings of a file in this process's address space.
int MappingsOf(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  // A line of the maps file ends with the mapped path, so lines are matched by their end. The
  // length check comes first because the subtraction would wrap on a shorter line. A file mapped
  // in several pieces counts once for each.
  for (std::string line; std::getline(maps, line);)
    if (line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0) ++count;
  return count;
}

// Every size of a face reads the one mapping of its file, however many
// fonts are realised from it; the glyphs of each still come out at their
// own size.
TEST_F(Gdi32Fonts, FontsOfOneFileShareItsBytes) {
  // Earlier tests in the same process may have left the file mapped, so only the increase is
  // judged; an increase of 0 passes too.
  const int before = MappingsOf(*sans);
  // The fonts are kept alive together, otherwise a mapping could be dropped between two sizes and
  // the count would prove nothing.
  std::vector<std::unique_ptr<ScreenFont>> fonts;
  std::vector<LONG> extents;
  for (LONG height : {-11, -17, -23, -31, -47}) {
    fonts.push_back(std::make_unique<ScreenFont>(MakeLogFont(u"Arial", height, FW_NORMAL, false, false, false)));
    ASSERT_EQ(fonts.back()->Family(), "Liberation Sans");
    extents.push_back(fonts.back()->Extent(u"Shared bytes"));
  }
  EXPECT_LE(MappingsOf(*sans) - before, 1);
  // The heights grow in size, so strictly growing extents show that sharing the file did not make
  // fonts share a size.
  for (size_t i = 1; i < extents.size(); ++i) EXPECT_GT(extents[i], extents[i - 1]);
}

// A face that has neither a bold nor a slanted style (fonts-dejavu-extra),
// so both are simulated.
constexpr const char* kPlainFamily = "DejaVu Math TeX Gyre";

TEST_F(Gdi32Fonts, MissingStylesAreSimulated) {
  if (!InstalledFace(kPlainFamily, "Regular")) GTEST_SKIP() << kPlainFamily << " is not installed (fonts-dejavu-extra)";
  const std::u16string face = u"DejaVu Math TeX Gyre";
  ScreenFont regular(MakeLogFont(face, -24));
  ScreenFont slanted(MakeLogFont(face, -24, FW_NORMAL, true));
  // An unchanged style name shows that the upright face is still in use, while the angle and the
  // italic flag report the simulated slant.
  EXPECT_EQ(slanted.Style(), regular.Style());
  EXPECT_EQ(regular.Outline().otmItalicAngle, 0);
  EXPECT_LT(slanted.Outline().otmItalicAngle, 0);
  EXPECT_NE(slanted.Metrics().tmItalic, 0);
  // The sheared stem of an "l" reaches further right; advances stay.
  EXPECT_LT(slanted.Abc(u'l').abcC, regular.Abc(u'l').abcC);
  // Since the advance stays the same, ink reaching further right has to be taken from C, which is
  // why C shrinks above.
  EXPECT_EQ(slanted.Extent(u"llll"), regular.Extent(u"llll"));

  ScreenFont bold(MakeLogFont(face, -24, FW_BOLD));
  EXPECT_EQ(regular.Metrics().tmWeight, FW_NORMAL);
  // The reported weight is the one requested, although the face behind it is still the regular
  // one.
  EXPECT_EQ(bold.Metrics().tmWeight, FW_BOLD);
  EXPECT_EQ(bold.Style(), regular.Style());
  // Each glyph is thickened by one pixel at this size and advances by it.
  EXPECT_EQ(bold.Extent(u"iiii"), regular.Extent(u"iiii") + 4);
  // The extra pixel goes to the ink width B, which accounts for the wider advance: four glyphs
  // gain four pixels.
  EXPECT_EQ(bold.Abc(u'i').abcB, regular.Abc(u'i').abcB + 1);
}

// A memory DC over a 24-bit top-down DIB filled with one colour.
class Canvas {
 public:
  Canvas(int w, int h, COLORREF fill) : width(w), height(h) {
    BITMAPINFO info{};
    // The negative height makes the bitmap top-down, so row 0 is the top row, and 24 bits with
    // BI_RGB need no colour table.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    stock = SelectObject(dc, bitmap);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) SetPixel(dc, x, y, fill);
  }
  ~Canvas() {
    // The bitmap is taken out of the DC before either is deleted, as a bitmap still selected into
    // a DC cannot be deleted.
    SelectObject(dc, stock);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
  // The columns and rows where a pixel differs from colour, or an empty box.
  RECT Changed(COLORREF colour) const {
    // The box starts inside out, so the first differing pixel sets all four sides. Right and
    // bottom are exclusive: a single pixel at (3, 4) gives {3, 4, 4, 5}, and no difference leaves
    // left at the width and right at 0.
    RECT box{width, height, 0, 0};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (At(x, y) != colour) box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
                                       std::max<LONG>(box.right, x + 1), std::max<LONG>(box.bottom, y + 1)};
    return box;
  }

  int width, height;
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ stock;
};

TEST_F(Gdi32Fonts, ExtTextOutDrawsTheGlyphsWhereTheyBelong) {
  const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0);
  LOGFONTW lf = MakeLogFont(u"Arial", -24);
  HFONT font = CreateFontIndirectW(&lf);
  Canvas canvas(80, 40, white);
  HGDIOBJ previous = SelectObject(canvas.dc, font);
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(canvas.dc, &tm));
  ABC h{};
  ASSERT_TRUE(GetCharABCWidthsW(canvas.dc, u'H', u'H', &h));
  // Both setters return the former value, so these two lines also check the defaults of a fresh
  // DC: opaque background and black text.
  EXPECT_EQ(SetBkMode(canvas.dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetTextColor(canvas.dc, black), black);
  ASSERT_TRUE(ExtTextOutW(canvas.dc, 5, 3, 0, nullptr, u"H", 1, nullptr));
  RECT ink = canvas.Changed(white);
  // The ink of an "H" lies in its B box and stands on the baseline; a cap
  // is about 70% of the em.
  EXPECT_GE(ink.left, 5 + h.abcA);
  EXPECT_LE(ink.right, 5 + h.abcA + static_cast<LONG>(h.abcB));
  EXPECT_GE(ink.right - ink.left, static_cast<LONG>(h.abcB) - 1);
  // The point passed to ExtTextOutW is the top left of the cell, so the baseline lies tmAscent
  // below 3. Bottom is exclusive, so the last inked row is the one just above the baseline.
  EXPECT_EQ(ink.bottom, 3 + tm.tmAscent);
  // 70% of 24 pixels is 16.8, so a cap height of 17 is expected, give or take one pixel.
  EXPECT_NEAR(ink.bottom - ink.top, 17, 1);
  // The left stem is solid.
  EXPECT_EQ(canvas.At(ink.left + 1, (ink.top + ink.bottom) / 2), black);

  // Clipped to a rectangle, nothing lands outside it; ETO_OPAQUE fills it.
  Canvas clipped(80, 40, white);
  // previous is the font that a fresh memory DC starts with, so the value saved from the first
  // canvas also serves to take the font out of the later ones.
  SelectObject(canvas.dc, previous);
  SelectObject(clipped.dc, font);
  SetBkColor(clipped.dc, RGB(0, 0, 255));
  SetBkMode(clipped.dc, TRANSPARENT);
  // The right edge cuts through the glyph three columns into its ink, so the visible part must end
  // exactly there.
  RECT clip{0, 0, ink.left + 3, 40};
  ASSERT_TRUE(ExtTextOutW(clipped.dc, 5, 3, ETO_CLIPPED, &clip, u"H", 1, nullptr));
  RECT part = clipped.Changed(white);
  EXPECT_EQ(part.left, ink.left);
  EXPECT_EQ(part.right, ink.left + 3);
  RECT fill{60, 0, 70, 10};
  // A string of length 0 still fills the rectangle. Its right and bottom are exclusive, so (69, 9)
  // is filled and column 70 stays white.
  ASSERT_TRUE(ExtTextOutW(clipped.dc, 0, 0, ETO_OPAQUE, &fill, u"", 0, nullptr));
  EXPECT_EQ(clipped.At(60, 0), RGB(0, 0, 255));
  EXPECT_EQ(clipped.At(69, 9), RGB(0, 0, 255));
  EXPECT_EQ(clipped.At(70, 9), white);

  // The opaque background mode fills the cell of the text.
  Canvas opaque(80, 40, white);
  SelectObject(clipped.dc, previous);
  SelectObject(opaque.dc, font);
  SetBkColor(opaque.dc, RGB(0, 255, 0));
  // No background mode is set here, because a fresh DC is already opaque.
  ASSERT_TRUE(ExtTextOutW(opaque.dc, 2, 1, 0, nullptr, u"H", 1, nullptr));
  RECT cell = opaque.Changed(white);
  EXPECT_EQ(cell.left, 2);
  EXPECT_EQ(cell.top, 1);
  EXPECT_EQ(cell.bottom, 1 + tm.tmHeight);
  // The filled cell is as wide as the advance A + B + C and not just the ink, and as high as
  // tmHeight.
  EXPECT_EQ(cell.right, 2 + h.abcA + static_cast<LONG>(h.abcB) + h.abcC);
  EXPECT_EQ(opaque.At(2, 1), RGB(0, 255, 0));
  SelectObject(opaque.dc, previous);

  // A font deleted while selected keeps serving the DC.
  Canvas late(80, 40, white);
  SelectObject(late.dc, font);
  EXPECT_TRUE(DeleteObject(font));
  SetBkMode(late.dc, TRANSPARENT);
  EXPECT_TRUE(ExtTextOutW(late.dc, 5, 3, 0, nullptr, u"H", 1, nullptr));
  RECT again = late.Changed(white);
  // The text, position and size are those of the first canvas, so the ink box has to be identical.
  EXPECT_EQ(std::memcmp(&again, &ink, sizeof ink), 0);
  SelectObject(late.dc, previous);
}

TEST_F(Gdi32Fonts, UnderlineAndStrikeOutAreDrawnAcrossTheText) {
  const COLORREF white = RGB(255, 255, 255), red = RGB(255, 0, 0);
  LOGFONTW lf = MakeLogFont(u"Arial", -30, FW_NORMAL, false, true, true);
  HFONT font = CreateFontIndirectW(&lf);
  Canvas canvas(120, 50, white);
  HGDIOBJ previous = SelectObject(canvas.dc, font);
  SetBkMode(canvas.dc, TRANSPARENT);
  SetTextColor(canvas.dc, red);
  TEXTMETRICA tm{};
  GetTextMetricsA(canvas.dc, &tm);
  OUTLINETEXTMETRICA otm{};
  GetOutlineTextMetricsA(canvas.dc, sizeof otm, &otm);
  SIZE extent{};
  GetTextExtentPoint32W(canvas.dc, u"._.", 3, &extent);
  // Dots and an underscore leave the strikeout height free of ink, so red pixels there can come
  // only from the line itself.
  ASSERT_TRUE(ExtTextOutW(canvas.dc, 4, 2, 0, nullptr, u"._.", 3, nullptr));
  // Positions count upwards from the baseline while rows count downwards, hence the subtraction.
  // An underline at -3 with an ascent of 27 falls on row 2 + 27 + 3 = 32.
  int underline = 2 + tm.tmAscent - otm.otmsUnderscorePosition;
  int strike = 2 + tm.tmAscent - otm.otmsStrikeoutPosition;
  for (int x = 4; x < 4 + extent.cx; ++x) {
    EXPECT_EQ(canvas.At(x, underline), red) << x;
    EXPECT_EQ(canvas.At(x, strike), red) << x;
  }
  // The line ends with the text's extent; the first column past it keeps the background.
  EXPECT_EQ(canvas.At(4 + extent.cx, strike), white);
  SelectObject(canvas.dc, previous);
  DeleteObject(font);
}

TEST(Gdi32ScreenFonts, ScreenDCsAndSystemSettings) {
  HDC a = GetDC(nullptr), b = GetDC(nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(GetDeviceCaps(a, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(a, LOGPIXELSY), 96);
  EXPECT_EQ(ReleaseDC(nullptr, a), 1);
  // Each GetDC is matched by one release, so a second release of the same handle returns 0 and
  // leaves the other DC valid.
  EXPECT_EQ(ReleaseDC(nullptr, a), 0);
  EXPECT_EQ(ReleaseDC(nullptr, b), 1);

  EXPECT_EQ(GetSysColor(COLOR_BTNTEXT), RGB(0, 0, 0));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(240, 240, 240));
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHTTEXT), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_MENUHILIGHT), RGB(0, 120, 215));
  // Other colours are 0, never a metric that shares their index.
  for (int index : {0, 1, 4, 5, 13, 32, 80}) EXPECT_EQ(GetSysColor(index), 0u) << index;
  EXPECT_EQ(GetSystemMetrics(SM_CYMENU), 20);
  EXPECT_EQ(GetSystemMetrics(SM_CXMENUCHECK), 15);

  NONCLIENTMETRICSA metrics{};
  // The caller states the struct's size in cbSize, and a size that does not fit is refused, as the
  // call with 100 shows even though the size argument is right.
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  EXPECT_EQ(metrics.cbSize, 344u);
  EXPECT_EQ(metrics.lfMessageFont.lfHeight, -11);
  // The face name is the installed family that fontconfig picks for Tahoma, so it varies with the
  // machine.
  EXPECT_EQ(std::string(metrics.lfMessageFont.lfFaceName), PreferredFamily("Tahoma"));
  metrics.cbSize = 100;
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Calls on what is not a DC, or with bad arguments, fail.
  HDC bogus = CreateCompatibleDC(nullptr);
  // The handle was a real DC once, so the calls below must notice that it has been deleted.
  DeleteDC(bogus);
  TEXTMETRICA tm;
  SIZE size;
  ABC abc;
  EXPECT_FALSE(GetTextMetricsA(bogus, &tm));
  EXPECT_FALSE(GetTextExtentPoint32W(bogus, u"a", 1, &size));
  EXPECT_FALSE(ExtTextOutW(bogus, 0, 0, 0, nullptr, u"a", 1, nullptr));
  // Failure values differ by call: SetTextColor returns CLR_INVALID, because 0 is a valid colour
  // (black), whereas SetBkMode returns 0.
  EXPECT_EQ(SetTextColor(bogus, 0), CLR_INVALID);
  EXPECT_EQ(SetBkMode(bogus, TRANSPARENT), 0);
  HDC screen = GetDC(nullptr);
  // A range whose first character lies after its last is refused.
  EXPECT_FALSE(GetCharABCWidthsW(screen, u'b', u'a', &abc));
  // 7 is neither TRANSPARENT nor OPAQUE, so the call fails although the DC is valid.
  EXPECT_EQ(SetBkMode(screen, 7), 0);
  // The stock font of a fresh DC measures text too.
  EXPECT_TRUE(GetTextExtentPoint32W(screen, u"ab", 2, &size));
  EXPECT_GT(size.cx, 0);
  EXPECT_EQ(size.cy, 16);
  ReleaseDC(nullptr, screen);
}

}  // namespace
