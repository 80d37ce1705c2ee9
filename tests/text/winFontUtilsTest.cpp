/*
 * Tests the conversion between font parameters and GDI's LOGFONT, the measuring of text and the
 * drawing of text into images. Expected values come from fixed figures where the arithmetic is
 * simple, and otherwise from asking GDI directly through a screen DC with the same font selected.
 * Drawing tests build on the measuring ones: the size of an image is predicted from the range
 * metrics, and the alpha of transparent text from an opaque drawing of the same text. Tests that
 * need real glyphs use the fixture, which skips them when the font is absent.
 */
#include "text/winFontUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvImage.h"
#include "tests/text/TextTestUtils.h"
#include "tests/winport/FontTestUtils.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_sysparams.h"

namespace {

using winport::testing::InstalledFace;

using namespace cv;

TFontParams Font(const std::u16string& name, float size, TFontStyles style = 0, bool transparent = true,
                 TFColor color = MakeFColor(0, 0, 0), TFColor back = MakeFColor(255, 255, 255)) {
  TFontParams params;
  InitFontParams(params, name, size, style, color, back, transparent);
  return params;
}

// Skips the test when the font is absent, since the pixel figures below hold for that font's
// metrics.
class FontUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InstalledFace("Liberation Sans")) GTEST_SKIP() << "Liberation Sans is not installed (fonts-liberation)";
  }
};

// A screen DC with the font of the parameters selected.
class ScreenFont : public cv::testing::SelectedScreenFont {
 public:
  using SelectedScreenFont::SelectedScreenFont;
  // The width GDI itself reports, without the overhangs of the first and last character, which is
  // the base the measuring routines are compared with.
  int32_t Extent(const std::u16string& text) const {
    SIZE size{};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
    return size.cx;
  }
};

// The height is the size in pixels, size * dpi / 72, negated: 8.25 points at 96 dpi is 11 pixels
// and 9 points at 120 dpi is 15. A negative lfHeight makes GDI match the character height and not
// the cell height.
TEST(FontParamsToLogFont, HeightsStylesAndFields) {
  struct Case {
    float size;
    int32_t dpi;
    TFontStyles style;
    LONG height;
  } cases[] = {
      {9.0f, 96, 0, -12}, {8.25f, 96, 0, -11}, {10.5f, 96, 0, -14}, {9.0f, 120, fsBold | fsItalic, -15},
      {12.0f, 96, fsUnderline | fsStrikeOut, -16},
      // Halves round to even: 1.5 and 2.5 pixels both give 2, 0.5 gives 0.
      {1.125f, 96, 0, -2}, {1.875f, 96, 0, -2}, {0.375f, 96, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    LOGFONTW lf;
    ASSERT_TRUE(FontParamsToLogFont(lf, c.dpi, u"Arial", c.size, c.style));
    EXPECT_EQ(lf.lfHeight, c.height);
    EXPECT_EQ(lf.lfWidth, 0);
    EXPECT_EQ(lf.lfEscapement, 0);
    // A weight of 0 leaves the choice to GDI, so a font that is not bold does not ask for 400.
    EXPECT_EQ(lf.lfWeight, (c.style & fsBold) ? 700 : 0);
    EXPECT_EQ(lf.lfItalic, (c.style & fsItalic) ? 1 : 0);
    EXPECT_EQ(lf.lfUnderline, (c.style & fsUnderline) ? 1 : 0);
    EXPECT_EQ(lf.lfStrikeOut, (c.style & fsStrikeOut) ? 1 : 0);
    EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
    EXPECT_EQ(lf.lfQuality, PROOF_QUALITY);
    EXPECT_EQ(lf.lfOutPrecision, 0);
    EXPECT_EQ(lf.lfPitchAndFamily, 0);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"Arial");
  }
}

