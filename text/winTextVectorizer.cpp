/*
 * Turns GDI fonts into vector glyph paths and metrics, and lays out lines from fonts that have
 * outlines. A static unit registers the vectorizer factory and holds one screen DC, one outline
 * buffer and the lock that guards both. For a glyph, the font key is split into face and styles,
 * the font is selected into that DC, and the polygon records GDI returns are decoded into a path
 * and fitted to the glyph's ABC widths. Line layout goes through the text element, which calls
 * back into the outline test for each supported piece.
 */
#include "text/winTextVectorizer.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "core/SysLock.h"
#include "core/cxExceptions.h"
#include "text/GdiFontCoverage.h"
#include "text/cvTextServices.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"
#include "winport/user32/user32_dc.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"winTextVectorizer";
constexpr const char16_t* kBadHeaderType = u"'GetGlyphOutline: don't exist HeaderType";
constexpr int kBadHeaderTypeLine = 117;

constexpr char16_t kFieldSeparator = u':';
constexpr char16_t kStyleSeparator = u',';

struct TStyleName {
  const char16_t* Name;
  TFontStyles Bit;
};
constexpr TStyleName kStyleNames[] = {
    {u"Bold", fsBold}, {u"Italic", fsItalic}, {u"Underline", fsUnderline}, {u"StrikeOut", fsStrikeOut}};

// Glyphs are asked for by index, not by character code, and their outlines come unhinted.
constexpr UINT kOutlineFormat = GGO_GLYPH_INDEX | GGO_UNHINTED | GGO_BEZIER;
// Turns y downward, as the path has it.
constexpr MAT2 kOutlineMatrix = {{0, 1}, {0, 0}, {0, 0}, {0, -1}};

// The two WORDs before the points, type and count, take 4 bytes; a record of three points is 4 + 3
// * 8 = 28 bytes long.
constexpr size_t kCurveHeader = offsetof(TTPOLYCURVE, apfx);
// A curve record is read only while a record of one point still fits.
constexpr size_t kSmallestCurve = sizeof(TTPOLYCURVE);

// The underline factors multiply the descent, the strikeout factor multiplies ascent minus
// descent.
constexpr float kFallbackUnderlinePosition = -0.5f;
constexpr float kFallbackUnderlineSize = 0.25f;
constexpr float kFallbackStrikeoutPosition = 0.5f;

struct VectorizerUnit {
  HDC Dc;
  TSafeCriticalSection* Lock;
  TVectorizerFactory Previous;
  // The outline buffer, grown as glyphs need and used under the lock.
  std::vector<uint8_t> Buffer;

  VectorizerUnit();
  ~VectorizerUnit() {
    // Vectorizers made after this would find no DC and no lock.
    SetVectorizerFactory(Previous);
    cv::Free(Lock);
    Lock = nullptr;
    ReleaseDC(nullptr, Dc);
  }
} unit;

TVectorizer* NewWinVectorizer() { return New<TWinVectorizer>(); }

// The factory is registered last, so a vectorizer made through it finds the DC and the lock in
// place.
VectorizerUnit::VectorizerUnit() : Dc(GetDC(nullptr)), Lock(New<TSafeCriticalSection>()) {
  Previous = SetVectorizerFactory(&NewWinVectorizer);
}

// The fraction is unsigned and is added to a signed whole part: value -2 with fract 49152 gives
// -1.25.
float FromFixed(FIXED value) { return static_cast<float>(value.value + value.fract / 65536.0); }

// Copies the bytes out, since a record in the byte buffer need not be aligned for a POINTFX.
POINTFX ReadPoint(const uint8_t* at) {
  POINTFX point;
  std::memcpy(&point, at, sizeof point);
  return point;
}

void AddPoint(TPath& path, const POINTFX& point, int32_t kind) {
  path.AddPoint(FromFixed(point.x), FromFixed(point.y), kind);
}

// Decodes the curve records of one contour. Each pass advances by at least the 4-byte record
// header, so even a record without points cannot stall the loop.
void ReadCurves(const uint8_t* at, size_t size, TPath& path) {
  while (size >= kSmallestCurve) {
    WORD type, count;
    std::memcpy(&type, at, sizeof type);
    std::memcpy(&count, at + sizeof type, sizeof count);
    const size_t length = kCurveHeader + sizeof(POINTFX) * count;
    if (length > size) AssertFailure(kBadHeaderType, kUnit, kBadHeaderTypeLine);
    const uint8_t* points = at + kCurveHeader;
    switch (type) {
      case TT_PRIM_LINE:
        for (WORD i = 0; i < count; ++i) AddPoint(path, ReadPoint(points + sizeof(POINTFX) * i), kPathLine);
        break;
      case TT_PRIM_CSPLINE:
        for (WORD i = 0; i < count; ++i) AddPoint(path, ReadPoint(points + sizeof(POINTFX) * i), kPathCubic);
        break;
      // Controls c1 and c2 with end point p become c1, the midpoint of c1 and c2, c2, p: each
      // segment is stored as a control and an end point.
      case TT_PRIM_QSPLINE:
        // Between two controls lies the implied on-curve point halfway.
        for (int i = 0; i + 1 < count; ++i) {
          const POINTFX control = ReadPoint(points + sizeof(POINTFX) * i);
          const POINTFX next = ReadPoint(points + sizeof(POINTFX) * (i + 1));
          AddPoint(path, control, kPathQuadratic);
          if (i == count - 2)
            AddPoint(path, next, kPathQuadratic);
          else
            path.AddPoint((FromFixed(control.x) + FromFixed(next.x)) / 2,
                          (FromFixed(control.y) + FromFixed(next.y)) / 2, kPathQuadratic);
        }
        break;
      // A record of another type adds no points, but its bytes are still skipped below.
      default: break;
    }
    at += length;
    size -= length;
  }
}

}  // namespace

