/*
 * Measures and draws ranges of characters with GDI and carries fonts between TFontParams and
 * LOGFONT. The measuring routines take a DC; their variants for font parameters wrap them in a
 * TSelectedFont, which makes the font, selects it and undoes both when its scope ends. RenderText
 * builds on these: PaintBounds sizes a bitmap from the range metrics, the text is drawn on it, and
 * for transparent parameters RecoverAlpha works out the alpha from the colours. Text positions are
 * 1-based, and counts are cut to the text. A static object installs the service during static
 * initialisation.
 */
#include "text/winFontUtils.h"

#include <algorithm>
#include <cstring>

#include "core/cxExceptions.h"
#include "imaging/FastDIB.h"
#include "imaging/SysRounding.h"
#include "imaging/cvImage.h"
#include "winport/kernel32/kernel32_codepages.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_sysparams.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"winFontUtils";
constexpr int32_t kInvalidFontParamsLine = 192;
constexpr const char16_t* kInvalidFontParams = u"Invalid font params";
constexpr double kPointsPerInch = 72.0;
constexpr int32_t kMaxFaceLength = LF_FACESIZE - 1;

constexpr const char16_t* kFallbackGuiFace = u"MS Sans Serif";
// At 96 DPI this comes to 11 pixels: 8.25 * 96 / 72.
constexpr float kFallbackGuiSize = 8.25f;

constexpr int32_t kTransparentDepth = 32;
constexpr int32_t kOpaqueDepth = 24;
constexpr uint8_t kOpaqueAlpha = 255;
constexpr double kFullAlpha = 255.0;


// The rectangle the range can touch when it is drawn with the top left corner of its first cell at
// 0,0. Left is therefore negative when the first glyph leans out of its cell.
TRect PaintBounds(TFontUtils& service, const TFontParams& params, const std::u16string& text, int32_t start,
                  int32_t count) {
  TTextRangeMetrics range;
  GetParamsRangeMetrics(range, params, text, start, count);
  TRect bounds{0, 0, 0, range.Height};
  if (!params.Transparent || (params.Style & (fsUnderline | fsStrikeOut))) {
    bounds.Left = std::min(0, range.LeftOverhang);
    bounds.Right = std::max(range.LeftOverhang + range.BoxWidth, range.LeftOverhang + range.BoxWidth + range.RightOverhang);
  } else {
    bounds.Left = range.LeftOverhang;
    bounds.Right = range.BoxWidth;
  }
  bounds.Right += 1;
  if (params.Style & fsUnderline) {
    int32_t position = 0, size = 0;
    service.GetUnderlineMetrics(params, position, size);
    // The underscore position counts upwards from the baseline, so it is normally negative and
    // subtracting it moves down. Ascent 12, size 1 and position -2 put the lower edge at 15, which
    // enlarges a cell of height 14.
    bounds.Bottom = std::max(bounds.Bottom, range.Ascent + size - position);
  }
  return bounds;
}

uint8_t Channel(const TFColorA& pixel, int index) { return index == 0 ? pixel.B : index == 1 ? pixel.G : pixel.R; }

uint8_t ClampByte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// The channel in which text and background differ most, blue when several
// do equally: the coverage of an antialiased pixel shows best there.
int CoverageChannel(TFColor text, TFColor back) {
  int diffs[3] = {std::abs(text.B - back.B), std::abs(text.G - back.G), std::abs(text.R - back.R)};
  int best = 0;
  for (int i = 1; i < 3; ++i)
    if (diffs[i] > diffs[best]) best = i;
  return best;
}