TEST(FontParamsToLogFont, FaceNamesUpTo31Characters) {
  // lfFaceName has 32 elements and one is the terminator, so 31 characters is the longest name
  // that fits.
  const std::u16string face31(31, u'x'), face32(32, u'x');
  LOGFONTW lf;
  ASSERT_TRUE(FontParamsToLogFont(lf, 96, face31, 9, 0));
  EXPECT_EQ(std::u16string(lf.lfFaceName), face31);
  LOGFONTW untouched;
  // Every byte gets a known pattern, so the comparison below shows that a refused call wrote
  // nothing at all, not even the fields before the name.
  std::memset(&untouched, 0xAB, sizeof untouched);
  LOGFONTW refused = untouched;
  EXPECT_FALSE(FontParamsToLogFont(refused, 96, face32, 9, 0));
  EXPECT_EQ(std::memcmp(&refused, &untouched, sizeof refused), 0);

  HFONT font = CreateFontHandle(face31, 96, 9, 0);
  EXPECT_NE(font, nullptr);
  EXPECT_TRUE(DeleteObject(font));
  try {
    CreateFontHandle(face32, 96, 9, 0);
    // Reached only when nothing was thrown; without it the test would pass if the long name were
    // accepted.
    ADD_FAILURE() << "a 32-character face was accepted";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), u"Invalid font params");
    EXPECT_EQ(e.UnitName(), u"winFontUtils");
    // The unit name and line number are part of what the assertion reports, so a change to either
    // shows up here.
    EXPECT_EQ(e.Line(), 192);
  }
  // Measuring with such a face stops at the same assertion.
  EXPECT_THROW(GetFontUtils()->MeasureText(Font(face32, 9), u"a", 1, 1), EAssertionFailed);
}

// The size is the reverse of the other conversion: a height of -11 at 96 dpi is 11 * 72 / 96 =
// 8.25 points. Bold needs a weight above 600 in these cases: 600 gives none, 700 and 900 do.
TEST(LogFontToFontParams, NameSizeAndStyle) {
  struct Case {
    LONG height, weight;
    BYTE italic, underline, strikeOut;
    int32_t dpi;
    float size;
    TFontStyles style;
  } cases[] = {
      {-11, 400, 0, 0, 0, 96, 8.25f, 0},
      {-12, 700, 1, 0, 0, 96, 9.0f, fsBold | fsItalic},
      {-15, 600, 0, 1, 1, 120, 9.0f, fsUnderline | fsStrikeOut},
      {-16, 900, 0, 0, 0, 96, 12.0f, fsBold},
  };
  for (const auto& c : cases) {
    LOGFONTA lf{};
    lf.lfHeight = c.height;
    lf.lfWeight = c.weight;
    lf.lfItalic = c.italic;
    lf.lfUnderline = c.underline;
    lf.lfStrikeOut = c.strikeOut;
    // The name is an ANSI string; the byte 0xE9 must be converted to U+00E9 and not copied as a
    // signed char.
    std::strcpy(lf.lfFaceName, "Caf\xe9 Sans");
    // Filled with other values first, to show that the conversion replaces name, size and style
    // but leaves the colour and the transparency as they were.
    TFontParams params = Font(u"x", 1, 0, true, MakeFColor(1, 2, 3));
    LogFontToFontParams(lf, c.dpi, params);
    EXPECT_EQ(params.Name, u"Caf\u00e9 Sans");
    EXPECT_FLOAT_EQ(params.Size, c.size);
    EXPECT_EQ(params.Style, c.style);
    EXPECT_TRUE(SameFColor(params.Color, MakeFColor(1, 2, 3)));
    EXPECT_TRUE(params.Transparent);
  }
  // A face that fills all 32 bytes is read up to 31 of them.
  LOGFONTA full{};
  // Leaves no terminator in the array, so reading has to stop by length.
  std::memset(full.lfFaceName, 'y', sizeof full.lfFaceName);
  TFontParams params;
  LogFontToFontParams(full, 96, params);
  EXPECT_EQ(params.Name, std::u16string(31, u'y'));
}

