// Character placement: GetCharacterPlacementW lays a string out in the
// font of a DC. Characters are put in visual order by the Unicode
// bidirectional algorithm (GCP_REORDER, the paragraph left to right unless
// the string's own controls say otherwise) and, with GCP_GLYPHSHAPE or
// GCP_LIGATE, shaped into glyphs (ligatures, joining forms, marks on their
// base). Declared with the Windows names, constants, layouts and results.
#pragma once

#include "winport/gdi32/gdi32_fonts.h"

constexpr DWORD GCP_DBCS = 0x0001;
constexpr DWORD GCP_REORDER = 0x0002;
constexpr DWORD GCP_USEKERNING = 0x0008;
constexpr DWORD GCP_GLYPHSHAPE = 0x0010;
constexpr DWORD GCP_LIGATE = 0x0020;
constexpr DWORD GCP_DIACRITIC = 0x0100;
constexpr DWORD GCP_KASHIDA = 0x0400;
constexpr DWORD GCP_ERROR = 0x8000;
constexpr DWORD GCP_JUSTIFY = 0x00010000;
constexpr DWORD GCP_CLASSIN = 0x00080000;
constexpr DWORD GCP_MAXEXTENT = 0x00100000;
constexpr DWORD GCP_JUSTIFYIN = 0x00200000;
constexpr DWORD GCP_DISPLAYZWG = 0x00400000;
constexpr DWORD GCP_SYMSWAPOFF = 0x00800000;
constexpr DWORD GCP_NUMERICOVERRIDE = 0x01000000;
constexpr DWORD GCP_NEUTRALOVERRIDE = 0x02000000;
constexpr DWORD GCP_NUMERICSLATIN = 0x04000000;
constexpr DWORD GCP_NUMERICSLOCAL = 0x08000000;

// The classes of lpClass.
constexpr char GCPCLASS_LATIN = 1;
constexpr char GCPCLASS_HEBREW = 2;
constexpr char GCPCLASS_ARABIC = 2;
constexpr char GCPCLASS_NEUTRAL = 3;
constexpr char GCPCLASS_LOCALNUMBER = 4;
constexpr char GCPCLASS_LATINNUMBER = 5;
constexpr char GCPCLASS_LATINNUMERICTERMINATOR = 6;
constexpr char GCPCLASS_LATINNUMERICSEPARATOR = 7;
constexpr char GCPCLASS_NUMERICSEPARATOR = 8;

struct GCP_RESULTSW {
  DWORD lStructSize;
  LPWSTR lpOutString;
  UINT* lpOrder;
  int* lpDx;
  int* lpCaretPos;
  LPSTR lpClass;
  LPWSTR lpGlyphs;
  UINT nGlyphs;
  int nMaxFit;
};

// Each array that is not nil is filled:
// - lpOrder (one per character): the visual position of the character; with
//   glyphs shaped, the index of the leftmost glyph of its cluster, shared by
//   every character of the cluster.
// - lpDx: the advance of each glyph (shaped) or character (not shaped), in
//   visual order.
// - lpCaretPos (one per character): the x of the character's leading edge,
//   its left edge when it runs left to right and its right edge otherwise;
//   the characters of a ligature share its width evenly.
// - lpClass (one per character): the GCPCLASS_ of the character; with
//   GCP_CLASSIN a non-zero entry is kept.
// - lpGlyphs: the glyph indices in visual order; characters the font lacks
//   get glyph 0.
// - lpOutString: the characters in visual order.
// nGlyphs holds on entry the room of lpDx and lpGlyphs (and lpOutString);
// a layout of more glyphs keeps the first nGlyphs, and no order entry points
// past them. On return nGlyphs is the number of glyphs written and nMaxFit
// the number of characters. Advances are those of GetCharABCWidthsI, the
// invisible controls' 0. Answers the width in the low word and the font's
// height in the high word, 0 for no characters or on failure.
DWORD GetCharacterPlacementW(HDC hdc, LPCWSTR text, int count, int maxExtent, GCP_RESULTSW* results, DWORD flags);
