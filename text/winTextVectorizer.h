// The vectorizer on GDI: glyph outlines read with GetGlyphOutlineW and
// fitted into the glyph's ABC box, the vertical metrics of a font from its
// outline metrics, and whether a font has outlines. Its unit holds one
// screen DC and one lock for all of them, and installs the vectorizer's
// factory into the vectorizer hook when it starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/cvTextVectorizer.h"
#include "winport/gdi32/gdi32_glyphs.h"

namespace cv {

class TWinVectorizer : public TVectorizer {
 public:
  // A GDI text element of the line, in fonts that have outlines.
  TTextElementEx* LayoutLine(const TFontParams& font, const std::u16string& text) override;
  // Always true: a font that cannot be made or a glyph without outline
  // gives an empty path.
  bool GetGlyphOutline(const TGlyphKey& key, TPath& path) override;
  void GetFontMetrics(TVectorFontMetrics& metrics, const TFontParams& font) override;
  bool IsOutlineFont(const TFontParams& font) override;
};

// The face and the style bits that a font key names: the text before the
// first ":" is the face, the text up to the next one the style names
// separated by ","; blanks and tabs before a name are skipped, names other
// than "Bold", "Italic", "Underline" and "StrikeOut" are ignored.
void ParseFontKey(const std::u16string& key, std::u16string& face, TFontStyles& style);
// Empties the path and fills it from GetGlyphOutlineW's records: a move to
// each contour's start, then its lines, quadratic pairs and cubic triples.
// A block that is not a polygon or does not fit the buffer is an assertion.
void ReadGlyphOutline(const uint8_t* buffer, size_t size, TPath& path);
// Moves the points right so that none lies left of A, then narrows them so
// that none lies right of A + B.
void FitPathToAbc(TPath& path, const ABC& abc);

}  // namespace cv