TEST_F(FontUtils, DefaultFontsComeFromTheSystemSettings) {
  int32_t x = 0, y = 0;
  GetScreenDpi(x, y);
  EXPECT_EQ(x, 96);
  EXPECT_EQ(y, 96);
  NONCLIENTMETRICSA metrics{};
  // Windows tells the version of the structure by this size, so it must be set before the call.
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  std::string face = metrics.lfMessageFont.lfFaceName;
  TFontParams gui;
  GetDefaultGuiFont(gui);
  // Widened byte by byte, which is right as long as the system's face name is ASCII.
  EXPECT_EQ(gui.Name, std::u16string(face.begin(), face.end()));
  EXPECT_FLOAT_EQ(gui.Size, 8.25f);
  EXPECT_EQ(gui.Style, 0);
  EXPECT_TRUE(SameFColor(gui.Color, MakeFColor(0, 0, 0)));
  EXPECT_TRUE(SameFColor(gui.BkColor, MakeFColor(240, 240, 240)));
  EXPECT_FALSE(gui.Transparent);
  TFontParams service;
  GetFontUtils()->GetDefaultFont(service);
  EXPECT_EQ(service.Name, gui.Name);
  // The service gives the same face as the default GUI font, but transparent where that one is
  // opaque.
  EXPECT_TRUE(service.Transparent);
}

TEST_F(FontUtils, FontAndUnderlineMetrics) {
  TFontParams arial = Font(u"Arial", 9);
  TFontMetrics metrics{};
  GetFontParamsMetrics(metrics, arial);
  EXPECT_EQ(metrics.Ascent, 11);
  EXPECT_EQ(metrics.Descent, 3);
  EXPECT_EQ(metrics.Height, 14);
  TFontMetrics fromService{};
  // The service is given the parameters while the lines below select the same font into a DC, so
  // the two results are reached separately.
  GetFontUtils()->GetFontMetrics(fromService, Font(u"Arial", 30, fsBold));
  ScreenFont bold(Font(u"Arial", 30, fsBold));
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(bold.dc, &tm));
  EXPECT_EQ(fromService.Ascent, tm.tmAscent);
  EXPECT_EQ(fromService.Descent, tm.tmDescent);
  EXPECT_EQ(fromService.Height, tm.tmHeight);
  // The regular face's underline lies below the baseline.
  TFontParams regular = Font(u"Arial", 30);
  ScreenFont plain(regular);
  OUTLINETEXTMETRICA otm{};
  ASSERT_EQ(GetOutlineTextMetricsA(plain.dc, sizeof otm, &otm), sizeof otm);
  int32_t position = 0, size = 0;
  GetFontUtils()->GetUnderlineMetrics(regular, position, size);
  EXPECT_EQ(position, otm.otmsUnderscorePosition);
  EXPECT_EQ(size, otm.otmsUnderscoreSize);
  // Positions are measured upward from the baseline, so below it is negative, while the thickness
  // stays positive.
  EXPECT_LT(position, 0);
  EXPECT_GT(size, 0);
}

// start counts from 1. A range that runs past the end is cut to the text, so 3 with a count of 100
// measures "llo". A start below 1 measures nothing, even where the range would reach into the
// text, as 0 with a count of 3 does.
TEST_F(FontUtils, MeasureTextRangeClampsItsRange) {
  TFontParams arial = Font(u"Arial", 12);
  ScreenFont font(arial);
  const std::u16string text = u"Hello";
  struct Case {
    int32_t start, count;
    std::u16string measured;
  } cases[] = {{1, 5, u"Hello"}, {2, 3, u"ell"}, {3, 100, u"llo"}, {5, 1, u"o"},
               {0, 3, u""},      {1, 0, u""},    {6, 1, u""},      {-2, 4, u""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << "," << c.count);
    // Set to 7 so that the zeros below prove both were written, also for an empty range.
    int32_t left = 7, right = 7;
    EXPECT_EQ(MeasureTextRange(font.dc, text, c.start, c.count, left, right), font.Extent(c.measured));
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
    EXPECT_EQ(GetFontUtils()->MeasureText(arial, text, c.start, c.count), font.Extent(c.measured));
  }
}

