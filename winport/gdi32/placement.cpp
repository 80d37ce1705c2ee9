// GetCharacterPlacementW: the string is cut into runs of one embedding level
// by ICU's bidirectional algorithm, the runs are put in visual order, each
// run is cut again where its script changes, and every piece is shaped by
// HarfBuzz with the whole string as context. Without shaping each character
// is its own cell with the advance of its glyph.
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <hb.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "winport/gdi32/gdi32_placement.h"
#include "winport/internal/font_engine.h"
#include "winport/internal/gdi_objects.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"

using winport::IsHighSurrogate;
using winport::IsLowSurrogate;
using winport::gdi::RealizedFont;
using winport::gdi::ShapedGlyph;

namespace {


// The code point at i and the units it takes.
char32_t CodePointAt(const char16_t* text, int count, int i, int& units) {
  units = 1;
  if (IsHighSurrogate(text[i]) && i + 1 < count && IsLowSurrogate(text[i + 1])) {
    units = 2;
    return 0x10000 + ((char32_t(text[i]) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
  }
  return text[i];
}

char ClassOf(char32_t c) {
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_LEFT_TO_RIGHT:
      return GCPCLASS_LATIN;
    case U_RIGHT_TO_LEFT:
      return GCPCLASS_HEBREW;
    case U_RIGHT_TO_LEFT_ARABIC:
      return GCPCLASS_ARABIC;
    case U_EUROPEAN_NUMBER:
      return GCPCLASS_LATINNUMBER;
    case U_ARABIC_NUMBER:
      return GCPCLASS_LOCALNUMBER;
    case U_EUROPEAN_NUMBER_TERMINATOR:
      return GCPCLASS_LATINNUMERICTERMINATOR;
    case U_EUROPEAN_NUMBER_SEPARATOR:
      return GCPCLASS_LATINNUMERICSEPARATOR;
    case U_COMMON_NUMBER_SEPARATOR:
      return GCPCLASS_NUMERICSEPARATOR;
    default:
      return GCPCLASS_NEUTRAL;
  }
}

// A range of characters of one embedding level, in logical order.
struct LevelRun {
  int start;
  int count;
  bool rightToLeft;
};

bool IsExplicitControl(char16_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The level runs in visual order; one left-to-right run without reordering
// or when the bidirectional analysis fails. The levels come from ICU, but
// the embedding and override controls themselves, which the algorithm
// leaves without a level of their own, take the level of the character
// before them, and the paragraph's at its start: a control that opens the
// text stands at its visual start.
std::vector<LevelRun> VisualRuns(const char16_t* text, int count, bool reorder) {
  std::vector<LevelRun> runs;
  std::vector<UBiDiLevel> levels;
  if (reorder) {
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(count, 0, &status);
    if (U_SUCCESS(status)) ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text), count, UBIDI_LTR, nullptr, &status);
    const UBiDiLevel* found = U_SUCCESS(status) ? ubidi_getLevels(bidi, &status) : nullptr;
    if (U_SUCCESS(status) && found) levels.assign(found, found + count);
    if (bidi) ubidi_close(bidi);
  }
  if (levels.empty()) {
    runs.push_back({0, count, false});
    return runs;
  }
  for (int i = 0; i < count; ++i)
    if (IsExplicitControl(text[i])) levels[static_cast<size_t>(i)] = i == 0 ? 0 : levels[static_cast<size_t>(i - 1)];
  struct LeveledRun {
    LevelRun run;
    UBiDiLevel level;
  };
  std::vector<LeveledRun> logical;
  UBiDiLevel highest = 0;
  UBiDiLevel lowestOdd = UBIDI_MAX_EXPLICIT_LEVEL + 2;
  for (int i = 0; i < count;) {
    int end = i;
    while (end < count && levels[static_cast<size_t>(end)] == levels[static_cast<size_t>(i)]) ++end;
    const UBiDiLevel level = levels[static_cast<size_t>(i)];
    logical.push_back({{i, end - i, (level & 1) != 0}, level});
    highest = std::max(highest, level);
    if (level & 1) lowestOdd = std::min(lowestOdd, level);
    i = end;
  }
  // From the highest level down to the lowest odd one, every sequence of
  // runs at that level or above is reversed.
  for (int level = highest; level >= lowestOdd && level > 0; --level) {
    for (size_t i = 0; i < logical.size();) {
      if (logical[i].level < level) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < logical.size() && logical[end].level >= level) ++end;
      std::reverse(logical.begin() + static_cast<std::ptrdiff_t>(i), logical.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
    }
  }
  for (const LeveledRun& r : logical) runs.push_back(r.run);
  return runs;
}

// Cuts a level run where its script changes; characters of the common and
// inherited scripts go with the script before them, or the one after them
// at the start. The pieces come in visual order.
std::vector<LevelRun> ScriptPieces(const char16_t* text, int count, const LevelRun& run,
                                   std::vector<uint32_t>& scripts) {
  std::vector<LevelRun> pieces;
  std::vector<uint32_t> pieceScripts;
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  const int end = run.start + run.count;
  hb_script_t current = HB_SCRIPT_UNKNOWN;
  int pieceStart = run.start;
  for (int i = run.start; i < end;) {
    int units = 1;
    const char32_t c = CodePointAt(text, std::min(count, end), i, units);
    hb_script_t script = hb_unicode_script(unicode, c);
    const bool neutral = script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN;
    if (!neutral) {
      if (current == HB_SCRIPT_UNKNOWN) {
        current = script;
      } else if (script != current) {
        pieces.push_back({pieceStart, i - pieceStart, run.rightToLeft});
        pieceScripts.push_back(current);
        pieceStart = i;
        current = script;
      }
    }
    i += units;
  }
  pieces.push_back({pieceStart, end - pieceStart, run.rightToLeft});
  pieceScripts.push_back(current == HB_SCRIPT_UNKNOWN ? HB_SCRIPT_COMMON : current);
  if (run.rightToLeft) {
    std::reverse(pieces.begin(), pieces.end());
    std::reverse(pieceScripts.begin(), pieceScripts.end());
  }
  scripts.insert(scripts.end(), pieceScripts.begin(), pieceScripts.end());
  return pieces;
}

// A cluster as laid out: its characters [first, first + chars), its glyphs
// [glyph, glyph + glyphs) in visual order and its direction.
struct Cluster {
  int first;
  int chars;
  int glyph;
  int glyphs;
  bool rightToLeft;
};

struct Layout {
  std::vector<ShapedGlyph> glyphs;
  std::vector<Cluster> clusters;
};

Layout Shaped(RealizedFont& font, const char16_t* text, int count, bool reorder, bool ligatures) {
  Layout layout;
  for (const LevelRun& run : VisualRuns(text, count, reorder)) {
    std::vector<uint32_t> scripts;
    std::vector<LevelRun> pieces = ScriptPieces(text, count, run, scripts);
    for (size_t p = 0; p < pieces.size(); ++p) {
      const LevelRun& piece = pieces[p];
      std::vector<ShapedGlyph> glyphs =
          font.Shape({text, count, piece.start, piece.count, piece.rightToLeft, scripts[p], ligatures});
      const int base = static_cast<int>(layout.glyphs.size());
      // The glyphs of one cluster come together; its characters run from
      // its cluster value to the next larger one.
      std::vector<uint32_t> starts;
      for (const ShapedGlyph& g : glyphs) starts.push_back(g.cluster);
      std::sort(starts.begin(), starts.end());
      starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
      for (size_t k = 0; k < glyphs.size();) {
        size_t last = k;
        while (last + 1 < glyphs.size() && glyphs[last + 1].cluster == glyphs[k].cluster) ++last;
        const auto at = std::upper_bound(starts.begin(), starts.end(), glyphs[k].cluster);
        const int first = static_cast<int>(glyphs[k].cluster);
        const int next = at == starts.end() ? piece.start + piece.count : static_cast<int>(*at);
        layout.clusters.push_back({first, std::max(0, next - first), base + static_cast<int>(k),
                                   static_cast<int>(last - k + 1), piece.rightToLeft});
        k = last + 1;
      }
      layout.glyphs.insert(layout.glyphs.end(), glyphs.begin(), glyphs.end());
    }
  }
  return layout;
}

// Each character its own cell, the cells in visual order.
Layout Unshaped(RealizedFont& font, const char16_t* text, int count, bool reorder) {
  Layout layout;
  for (const LevelRun& run : VisualRuns(text, count, reorder)) {
    std::vector<Cluster> cells;
    for (int i = run.start; i < run.start + run.count;) {
      int units = 1;
      const char32_t c = CodePointAt(text, run.start + run.count, i, units);
      cells.push_back({i, units, 0, 1, run.rightToLeft});
      layout.glyphs.push_back({font.GlyphIndex(c), static_cast<uint32_t>(i), font.Glyph(c).advance});
      i += units;
    }
    if (run.rightToLeft) {
      const size_t base = layout.glyphs.size() - cells.size();
      std::reverse(layout.glyphs.begin() + static_cast<std::ptrdiff_t>(base), layout.glyphs.end());
      std::reverse(cells.begin(), cells.end());
    }
    for (Cluster& cell : cells) {
      cell.glyph = static_cast<int>(layout.clusters.size());
      layout.clusters.push_back(cell);
    }
  }
  return layout;
}

}  // namespace