// Turns text drawn over the background into straight alpha: background
// pixels become transparent, text pixels opaque, and each blend of the two
// gets its coverage as alpha and the colour it had before the blend.
void RecoverAlpha(TDibBitmap* bitmap, TFColor text, TFColor back) {
  int channel = CoverageChannel(text, back);
  TFColorA backA{back.B, back.G, back.R, kOpaqueAlpha};
  int32_t b = Channel(backA, channel);
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    TFColorA* row = bitmap->Lines32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      TFColorA& pixel = row[x];
      // Tested before the text colour, so text in the background's own colour comes out fully
      // transparent.
      if (pixel.B == back.B && pixel.G == back.G && pixel.R == back.R) {
        pixel.A = 0;
        continue;
      }
      if (pixel.B == text.B && pixel.G == text.G && pixel.R == text.R) {
        pixel.A = kOpaqueAlpha;
        continue;
      }
      // Read before the channels are overwritten below. Alpha is how far p has moved from the
      // background towards the end of its range, 255 above or 0 below. Neither divisor can be 0,
      // since p > b needs b < 255 and p < b needs b > 0. Black text on white with b = 255 and p =
      // 128 gives 127.
      int32_t p = Channel(pixel, channel);
      int32_t alpha = 0;
      if (p > b)
        alpha = RoundInt((p - b) * kFullAlpha / (255 - b));
      else if (p < b)
        alpha = RoundInt((b - p) * kFullAlpha / b);
      alpha = std::max(alpha, 0);
      // Solves pixel = background + (colour - background) * alpha / 255 for the colour. In the
      // black on white example (128 - 255) * 255 / 127 + 255 is 0, the black of the text. The
      // rounded alpha can push a channel past the byte range, hence the clamp.
      auto unblend = [&](uint8_t c, uint8_t g) -> uint8_t {
        if (alpha == 0) return 0;
        return ClampByte(RoundInt((c - g) * kFullAlpha / alpha + g));
      };
      pixel.B = unblend(pixel.B, back.B);
      pixel.G = unblend(pixel.G, back.G);
      pixel.R = unblend(pixel.R, back.R);
      pixel.A = ClampByte(alpha);
    }
  }
}

struct HookInstaller {
  HookInstaller() { SetFontUtils(New<TWinFontUtils>()); }
} hookInstaller;

}  // namespace

void GetScreenDpi(int32_t& x, int32_t& y) {
  // A null window gives the DC of the whole screen, which has to be released after use.
  HDC screen = GetDC(nullptr);
  x = GetDeviceCaps(screen, LOGPIXELSX);
  y = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
}

bool FontParamsToLogFont(LOGFONTW& logFont, int32_t dpi, const std::u16string& face, float size, TFontStyles style) {
  if (face.size() > static_cast<size_t>(kMaxFaceLength)) return false;
  logFont = {};
  // A negative lfHeight asks for the character height without internal leading, which is what a
  // point size describes; a positive one would be taken as the cell height. 9 points at 96 DPI
  // give -12.
  logFont.lfHeight = -RoundInt(dpi * static_cast<double>(size) / kPointsPerInch);
  logFont.lfWeight = (style & fsBold) ? FW_BOLD : FW_DONTCARE;
  logFont.lfItalic = (style & fsItalic) ? 1 : 0;
  logFont.lfUnderline = (style & fsUnderline) ? 1 : 0;
  logFont.lfStrikeOut = (style & fsStrikeOut) ? 1 : 0;
  logFont.lfCharSet = DEFAULT_CHARSET;
  logFont.lfQuality = PROOF_QUALITY;
  // The zeroed structure supplies the terminator, as the face fills at most 31 of the 32 slots.
  std::copy(face.begin(), face.end(), logFont.lfFaceName);
  return true;
}

HFONT CreateFontHandle(const std::u16string& face, int32_t dpi, float size, TFontStyles style) {
  LOGFONTW logFont;
  if (!FontParamsToLogFont(logFont, dpi, face, size, style))
    AssertFailure(kInvalidFontParams, kUnit, kInvalidFontParamsLine);
  return CreateFontIndirectW(&logFont);
}

// The scope owns the font, also one passed as a ready handle, so the caller must not delete it.
// The members are initialised in the order of their declaration, which sets dc_ before
// SelectObject uses it.
TSelectedFont::TSelectedFont(HDC dc, HFONT font)
    : ownsDc_(!dc), dc_(dc ? dc : GetDC(nullptr)), font_(font), previous_(SelectObject(dc_, font)) {}

TSelectedFont::~TSelectedFont() {
  // GDI does not properly delete a font that is still selected, so the previous one goes back
  // first; the DC is released last.
  if (previous_) SelectObject(dc_, previous_);
  DeleteObject(font_);
  if (ownsDc_) ReleaseDC(nullptr, dc_);
}

HFONT CreateFontFromParams(const TFontParams& params) {
  int32_t dpiX = 0, dpiY = 0;
  GetScreenDpi(dpiX, dpiY);
  return CreateFontHandle(params.Name, dpiY, params.Size, params.Style);
}