TEST_F(FontUtils, ItalicOverhangsWidenTheRange) {
  // Italic "j" reaches left of its cell and "f" right of it.
  TFontParams italic = Font(u"Arial", 22.5f, fsItalic);
  ScreenFont font(italic);
  const std::u16string text = u"jaf";
  // In GDI's ABC widths a negative A means ink left of the character's cell and a negative C means
  // ink right of it.
  ABC first = GetCharAbc(font.dc, u'j'), last = GetCharAbc(font.dc, u'f');
  ASSERT_LT(first.abcA, 0);
  ASSERT_LT(last.abcC, 0);
  int32_t extent = font.Extent(text);
  int32_t left = 0, right = 0;
  // Subtracting the negative overhangs widens the result: an extent of 40 with overhangs of -3 and
  // -2 gives 45.
  EXPECT_EQ(MeasureTextRange(font.dc, text, 1, 3, left, right), extent - first.abcA - last.abcC);
  EXPECT_EQ(left, first.abcA);
  EXPECT_EQ(right, last.abcC);
  // Only the ends count: "a" alone has neither overhang here.
  EXPECT_EQ(MeasureTextRange(font.dc, text, 2, 1, left, right), font.Extent(u"a"));

  TTextRangeMetrics range{};
  GetParamsRangeMetrics(range, italic, text, 1, 3);
  EXPECT_EQ(range.Width, extent - first.abcA - last.abcC);
  EXPECT_EQ(range.LeftOverhang, first.abcA);
  EXPECT_EQ(range.RightOverhang, last.abcC);
  // Width already includes the overhangs once and the box adds them again: with an extent of 40
  // and overhangs of -3 and -2, Width is 45 and BoxWidth is 50.
  EXPECT_EQ(range.BoxWidth, range.Width - first.abcA - last.abcC);
  TEXTMETRICA tm{};
  GetTextMetricsA(font.dc, &tm);
  EXPECT_EQ(range.Height, tm.tmHeight);
  EXPECT_EQ(range.Ascent, tm.tmAscent);
  EXPECT_EQ(range.Descent, tm.tmDescent);
  int32_t exLeft = 0, exRight = 0;
  EXPECT_EQ(GetFontUtils()->MeasureTextEx(italic, text, 1, 3, exLeft, exRight), range.Width);
  EXPECT_EQ(exLeft, first.abcA);
  EXPECT_EQ(exRight, last.abcC);
  // A failed ABC query counts as zero widths.
  HDC gone = CreateCompatibleDC(nullptr);
  // The DC is deleted before it is used, which makes the query fail.
  DeleteDC(gone);
  ABC none = GetCharAbc(gone, u'j');
  EXPECT_EQ(none.abcA, 0);
  EXPECT_EQ(none.abcB, 0u);
  EXPECT_EQ(none.abcC, 0);
}

TEST_F(FontUtils, ApplyFontColorsSetsTheModeAndColours) {
  HDC dc = GetDC(nullptr);
  ApplyFontColors(dc, Font(u"Arial", 9, 0, false, MakeFColor(10, 20, 30), MakeFColor(40, 50, 60)));
  // The Set functions return the previous value, so each call reads what ApplyFontColors left and
  // at the same time puts a known value in its place. The zero background colour and the OPAQUE
  // mode set here are what the second half starts from.
  EXPECT_EQ(SetTextColor(dc, 0), RGB(10, 20, 30));
  EXPECT_EQ(SetBkColor(dc, 0), RGB(40, 50, 60));
  EXPECT_EQ(SetBkMode(dc, OPAQUE), OPAQUE);
  ApplyFontColors(dc, Font(u"Arial", 9, 0, true, MakeFColor(1, 2, 3), MakeFColor(4, 5, 6)));
  EXPECT_EQ(SetTextColor(dc, 0), RGB(1, 2, 3));
  // The background colour is left as it was when transparent.
  EXPECT_EQ(SetBkColor(dc, 0), 0u);
  EXPECT_EQ(SetBkMode(dc, OPAQUE), TRANSPARENT);
  ReleaseDC(nullptr, dc);
}

