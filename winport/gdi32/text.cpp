/*
 * Draws UTF-16 text into the bitmap of a device context and changes the context's text colours and
 * background mode. ExtTextOutW first lays the characters out along a pen, then paints in a fixed
 * order: the opaque rectangle, the strip behind the text, the glyphs, the underline and the
 * strikeout, so later layers cover earlier ones. Painter takes coordinates that already lie inside
 * the bitmap, so areas are cut with Clip before they reach it.
 */
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "winport/gdi32/gdi32_text.h"
#include "winport/internal/font_engine.h"
#include "winport/internal/gdi_objects.h"
#include "winport/kernel32/kernel32.h"

using winport::gdi::Bitmap;
using winport::gdi::DC;

namespace {

constexpr DWORD kDefaultMasks32[3] = {0xFF0000, 0x00FF00, 0x0000FF};
constexpr int kFullCoverage = 255;

// Right and bottom are exclusive. The 64-bit edges let sums of int positions and sizes pass the
// int range and be cut back to the bitmap before they are narrowed.
struct Clip {
  int64_t left, top, right, bottom;
  bool Empty() const { return left >= right || top >= bottom; }
  Clip Intersect(const Clip& o) const {
    return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
  }
};

// Adding half the divisor rounds to nearest: 10 over 0 at coverage 200 gives (2000 + 127) / 255 =
// 8, where plain division would give 7.
BYTE Mix(BYTE under, BYTE over, int coverage) {
  return static_cast<BYTE>((under * (kFullCoverage - coverage) + over * coverage + kFullCoverage / 2) / kFullCoverage);
}

// Blends colour over the pixels of one bitmap: its own bytes for the plain
// 24- and 32-bit layouts, through Read and Write for the others. Pixels
// written in 32 bits get alpha 0, as GDI leaves them.
class Painter {
 public:
  explicit Painter(Bitmap& bitmap) : bitmap_(bitmap) {
    direct_ = bitmap.bitCount == 24 ||
              (bitmap.bitCount == 32 && std::memcmp(bitmap.masks, kDefaultMasks32, sizeof kDefaultMasks32) == 0);
  }

  void Blend(int x, int y, COLORREF color, int coverage) {
    // Zero coverage leaves the pixel wholly untouched, its fourth byte included.
    if (coverage <= 0) return;
    if (direct_) {
      uint8_t* p = bitmap_.Row(y) + static_cast<ptrdiff_t>(x) * (bitmap_.bitCount / 8);
      p[0] = Mix(p[0], GetBValue(color), coverage);
      p[1] = Mix(p[1], GetGValue(color), coverage);
      p[2] = Mix(p[2], GetRValue(color), coverage);
      if (bitmap_.bitCount == 32) p[3] = 0;
      return;
    }
    COLORREF under = bitmap_.Read(x, y);
    bitmap_.Write(x, y, RGB(Mix(GetRValue(under), GetRValue(color), coverage),
                            Mix(GetGValue(under), GetGValue(color), coverage),
                            Mix(GetBValue(under), GetBValue(color), coverage)));
  }

  void Fill(const Clip& area, COLORREF color) {
    for (int64_t y = area.top; y < area.bottom; ++y)
      for (int64_t x = area.left; x < area.right; ++x)
        Blend(static_cast<int>(x), static_cast<int>(y), color, kFullCoverage);
  }

 private:
  Bitmap& bitmap_;
  bool direct_ = false;
};

struct PlacedChar {
  char32_t code;
  int64_t pen;
};

COLORREF SetDcValue(HDC hdc, COLORREF DC::*field, COLORREF value) {
  auto dc = winport::gdi::LookupAs<DC>(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return CLR_INVALID;
  }
  return std::exchange((*dc).*field, value);
}

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) { return SetDcValue(hdc, &DC::textColor, color); }

COLORREF SetBkColor(HDC hdc, COLORREF color) { return SetDcValue(hdc, &DC::bkColor, color); }

int SetBkMode(HDC hdc, int mode) {
  auto dc = winport::gdi::LookupAs<DC>(hdc);
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) {
    SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  return std::exchange(dc->bkMode, mode);
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
  auto dc = winport::gdi::LookupAs<DC>(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (count > 0 && !text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto font = dc->RealizedFontOf();
  if (!font) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // A screen DC reports success without painting, once the handle, text and font checks have
  // passed.
  if (dc->screen) return TRUE;
  auto bitmap = winport::gdi::LookupAs<Bitmap>(dc->bitmap);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Painter painter(*bitmap);
  Clip clip{0, 0, bitmap->width, bitmap->height};
  if (rect) {
    // The corners may come in either order; unsorted, the box would count as empty.
    Clip box{std::min(rect->left, rect->right), std::min(rect->top, rect->bottom), std::max(rect->left, rect->right),
             std::max(rect->top, rect->bottom)};
    if (options & ETO_OPAQUE) painter.Fill(clip.Intersect(box), dc->bkColor);
    if (options & ETO_CLIPPED) clip = clip.Intersect(box);
  }

  std::vector<PlacedChar> chars;
  chars.reserve(count);
  int64_t pen = x;
  for (UINT i = 0; i < count; ++i) {
    char32_t c = text[i];
    int64_t advance = dx ? dx[i] : 0;
    // A surrogate pair becomes one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    // The dx entries of both units are added up, since dx is indexed by UTF-16 unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      ++i;
      if (dx) advance += dx[i];
    }
    chars.push_back({c, pen});
    pen += dx ? advance : font->Glyph(c).advance;
  }

  const TEXTMETRICA& tm = font->TextMetrics();
  // The strip runs from x to the final pen, and is empty when negative advances leave the pen at
  // or before x.
  if (dc->bkMode == OPAQUE) painter.Fill(clip.Intersect({x, y, pen, int64_t(y) + tm.tmHeight}), dc->bkColor);
  int64_t baseline = int64_t(y) + tm.tmAscent;
  winport::gdi::GlyphCoverage glyph;
  for (const PlacedChar& placed : chars) {
    if (!font->Render(placed.code, glyph)) continue;
    int64_t left = placed.pen + glyph.left, top = baseline - glyph.top;
    Clip area = clip.Intersect({left, top, left + glyph.width, top + glyph.height});
    for (int64_t py = area.top; py < area.bottom; ++py) {
      // Clipped rows are skipped, not shifted: with top at -3 and the clip starting at 0, the
      // first row painted is coverage row 3.
      const uint8_t* row = glyph.alpha.data() + static_cast<size_t>(py - top) * static_cast<size_t>(glyph.width);
      for (int64_t px = area.left; px < area.right; ++px)
        painter.Blend(static_cast<int>(px), static_cast<int>(py), dc->textColor, row[px - left]);
    }
  }

  const OUTLINETEXTMETRICA& otm = font->OutlineMetrics();
  if (tm.tmUnderlined) {
    // The position counts upwards from the baseline, so a negative one falls below it: baseline 20
    // and position -2 start the line at row 22.
    int64_t top = baseline - otm.otmsUnderscorePosition;
    painter.Fill(clip.Intersect({x, top, pen, top + otm.otmsUnderscoreSize}), dc->textColor);
  }
  if (tm.tmStruckOut) {
    int64_t top = baseline - otm.otmsStrikeoutPosition;
    painter.Fill(clip.Intersect({x, top, pen, top + otm.otmsStrikeoutSize}), dc->textColor);
  }
  return TRUE;
}