DWORD GetCharacterPlacementW(HDC hdc, LPCWSTR text, int count, int, GCP_RESULTSW* results, DWORD flags) {
  if (!results || count < 0 || (!text && count > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto font = winport::gdi::SelectedFontOf(hdc);
  if (!font) return 0;
  if (count == 0) {
    results->nGlyphs = 0;
    results->nMaxFit = 0;
    return 0;
  }
  const bool reorder = (flags & GCP_REORDER) != 0;
  const bool shape = (flags & (GCP_GLYPHSHAPE | GCP_LIGATE | GCP_DIACRITIC)) != 0 || results->lpGlyphs;
  Layout layout = shape ? Shaped(*font, text, count, reorder, (flags & GCP_LIGATE) != 0)
                        : Unshaped(*font, text, count, reorder);

  // Room for glyphs: what the caller gave, and no order entry past it.
  const int room = static_cast<int>(std::min<UINT>(results->nGlyphs, static_cast<UINT>(layout.glyphs.size())));
  const int lastGlyph = std::max(0, room - 1);

  std::vector<int> x(layout.glyphs.size() + 1, 0);
  for (size_t k = 0; k < layout.glyphs.size(); ++k) x[k + 1] = x[k] + layout.glyphs[k].advance;

  for (const Cluster& cluster : layout.clusters) {
    const int left = x[static_cast<size_t>(cluster.glyph)];
    const int width = x[static_cast<size_t>(cluster.glyph + cluster.glyphs)] - left;
    for (int j = 0; j < cluster.chars; ++j) {
      const int c = cluster.first + j;
      if (c < 0 || c >= count) continue;
      if (results->lpOrder) results->lpOrder[c] = static_cast<UINT>(std::min(cluster.glyph, lastGlyph));
      if (results->lpCaretPos) {
        // The characters of a ligature share its width; a caret stands on
        // the leading edge of its character.
        const int before = width * j / cluster.chars;
        results->lpCaretPos[c] = cluster.rightToLeft ? left + width - before : left + before;
      }
    }
  }
  if (results->lpClass) {
    const bool keep = (flags & GCP_CLASSIN) != 0;
    for (int i = 0; i < count;) {
      int units = 1;
      const char32_t c = CodePointAt(text, count, i, units);
      for (int u = 0; u < units; ++u)
        if (!keep || results->lpClass[i + u] == 0) results->lpClass[i + u] = ClassOf(c);
      i += units;
    }
  }
  for (int k = 0; k < room; ++k) {
    if (results->lpDx) results->lpDx[k] = layout.glyphs[static_cast<size_t>(k)].advance;
    if (results->lpGlyphs) results->lpGlyphs[k] = static_cast<WCHAR>(layout.glyphs[static_cast<size_t>(k)].glyph);
  }
  if (results->lpOutString) {
    // The characters of the clusters, in the clusters' visual order.
    int written = 0;
    const int outRoom = std::min(count, static_cast<int>(results->nGlyphs));
    for (const Cluster& cluster : layout.clusters)
      for (int j = 0; j < cluster.chars && written < outRoom; ++j) {
        const int c = cluster.rightToLeft ? cluster.first + cluster.chars - 1 - j : cluster.first + j;
        if (c >= 0 && c < count) results->lpOutString[written++] = text[c];
      }
  }
  results->nGlyphs = static_cast<UINT>(room);
  results->nMaxFit = count;
  const int width = x[static_cast<size_t>(room)];
  const LONG height = font->TextMetrics().tmHeight;
  return (static_cast<DWORD>(width) & 0xFFFF) | (static_cast<DWORD>(height & 0xFFFF) << 16);
}