void LogFontToFontParams(const LOGFONTA& logFont, int32_t dpi, TFontParams& params) {
  // The scan is bounded because a name that fills the array may lack its terminator.
  int length = 0;
  while (length < kMaxFaceLength && logFont.lfFaceName[length]) ++length;
  std::u16string name;
  if (length > 0) {
    name.resize(static_cast<size_t>(length));
    // With an explicit length no terminator is written. The name is cut to what was converted: two
    // double-byte characters arrive as 4 bytes and leave 2 units. A failure returns 0 and gives an
    // empty name.
    int converted = MultiByteToWideChar(CP_ACP, 0, logFont.lfFaceName, length, name.data(), length);
    name.resize(static_cast<size_t>(std::max(0, converted)));
  }
  params.Name = name;
  // The inverse of FontParamsToLogFont: lfHeight -12 at 96 DPI gives 9 points.
  params.Size = dpi > 0 ? static_cast<float>(-static_cast<double>(logFont.lfHeight) * kPointsPerInch / dpi) : 0.0f;
  TFontStyles style = 0;
  // Weights from 700 up become bold; a lighter one, semibold included, is not kept.
  if (logFont.lfWeight >= FW_BOLD) style |= fsBold;
  if (logFont.lfItalic) style |= fsItalic;
  if (logFont.lfUnderline) style |= fsUnderline;
  if (logFont.lfStrikeOut) style |= fsStrikeOut;
  params.Style = style;
}

void GetDefaultGuiFont(TFontParams& params) {
  NONCLIENTMETRICSA metrics{};
  // The system reads cbSize to learn which layout of the structure it was given, so it must be set
  // before the call.
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    int32_t dpiX = 0, dpiY = 0;
    GetScreenDpi(dpiX, dpiY);
    LogFontToFontParams(metrics.lfMessageFont, dpiY, params);
  } else {
    params.Name = kFallbackGuiFace;
    params.Size = kFallbackGuiSize;
    params.Style = 0;
  }
  params.Color = ColorRefToFColor(GetSysColor(COLOR_BTNTEXT));
  params.BkColor = ColorRefToFColor(GetSysColor(COLOR_BTNFACE));
  params.Transparent = false;
}

ABC GetCharAbc(HDC dc, char16_t c) {
  ABC abc{};
  // This call works for TrueType fonts only. For other fonts the zeros make MeasureTextRange find
  // no overhang and return the plain extent.
  if (!GetCharABCWidthsW(dc, c, c, &abc)) abc = {};
  return abc;
}

void GetDcFontMetrics(TFontMetrics& metrics, HDC dc) {
  TEXTMETRICA tm{};
  if (!GetTextMetricsA(dc, &tm)) tm = {};
  metrics = {tm.tmAscent, tm.tmDescent, tm.tmHeight};
}

void GetFontParamsMetrics(TFontMetrics& metrics, const TFontParams& params) {
  TSelectedFont screen(params);
  GetDcFontMetrics(metrics, screen.DC());
}

int32_t MeasureTextRange(HDC dc, const std::u16string& text, int32_t start, int32_t count, int32_t& leftOverhang,
                         int32_t& rightOverhang) {
  leftOverhang = 0;
  rightOverhang = 0;
  if (start < 1 || count < 1) return 0;
  // Computed in 64 bits so that extreme values of start cannot overflow; a start past the end of
  // the text leaves a count below 1.
  count = static_cast<int32_t>(std::min<int64_t>(count, int64_t(text.size()) - start + 1));
  if (count < 1) return 0;
  ABC first = GetCharAbc(dc, text[static_cast<size_t>(start - 1)]);
  // The last character is number start + count - 1, so its index is one less: start 3 and count 4
  // read the indices 2 and 5.
  ABC last = GetCharAbc(dc, text[static_cast<size_t>(start + count - 2)]);
  SIZE extent{};
  if (!GetTextExtentPoint32W(dc, text.data() + (start - 1), count, &extent)) extent = {};
  int32_t width = extent.cx;
  // A negative A width is ink left of the origin, a negative C width ink beyond the advance, and
  // subtracting them widens the range. An extent of 50 with A -2 and C -1 gives 53.
  if (first.abcA < 0) {
    width -= first.abcA;
    leftOverhang = first.abcA;
  }
  if (last.abcC < 0) {
    width -= last.abcC;
    rightOverhang = last.abcC;
  }
  return width;
}