// "Arial:Bold, Italic" gives face "Arial" with the bold and italic bits. A key without a separator
// is all face, and text after a second separator is ignored. Style names match by exact case, and
// unknown ones are dropped.
void ParseFontKey(const std::u16string& key, std::u16string& face, TFontStyles& style) {
  const size_t faceEnd = key.find(kFieldSeparator);
  face = key.substr(0, faceEnd);
  style = 0;
  if (faceEnd == std::u16string::npos) return;
  const size_t stylesEnd = key.find(kFieldSeparator, faceEnd + 1);
  const std::u16string styles =
      key.substr(faceEnd + 1, stylesEnd == std::u16string::npos ? std::u16string::npos : stylesEnd - faceEnd - 1);
  size_t from = 0;
  while (from <= styles.size()) {
    size_t end = styles.find(kStyleSeparator, from);
    if (end == std::u16string::npos) end = styles.size();
    size_t first = from;
    while (first < end && (styles[first] == u' ' || styles[first] == u'\t')) ++first;
    const std::u16string_view item(styles.data() + first, end - first);
    for (const TStyleName& name : kStyleNames)
      if (item == name.Name) style |= name.Bit;
    // After the last item end is the string's size, so from passes it and the loop ends.
    from = end + 1;
  }
}

void ReadGlyphOutline(const uint8_t* buffer, size_t size, TPath& path) {
  // Count alone marks how many points are valid; FitPathToAbc relies on it too, not on the size of
  // Points.
  path.Count = 0;
  while (size > 0) {
    TTPOLYGONHEADER header;
    if (size < sizeof header) AssertFailure(kBadHeaderType, kUnit, kBadHeaderTypeLine);
    std::memcpy(&header, buffer, sizeof header);
    // cb counts the header and its curves: with a 16-byte header, a cb of 72 leaves 56 bytes of
    // curve records. A cb below the header size would make the subtraction below wrap.
    if (header.dwType != TT_POLYGON_TYPE || header.cb < sizeof header || header.cb > size)
      AssertFailure(kBadHeaderType, kUnit, kBadHeaderTypeLine);
    AddPoint(path, header.pfxStart, kPathMove);
    ReadCurves(buffer + sizeof header, header.cb - sizeof header, path);
    buffer += header.cb;
    size -= header.cb;
  }
}

// Moves the path right until it starts at A, then squeezes it to end at A + B. With A 2 and B 10,
// a path from -1 to 13 is shifted to 2..16, then scaled by 10/14 to 2..12. A path already inside
// is left alone, and one of zero width is never changed.
void FitPathToAbc(TPath& path, const ABC& abc) {
  if (path.Count <= 0) return;
  const auto points = std::span(path.Points.data(), static_cast<size_t>(path.Count));
  double minX = points[0].X, maxX = points[0].X;
  for (const TPathItem& p : points) {
    minX = std::min<double>(minX, p.X);
    maxX = std::max<double>(maxX, p.X);
  }
  const double a = abc.abcA, right = a + abc.abcB;
  if (a - minX > 0 && minX < maxX) {
    const double shift = a - minX;
    for (TPathItem& p : points) p.X = static_cast<float>(p.X + shift);
    minX += shift;
    maxX += shift;
  }
  if (maxX > right && maxX > minX) {
    const double scale = (right - minX) / (maxX - minX);
    for (TPathItem& p : points) p.X = static_cast<float>(minX + (p.X - minX) * scale);
  }
}

TTextElementEx* TWinVectorizer::LayoutLine(const TFontParams& font, const std::u16string& text) {
  auto* element = New<TWinTextElement>(font, TTextElement::kDirectionNone);
  element->AcquireDC = [] { return GetDC(nullptr); };
  element->ReleaseDC = [](HDC dc) { ::ReleaseDC(nullptr, dc); };
  // Glyphs are drawn from outlines: a piece in a font without them goes on
  // to the next font of the chain.
  TRunFilter previous = std::move(element->RunFilter);
  // Must be set before InsertText, which runs the layout. It captures this, so it is taken off
  // again before the element is handed out.
  element->RunFilter = [this](const std::u16string&, int32_t, int32_t, const TFontParams& piece, bool supported,
                              bool& accepted) {
    if (supported) accepted = IsOutlineFont(piece);
  };
  element->InsertText(1, text, 1, static_cast<int32_t>(text.size()));
  element->RunFilter = std::move(previous);
  return element;
}