// Owns the image and frees it at the end of the scope; bitmap only points into it. An instance
// must not be copied, as both copies would free the same image. The odd starting offset shows
// whether RenderText wrote one.
struct Rendered {
  TImage* image = nullptr;
  TSysBitmap* bitmap = nullptr;
  TPoint offset{-99, -99};
  ~Rendered() { Free(image); }
};

// bitmap stays null when no image came back or when its bitmap is of another class, so the callers
// test that one pointer.
void Render(Rendered& out, const TFontParams& font, const std::u16string& text, int32_t start, int32_t count) {
  out.image = GetFontUtils()->RenderText(font, text, start, count, out.offset);
  if (out.image) out.bitmap = dynamic_cast<TSysBitmap*>(out.image->GetBitmap());
}

// Draws the same text twice on black, opaque and transparent. On black, a channel that is 255 in
// the text colour shows the coverage of each pixel directly, so the opaque drawing gives the alpha
// that the transparent one must have.
TEST_F(FontUtils, TransparentTextGetsItsCoverageAsAlpha) {
  struct Case {
    TFColor text;
    // The channel of the opaque drawing that the alpha must match: blue for
    // white text, red for red text, whose blue is that of the background.
    int channel;
  } cases[] = {{MakeFColor(255, 255, 255), 0}, {MakeFColor(255, 0, 0), 2}};
  const TFColor black = MakeFColor(0, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    Rendered opaque, transparent;
    Render(opaque, Font(u"Arial", 14, 0, false, c.text, black), u"Hi, there", 1, 9);
    Render(transparent, Font(u"Arial", 14, 0, true, c.text, black), u"Hi, there", 1, 9);
    ASSERT_NE(opaque.bitmap, nullptr);
    ASSERT_NE(transparent.bitmap, nullptr);
    EXPECT_EQ(opaque.bitmap->PixelFormat, R8G8B8);
    EXPECT_EQ(transparent.bitmap->PixelFormat, A8R8G8B8);
    ASSERT_EQ(transparent.bitmap->Width, opaque.bitmap->Width);
    ASSERT_EQ(transparent.bitmap->Height, opaque.bitmap->Height);
    EXPECT_EQ(transparent.offset.X, opaque.offset.X);
    int partial = 0, solid = 0;
    for (int32_t y = 0; y < opaque.bitmap->Height; ++y)
      for (int32_t x = 0; x < opaque.bitmap->Width; ++x) {
        TFColor drawn = opaque.bitmap->Lines24(y)[x];
        TFColorA pixel = transparent.bitmap->Lines32(y)[x];
        uint8_t expected = c.channel == 0 ? drawn.B : drawn.R;
        ASSERT_EQ(pixel.A, expected) << x << "," << y;
        // A pixel without coverage must be zero in all four channels, not the text colour with
        // zero alpha.
        if (pixel.A == 0) {
          EXPECT_TRUE(pixel.B == 0 && pixel.G == 0 && pixel.R == 0);
          continue;
        }
        // The colour is not multiplied by the alpha: a white pixel with alpha 128 still holds 255
        // in each channel.
        EXPECT_EQ(pixel.B, c.text.B);
        EXPECT_EQ(pixel.G, c.text.G);
        EXPECT_EQ(pixel.R, c.text.R);
        (pixel.A == 255 ? solid : partial)++;
      }
    // The drawing must contain both smooth edges and full ink, or the comparisons above would have
    // shown little.
    EXPECT_GT(partial, 0);
    EXPECT_GT(solid, 0);
  }
}

