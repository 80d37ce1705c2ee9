/*
 * Answers questions about the glyphs of the font selected into a DC. The functions check what they
 * can of their arguments, fetch the font through SelectedFontOf, let it do the mapping or
 * measuring, and bring the answer into the caller's structures. Outline records and Unicode ranges
 * are gathered in a local vector first, because their size must be known before it can be
 * answered, compared with the caller's room or copied.
 */
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "winport/gdi32/gdi32_glyphs.h"
#include "winport/internal/font_engine.h"
#include "winport/internal/gdi_objects.h"
#include "winport/kernel32/kernel32.h"

using winport::gdi::RealizedFont;

namespace {

constexpr UINT kFormatMask = 0x000F;
constexpr UINT kKnownFlags = GGO_GLYPH_INDEX | GGO_UNHINTED;
constexpr size_t kGlyphSetHeader = offsetof(GLYPHSET, ranges);

// fract is unsigned and adds upward even to a negative value: -0.5 is held as value -1 and fract
// 0x8000, which gives -1 + 0.5.
double FromFixed(FIXED value) { return value.value + value.fract / 65536.0; }

}  // namespace

DWORD GetGlyphOutlineW(HDC hdc, UINT glyph, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize, LPVOID buffer,
                       const MAT2* matrix) {
  const UINT kind = format & kFormatMask;
  if (!metrics || !matrix || (format & ~(kFormatMask | kKnownFlags)) ||
      (kind != GGO_METRICS && kind != GGO_NATIVE && kind != GGO_BEZIER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  auto font = winport::gdi::SelectedFontOf(hdc);
  if (!font) return GDI_ERROR;
  // Without GGO_GLYPH_INDEX, glyph is a character and goes through the font's character map first.
  const uint32_t index = (format & GGO_GLYPH_INDEX) ? glyph : font->GlyphIndex(glyph);
  const winport::gdi::OutlineMatrix transform{FromFixed(matrix->eM11), FromFixed(matrix->eM12),
                                              FromFixed(matrix->eM21), FromFixed(matrix->eM22)};
  std::vector<uint8_t> records;
  GLYPHMETRICS measured{};
  // Only kBadGlyph is an error; on another status the call goes on, and empty records end as a
  // size of 0. The caller's metrics stay untouched until this test has passed.
  if (font->Outline(index, transform, measured, records) == winport::gdi::OutlineStatus::kBadGlyph) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  *metrics = measured;
  if (kind == GGO_METRICS) return 0;
  const auto size = static_cast<DWORD>(records.size());
  // An empty outline answers 0 here, before the room is checked. By now the metrics are filled, so
  // a size query gets them too.
  if (!buffer || bufferSize == 0 || size == 0) return size;
  if (bufferSize < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return GDI_ERROR;
  }
  std::memcpy(buffer, records.data(), size);
  return size;
}

BOOL GetCharABCWidthsI(HDC hdc, UINT first, UINT count, WORD* indices, ABC* widths) {
  if (!widths) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto font = winport::gdi::SelectedFontOf(hdc);
  if (!font) return FALSE;
  for (UINT i = 0; i < count; ++i) {
    winport::gdi::GlyphBox box{};
    // Widths are stored as the loop goes, so a failure at entry i leaves the entries before it
    // filled.
    if (!font->GlyphByIndex(indices ? indices[i] : first + i, box)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    widths[i] = box.abc;
  }
  return TRUE;
}

DWORD GetGlyphIndicesW(HDC hdc, LPCWSTR text, int count, WORD* indices, DWORD flags) {
  if (count < 0 || (count > 0 && (!text || !indices))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  auto font = winport::gdi::SelectedFontOf(hdc);
  if (!font) return GDI_ERROR;
  for (int i = 0; i < count; ++i) {
    // The lookup takes one UTF-16 unit at a time, so the halves of a surrogate pair are looked up
    // separately and get an entry each.
    const uint32_t glyph = font->GlyphIndex(text[i]);
    if (glyph == 0 && (flags & GGI_MARK_NONEXISTING_GLYPHS))
      indices[i] = kMissingGlyphMark;
    else
      indices[i] = static_cast<WORD>(glyph);
  }
  return static_cast<DWORD>(count);
}

DWORD GetFontUnicodeRanges(HDC hdc, GLYPHSET* set) {
  auto font = winport::gdi::SelectedFontOf(hdc);
  if (!font) return 0;
  // A WCRANGE counts at most 0xFFFF characters, so a run of the whole
  // plane takes two.
  std::vector<WCRANGE> ranges;
  DWORD supported = 0;
  for (const winport::gdi::CharRun& run : font->BmpRuns()) {
    // For example, 0x10000 characters from 0 become 0xFFFF from 0 and 1 from 0xFFFF.
    uint32_t left = run.count;
    auto low = static_cast<uint32_t>(run.first);
    while (left > 0) {
      const uint32_t part = std::min<uint32_t>(left, 0xFFFF);
      ranges.push_back({static_cast<WCHAR>(low), static_cast<USHORT>(part)});
      low += part;
      left -= part;
    }
    supported += run.count;
  }
  // sizeof(GLYPHSET) already includes one range, so the count starts from the 16 bytes before the
  // ranges: two ranges make 16 + 2 * 4 = 24.
  const auto size = static_cast<DWORD>(kGlyphSetHeader + ranges.size() * sizeof(WCRANGE));
  if (!set) return size;
  set->cbThis = size;
  set->flAccel = 0;
  set->cGlyphsSupported = supported;
  set->cRanges = static_cast<DWORD>(ranges.size());
  if (!ranges.empty())
    std::memcpy(reinterpret_cast<uint8_t*>(set) + kGlyphSetHeader, ranges.data(), ranges.size() * sizeof(WCRANGE));
  return size;
}