void GetTextRangeMetrics(TTextRangeMetrics& metrics, HDC dc, const std::u16string& text, int32_t start,
                         int32_t count) {
  int32_t left = 0, right = 0;
  int32_t width = MeasureTextRange(dc, text, start, count, left, right);
  TEXTMETRICA tm{};
  if (!GetTextMetricsA(dc, &tm)) tm = {};
  metrics = {width, tm.tmHeight, left, width - left - right, right, tm.tmAscent, tm.tmDescent};
}

void GetParamsRangeMetrics(TTextRangeMetrics& metrics, const TFontParams& params, const std::u16string& text,
                           int32_t start, int32_t count) {
  TSelectedFont screen(params);
  GetTextRangeMetrics(metrics, screen.DC(), text, start, count);
}

void ApplyFontColors(HDC dc, const TFontParams& params) {
  SetTextColor(dc, FColorToColorRef(params.Color));
  if (params.Transparent) {
    SetBkMode(dc, TRANSPARENT);
  } else {
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, FColorToColorRef(params.BkColor));
  }
}

void TWinFontUtils::GetDefaultFont(TFontParams& params) {
  GetDefaultGuiFont(params);
  params.Transparent = true;
}

void TWinFontUtils::GetFontMetrics(TFontMetrics& metrics, const TFontParams& params) {
  GetFontParamsMetrics(metrics, params);
}

void TWinFontUtils::GetUnderlineMetrics(const TFontParams& params, int32_t& position, int32_t& size) {
  TSelectedFont screen(params);
  OUTLINETEXTMETRICA metrics;
  std::memset(&metrics, 0, sizeof metrics);
  // A font without outlines has no such metrics, and both results are then 0.
  if (GetOutlineTextMetricsA(screen.DC(), sizeof metrics, &metrics) == 0) std::memset(&metrics, 0, sizeof metrics);
  position = metrics.otmsUnderscorePosition;
  size = metrics.otmsUnderscoreSize;
}

int32_t TWinFontUtils::MeasureTextEx(const TFontParams& params, const std::u16string& text, int32_t start,
                                     int32_t count, int32_t& leftOverhang, int32_t& rightOverhang) {
  TSelectedFont screen(params);
  return MeasureTextRange(screen.DC(), text, start, count, leftOverhang, rightOverhang);
}

TImage* TWinFontUtils::RenderText(const TFontParams& params, const std::u16string& text, int32_t start,
                                  int32_t count, TPoint& offset) {
  offset = {0, 0};
  start = std::max(start, 1);
  count = static_cast<int32_t>(std::min<int64_t>(count, int64_t(text.size()) - start + 1));
  if (count <= 0) return nullptr;
  TRect bounds = PaintBounds(*this, params, text, start, count);
  int32_t width = bounds.Right - bounds.Left, height = bounds.Bottom - bounds.Top;
  if (width <= 0 || height <= 0) return nullptr;
  TDibBitmap* bitmap = CreateDibBitmap(width, height, params.Transparent ? kTransparentDepth : kOpaqueDepth);
  if (!bitmap->DIB->DC) {
    bitmap->Free();
    return nullptr;
  }
  // Needed for transparent parameters too: RecoverAlpha tells coverage by comparing each pixel
  // with exactly this colour.
  bitmap->FillRect(Rect(0, 0, width, height), FColorToColor32(params.BkColor, kOpaqueAlpha));

  HDC dc = bitmap->DIB->DC;
  HFONT font = CreateFontFromParams(params);
  HGDIOBJ previous = SelectObject(dc, font);
  SetTextColor(dc, FColorToColorRef(params.Color));
  SetBkMode(dc, TRANSPARENT);
  RECT clip{0, 0, width, height};
  // Starting at the negated corner of the bounds brings overhanging ink onto the bitmap: with Left
  // -3 the text starts at x 3. The returned offset holds the same corner, so adding it to the text
  // position puts the image in place.
  ExtTextOutW(dc, -bounds.Left, -bounds.Top, ETO_CLIPPED, &clip, text.data() + (start - 1), static_cast<UINT>(count),
              nullptr);
  if (previous) SelectObject(dc, previous);
  DeleteObject(font);

  // GDI text output does not maintain the alpha byte, so RecoverAlpha sets it for each pixel.
  if (params.Transparent) RecoverAlpha(bitmap, params.Color, params.BkColor);
  offset = {bounds.Left, bounds.Top};
  // The hook may be unset; nothing would take over the bitmap then, so it is freed here.
  if (!BitmapToImage) {
    bitmap->Free();
    return nullptr;
  }
  return BitmapToImage(bitmap, true, u"");
}

}  // namespace cv