// Predicts the image's offset and size from the range metrics, for plain, italic and underlined
// text, both opaque and transparent.
TEST_F(FontUtils, RenderTextCoversItsPaintBounds) {
  const TFColor white = MakeFColor(255, 255, 255), black = MakeFColor(0, 0, 0);
  struct Case {
    const char16_t* text;
    TFontStyles style;
    bool transparent;
  } cases[] = {{u"Hill", 0, false}, {u"Hill", 0, true},           {u"jaf", fsItalic, true},
               {u"jaf", fsItalic, false}, {u"Hill", fsUnderline, true}, {u"gap", fsUnderline | fsStrikeOut, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.style) << c.transparent);
    TFontParams font = Font(u"Arial", 22.5f, c.style, c.transparent, black, white);
    TTextRangeMetrics range{};
    GetParamsRangeMetrics(range, font, c.text, 1, 3);
    Rendered out;
    Render(out, font, c.text, 1, 3);
    ASSERT_NE(out.bitmap, nullptr);
    // A filled background or a line under or through the text covers the whole box, so the bounds
    // then come from the box and not from the glyphs alone.
    bool box = !c.transparent || (c.style & (fsUnderline | fsStrikeOut));
    int32_t left = box ? std::min(0, range.LeftOverhang) : range.LeftOverhang;
    // With a left overhang of -3 and a BoxWidth of 50, left is -3 both ways. Right is -3 + 50 + 1
    // = 48 with the box and 50 + 1 = 51 without it, so the image is 51 or 54 wide. The extra 1 is
    // the spare column checked below.
    int32_t right = (box ? range.LeftOverhang + range.BoxWidth : range.BoxWidth) + 1;
    int32_t bottom = range.Height;
    if (c.style & fsUnderline) {
      int32_t position = 0, size = 0;
      GetFontUtils()->GetUnderlineMetrics(font, position, size);
      // position is negative below the baseline, so subtracting it moves down: an ascent of 27, a
      // position of -3 and a thickness of 2 give 32. The image grows only if this exceeds the
      // height of the font.
      bottom = std::max(bottom, range.Ascent + size - position);
    }
    EXPECT_EQ(out.offset.X, left);
    EXPECT_EQ(out.offset.Y, 0);
    EXPECT_EQ(out.bitmap->Width, right - left);
    EXPECT_EQ(out.bitmap->Height, bottom);
    // Every column of ink is inside: the outer columns stay background.
    for (int32_t y = 0; y < out.bitmap->Height; ++y) {
      // Only the last column is looked at: alpha 0 in a transparent image, the background colour
      // in an opaque one.
      int32_t last = out.bitmap->Width - 1;
      if (c.transparent) {
        EXPECT_EQ(out.bitmap->Lines32(y)[last].A, 0);
      } else {
        EXPECT_TRUE(SameFColor(out.bitmap->Lines24(y)[last], white));
      }
    }
  }
  // The italic range starts left of its origin.
  TTextRangeMetrics italic{};
  GetParamsRangeMetrics(italic, Font(u"Arial", 22.5f, fsItalic), u"jaf", 1, 3);
  EXPECT_LT(italic.LeftOverhang, 0);
}

// An empty range, a start past the end and a negative count give no image, and the caller must
// expect null.
TEST_F(FontUtils, RenderTextOfNothing) {
  TFontParams font = Font(u"Arial", 9);
  struct Case {
    int32_t start, count;
  } cases[] = {{1, 0}, {4, 1}, {1, -3}, {9, 2}};
  for (const auto& c : cases) {
    // Set to 5 so that the zeros below show the offset is reset even when there is no image.
    TPoint offset{5, 5};
    EXPECT_EQ(GetFontUtils()->RenderText(font, u"abc", c.start, c.count, offset), nullptr);
    EXPECT_EQ(offset.X, 0);
    EXPECT_EQ(offset.Y, 0);
  }
  // A start before the text counts from its first character.
  Rendered fromZero, fromOne;
  Render(fromZero, font, u"abc", 0, 2);
  Render(fromOne, font, u"abc", 1, 2);
  ASSERT_NE(fromZero.bitmap, nullptr);
  ASSERT_NE(fromOne.bitmap, nullptr);
  // A start of 0 draws the same two characters as a start of 1, so the count is not shortened.
  // MeasureTextRange differs here: it gives nothing for a start of 0.
  EXPECT_EQ(fromZero.bitmap->Width, fromOne.bitmap->Width);
}

}  // namespace
