/*
 * A static object loads gdi32 during start-up, resolves two entry points into file-local pointers
 * and points the public routine variables at the two wrappers. The wrappers are published even
 * when the library or an entry is absent; each tests its own pointer and answers false then. The
 * destructor clears those pointers before it frees the library, so a later call answers false
 * instead of jumping into unloaded code.
 */
#include "text/GdiFontCoverage.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "text/winFontUtils.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_modules.h"
#include "winport/user32/user32_dc.h"

namespace cv {

TBuildCoverageRoutine BuildCoverageGdi;
TCharAbcWidthsRoutine GetCharAbcWidthsI;

namespace {

using TGetFontUnicodeRanges = DWORD (*)(HDC, GLYPHSET*);
using TGetCharABCWidthsI = BOOL (*)(HDC, UINT, UINT, WORD*, ABC*);

constexpr const char16_t* kGdiLibrary = u"gdi32.dll";
constexpr size_t kGlyphSetHeader = offsetof(GLYPHSET, ranges);

TGetFontUnicodeRanges getFontUnicodeRanges;
TGetCharABCWidthsI getCharAbcWidthsI;

bool BuildCoverage(const TFontParams& font, TFontUnicodeChars* set) {
  if (!getFontUnicodeRanges) return false;
  HDC dc = GetDC(nullptr);
  HFONT handle = CreateFontFromParams(font);
  HGDIOBJ previous = SelectObject(dc, handle);
  const DWORD size = getFontUnicodeRanges(dc, nullptr);
  // The call without a buffer gives the size in bytes, 0 on failure. A size below the header would
  // make the unsigned subtraction for fits wrap round.
  if (size >= kGlyphSetHeader) {
    // Held in DWORDs so that the GLYPHSET laid over it is aligned.
    std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* glyphSet = reinterpret_cast<GLYPHSET*>(buffer.data());
    if (getFontUnicodeRanges(dc, glyphSet) != 0) {
      const size_t fits = (size - kGlyphSetHeader) / sizeof(WCRANGE);
      const auto* ranges =
          reinterpret_cast<const WCRANGE*>(reinterpret_cast<const uint8_t*>(glyphSet) + kGlyphSetHeader);
      // Bounded by the font's own count and by the ranges that fit in the buffer. The end passed
      // on is inclusive: low 0x20 with 95 glyphs gives 0x20 to 0x7E.
      for (size_t i = 0; i < glyphSet->cRanges && i < fits; ++i)
        if (ranges[i].cGlyphs > 0) set->AddRange(ranges[i].wcLow, uint32_t{ranges[i].wcLow} + ranges[i].cGlyphs - 1);
    }
  }
  // GDI needs the font out of the device context before it is deleted.
  SelectObject(dc, previous);
  DeleteObject(handle);
  ReleaseDC(nullptr, dc);
  return size != 0;
}

bool CharAbcWidths(HDC dc, const uint16_t* glyphs, int32_t length, int32_t offset, int32_t count, ABC* abc) {
  if (!getCharAbcWidthsI) return false;
  // The subtraction cannot overflow as offset + count could. With length 10 and offset 8, a count
  // of 2 passes and 3 raises.
  if (offset < 0 || count < 0 || offset > length || count > length - offset)
    throw std::out_of_range("GetCharAbcWidthsI: glyph range outside the array");
  return getCharAbcWidthsI(dc, 0, static_cast<UINT>(count), const_cast<WORD*>(glyphs + offset), abc) != FALSE;
}

struct GdiEntries {
  HMODULE Library;
  GdiEntries() : Library(LoadLibraryW(kGdiLibrary)) {
    if (Library) {
      getFontUnicodeRanges = reinterpret_cast<TGetFontUnicodeRanges>(GetProcAddress(Library, "GetFontUnicodeRanges"));
      getCharAbcWidthsI = reinterpret_cast<TGetCharABCWidthsI>(GetProcAddress(Library, "GetCharABCWidthsI"));
    }
    BuildCoverageGdi = &BuildCoverage;
    GetCharAbcWidthsI = &CharAbcWidths;
  }
  ~GdiEntries() {
    getFontUnicodeRanges = nullptr;
    getCharAbcWidthsI = nullptr;
    if (Library) FreeLibrary(Library);
  }
};
// Before the font replacer, which reads the routines when it starts.
__attribute__((init_priority(400))) GdiEntries gdiEntries;

}  // namespace

}  // namespace cv
