/*
 * Creates, selects and deletes fonts, and answers metric, width and enumeration queries from fonts
 * realized by the font engine. A Font handle starts as a bare LOGFONT; realization waits until a
 * DC first needs it, and the result is shared by all DCs holding that Font. Queries about the
 * selected font go through SelectedFontOf, which sets the last error, so callers only return zero.
 * Enumeration instead realizes each matching family afresh and ignores the DC's font.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "winport/gdi32/gdi32_fonts.h"
#include "winport/internal/font_engine.h"
#include "winport/internal/gdi_objects.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_codepages.h"

using winport::gdi::DC;
using winport::gdi::Font;
using winport::IsHighSurrogate;
using winport::IsLowSurrogate;
using winport::gdi::RealizedFont;

namespace winport::gdi {

namespace {

constexpr LONG kStockFontHeight = 16;

}  // namespace

// Runs RealizeFont once even when threads race. A null result is kept too, so a failed realization
// is not retried, and changes to logFont after the first call have no effect.
std::shared_ptr<RealizedFont> Font::Realized() {
  std::call_once(realizeOnce_, [this] { realized_ = RealizeFont(logFont); });
  return realized_;
}

HFONT StockFont() {
  static HFONT stock = [] {
    auto font = std::make_shared<Font>();
    font->logFont.lfHeight = kStockFontHeight;
    font->logFont.lfWeight = FW_BOLD;
    font->logFont.lfCharSet = DEFAULT_CHARSET;
    // Makes DeleteFont report success but leave the handle registered, since this one handle is
    // shared by every caller.
    font->stock = true;
    return static_cast<HFONT>(RegisterHandle(font));
  }();
  return stock;
}

// Looks the handle up only while no object is cached. The cached shared_ptr keeps a selected font
// usable after DeleteFont has unregistered its handle.
std::shared_ptr<RealizedFont> DC::RealizedFontOf() {
  if (!fontObject) fontObject = LookupAs<Font>(font);
  return fontObject ? fontObject->Realized() : nullptr;
}

std::shared_ptr<RealizedFont> SelectedFontOf(HDC hdc) {
  auto dc = LookupAs<DC>(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto font = dc->RealizedFontOf();
  if (!font) SetLastError(ERROR_NOT_SUPPORTED);
  return font;
}

// The lookup comes before any change, so a handle that is not a font leaves the DC's selection as
// it was.
HGDIOBJ SelectFont(DC& dc, HGDIOBJ object) {
  auto font = LookupAs<Font>(object);
  if (!font) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ previous = dc.font;
  dc.font = static_cast<HFONT>(object);
  dc.fontObject = std::move(font);
  return previous;
}

BOOL DeleteFont(HGDIOBJ object) {
  auto font = LookupAs<Font>(object);
  if (!font) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!font->stock) UnregisterHandle(object);
  return TRUE;
}

}  // namespace winport::gdi

namespace {


// Converts in two passes, first for the size, then for the bytes. The explicit length keeps a
// terminator out of the result; a failed conversion gives an empty string.
std::string Ansi(const std::u16string& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(0, size)), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

HFONT CreateFontIndirectW(const LOGFONTW* logFont) {
  if (!logFont) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto font = std::make_shared<Font>();
  // The caller's structure is copied, not kept. Nothing is realized here, so a font the engine
  // cannot provide still gets a handle and fails at its first query.
  font->logFont = *logFont;
  return static_cast<HFONT>(winport::RegisterHandle(font));
}

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* metrics) {
  if (!metrics) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto font = winport::gdi::SelectedFontOf(hdc);
  if (!font) return FALSE;
  *metrics = font->TextMetrics();
  return TRUE;
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* metrics) {
  if (!metrics) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto font = winport::gdi::SelectedFontOf(hdc);
  if (!font) return FALSE;
  *metrics = font->WideTextMetrics();
  return TRUE;
}

UINT GetOutlineTextMetricsA(HDC hdc, UINT size, OUTLINETEXTMETRICA* metrics) {
  auto font = winport::gdi::SelectedFontOf(hdc);
  if (!font) return 0;
  // The structure, then the family, face, style and full names.
  OUTLINETEXTMETRICA record = font->OutlineMetrics();
  std::string names;
  // Paired by index with the texts below; both arrays must keep the same order.
  LPSTR* fields[] = {&record.otmpFamilyName, &record.otmpFaceName, &record.otmpStyleName, &record.otmpFullName};
  const std::u16string* texts[] = {&font->FamilyName(), &font->FullName(), &font->StyleName(), &font->FullName()};
  // Each name field receives a byte offset from the start of the structure, not an address. With a
  // five-letter family name, the face name starts at sizeof(OUTLINETEXTMETRICA) + 6, counting the
  // terminator.
  for (size_t i = 0; i < std::size(fields); ++i) {
    *fields[i] = reinterpret_cast<LPSTR>(sizeof(OUTLINETEXTMETRICA) + names.size());
    names += Ansi(*texts[i]);
    names += '\0';
  }
  UINT total = static_cast<UINT>(sizeof(OUTLINETEXTMETRICA) + names.size());
  record.otmSize = total;
  // Without a buffer the call is a size query. A short buffer gets a prefix, while otmSize still
  // states the full size.
  if (!metrics || size == 0) return total;
  UINT copied = std::min(size, total);
  auto* out = reinterpret_cast<uint8_t*>(metrics);
  std::memcpy(out, &record, std::min<size_t>(copied, sizeof record));
  if (copied > sizeof record) std::memcpy(out + sizeof record, names.data(), copied - sizeof record);
  return copied;
}

BOOL GetCharABCWidthsW(HDC hdc, UINT first, UINT last, ABC* widths) {
  if (!widths || last < first) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto font = winport::gdi::SelectedFontOf(hdc);
  if (!font) return FALSE;
  // The range includes last, so widths needs last - first + 1 entries: 65 to 67 fills indexes 0 to
  // 2. Testing inside the body ends the loop even when last is the largest UINT, where c <= last
  // would always hold.
  for (UINT c = first;; ++c) {
    widths[c - first] = font->Glyph(c).abc;
    if (c == last) break;
  }
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size) {
  if (!size || count < 0 || (!text && count > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto font = winport::gdi::SelectedFontOf(hdc);
  if (!font) return FALSE;
  LONG width = 0;
  for (int i = 0; i < count; ++i) {
    char32_t c = text[i];
    // A valid pair counts as one glyph: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
    // bound on i + 1 prevents reading past count, and an unpaired surrogate is measured as it
    // stands.
    if (IsHighSurrogate(text[i]) && i + 1 < count && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((char32_t(text[i]) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      ++i;
    }
    width += font->Glyph(c).advance;
  }
  size->cx = width;
  // The height comes from the font, not the text, so a count of zero gives width 0 with the full
  // height.
  size->cy = font->TextMetrics().tmHeight;
  return TRUE;
}

int EnumFontFamiliesA(HDC hdc, LPCSTR family, FONTENUMPROCA proc, LPARAM data) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!winport::gdi::LookupAs<DC>(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  constexpr LONG kEnumCellHeight = 16;
  constexpr BYTE kOutStrokePrecision = 3;
  constexpr BYTE kClipStrokePrecision = 2;
  constexpr BYTE kDraftQuality = 1;
  // Returned unchanged when no family reaches the callback; otherwise the callback's last answer
  // is returned.
  int result = 1;
  for (const std::u16string& name : winport::gdi::InstalledFamilies()) {
    // Only names that the ANSI code page holds whole and a LOGFONTA has room for.
    std::string ansi = Ansi(name);
    // The >= reserves one byte of lfFaceName for the terminator.
    if (ansi.empty() || ansi.size() >= static_cast<size_t>(LF_FACESIZE)) continue;
    std::u16string back(ansi.size(), u'\0');
    back.resize(static_cast<size_t>(std::max(
        0, MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), back.data(),
                               static_cast<int>(back.size())))));
    // A character the code page lacks is replaced in the first conversion, so it comes back
    // different and the family is skipped.
    if (back != name) continue;
    if (family && ansi != family) continue;
    LOGFONTW wide{};
    wide.lfHeight = kEnumCellHeight;
    // Fits because name equals back, which has no more units than ansi has bytes; the zeroed
    // structure supplies the terminator.
    std::copy(name.begin(), name.end(), wide.lfFaceName);
    auto realized = winport::gdi::RealizeFont(wide);
    if (!realized) continue;
    const TEXTMETRICA metrics = realized->TextMetrics();
    LOGFONTA logFont{};
    logFont.lfHeight = metrics.tmHeight;
    logFont.lfWidth = metrics.tmAveCharWidth;
    logFont.lfWeight = metrics.tmWeight;
    logFont.lfItalic = metrics.tmItalic;
    logFont.lfCharSet = metrics.tmCharSet;
    logFont.lfOutPrecision = kOutStrokePrecision;
    logFont.lfClipPrecision = kClipStrokePrecision;
    logFont.lfQuality = kDraftQuality;
    // TMPF_FIXED_PITCH is set for variable-pitch fonts.
    logFont.lfPitchAndFamily = static_cast<BYTE>(((metrics.tmPitchAndFamily & TMPF_FIXED_PITCH) ? VARIABLE_PITCH : FIXED_PITCH) |
                                                 (metrics.tmPitchAndFamily & 0xF0));
    std::copy(ansi.begin(), ansi.end(), logFont.lfFaceName);
    // Both structures are locals of this iteration, so the callback must copy what it wants to
    // keep. Returning 0 stops the enumeration.
    result = proc(&logFont, &metrics, TRUETYPE_FONTTYPE, data);
    if (result == 0) break;
  }
  return result;
}