// The result is true on every path: a missing font, a failed call or a blank glyph shows as an
// empty path.
bool TWinVectorizer::GetGlyphOutline(const TGlyphKey& key, TPath& path) {
  path.Count = 0;
  TFontParams font{};
  ParseFontKey(key.FontKey, font.Name, font.Style);
  font.Size = key.Size;
  int32_t dpiX = 0, dpiY = 0;
  GetScreenDpi(dpiX, dpiY);
  LOGFONTW logFont;
  // A key from a show may name a face longer than a LOGFONT holds: no font.
  if (!FontParamsToLogFont(logFont, dpiY, font.Name, font.Size, font.Style)) return true;
  HFONT handle = CreateFontIndirectW(&logFont);
  if (!handle) return true;
  // The lock covers the shared DC and the buffer until the path is built. The selected font is
  // declared after it and so is destroyed first, while the lock is still held.
  TLockScope<TSafeCriticalSection> scope(unit.Lock);
  TSelectedFont selected(unit.Dc, handle);
  GLYPHMETRICS metrics{};
  // Without a buffer the call returns the bytes needed; 0 means a glyph without an outline, such
  // as a space.
  const DWORD size = GetGlyphOutlineW(unit.Dc, key.Glyph, kOutlineFormat, &metrics, 0, nullptr, &kOutlineMatrix);
  if (size == GDI_ERROR || size == 0) return true;
  if (unit.Buffer.size() < size) unit.Buffer.resize(size);
  const DWORD read = GetGlyphOutlineW(unit.Dc, key.Glyph, kOutlineFormat, &metrics,
                                      static_cast<DWORD>(unit.Buffer.size()), unit.Buffer.data(), &kOutlineMatrix);
  if (read == GDI_ERROR) return true;
  ReadGlyphOutline(unit.Buffer.data(), std::min<size_t>(read, unit.Buffer.size()), path);
  ABC abc{};
  const uint16_t glyph = key.Glyph;
  // The function is reached through a pointer that may be null; the path then stays unfitted.
  if (path.Count > 0 && GetCharAbcWidthsI && GetCharAbcWidthsI(unit.Dc, &glyph, 1, 0, 1, &abc))
    FitPathToAbc(path, abc);
  return true;
}

void TWinVectorizer::GetFontMetrics(TVectorFontMetrics& metrics, const TFontParams& font) {
  HFONT handle = CreateFontFromParams(font);
  TLockScope<TSafeCriticalSection> scope(unit.Lock);
  TSelectedFont selected(unit.Dc, handle);
  OUTLINETEXTMETRICA outline{};
  if (GetOutlineTextMetricsA(unit.Dc, sizeof outline, &outline) != 0) {
    metrics.Ascent = outline.otmTextMetrics.tmAscent;
    metrics.Descent = outline.otmTextMetrics.tmDescent;
    metrics.UnderlinePosition = static_cast<float>(outline.otmsUnderscorePosition);
    metrics.UnderlineSize = static_cast<float>(outline.otmsUnderscoreSize);
    metrics.StrikeoutPosition = static_cast<float>(outline.otmsStrikeoutPosition);
    metrics.StrikeoutSize = static_cast<float>(outline.otmsStrikeoutSize);
    return;
  }
  // Without outline metrics the lines are derived: ascent 16 and descent 4 give underline position
  // -2 and size 1, strikeout position 6 and size 1.
  TEXTMETRICA text{};
  GetTextMetricsA(unit.Dc, &text);
  metrics.Ascent = text.tmAscent;
  metrics.Descent = text.tmDescent;
  metrics.UnderlinePosition = static_cast<float>(metrics.Descent) * kFallbackUnderlinePosition;
  metrics.UnderlineSize = static_cast<float>(metrics.Descent) * kFallbackUnderlineSize;
  metrics.StrikeoutPosition = static_cast<float>(metrics.Ascent - metrics.Descent) * kFallbackStrikeoutPosition;
  metrics.StrikeoutSize = metrics.UnderlineSize;
}

bool TWinVectorizer::IsOutlineFont(const TFontParams& font) {
  HFONT handle = CreateFontFromParams(font);
  TLockScope<TSafeCriticalSection> scope(unit.Lock);
  TSelectedFont selected(unit.Dc, handle);
  TEXTMETRICA text{};
  GetTextMetricsA(unit.Dc, &text);
  const BYTE kind = text.tmPitchAndFamily;
  // The vector bit alone is not enough: a font that is not TrueType must be a device font as well.
  return (kind & TMPF_TRUETYPE) || ((kind & TMPF_DEVICE) && (kind & TMPF_VECTOR));
}

}  // namespace cv
