// Text elements that also tell their laid-out glyphs: each glyph's font,
// index, widths, metrics and place in the line, as the glyph vectorizer
// reads them to draw a line from outlines.
#pragma once

#include <cstdint>
#include <string>

#include "text/cvTextElement.h"

namespace cv {

// Widths and metrics are pixels; X is the glyph's distance from the line's
// origin.
struct TGlyphInfo {
  // The face, ":", and the style names of the run's font joined by ","
  // ("Bold", "Italic", "Underline", "StrikeOut", in that order).
  std::u16string FontKey;
  uint16_t Glyph;
  // Points.
  float Size;
  int32_t A, B, C;
  // A + B + C.
  int32_t Advance;
  int32_t Ascent;
  int32_t Descent;
  // Ascent + Descent.
  int32_t Height;
  int32_t X;
};

class TTextElementEx : public TTextElement {
 public:
  using TTextElement::TTextElement;

  virtual int32_t GetGlyphCount() = 0;
  virtual void GetGlyphInfo(int32_t index, TGlyphInfo& out) = 0;
};

}  // namespace cv
