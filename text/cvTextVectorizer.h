// The font-dependent side of vector text: the vectorizer lays a line out
// into glyphs, reads one glyph of one font as a path, and tells a font's
// vertical metrics and whether it has outlines. The platform's vectorizer
// installs its factory into the vectorizer hook when its unit starts.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvRasterizerTypes.h"

namespace cv {

class TTextElementEx;

// Positions above the baseline are positive.
struct TVectorFontMetrics {
  int32_t Ascent;
  int32_t Descent;
  float UnderlinePosition;
  float UnderlineSize;
  float StrikeoutPosition;
  float StrikeoutSize;
};

// One glyph of one font at one size. FontKey is the face, ":", and the
// names of the font's styles ("Bold", "Italic", "Underline", "StrikeOut")
// joined by ",".
struct TGlyphKey {
  std::u16string FontKey;
  uint16_t Glyph;
  float Size;
};

class TVectorizer : public TRefObject {
 public:
  // The laid-out line, owned by the caller.
  virtual TTextElementEx* LayoutLine(const TFontParams& font, const std::u16string& text) = 0;
  // The outline in pixels of the font at the key's size: x to the right
  // from the glyph's origin, y downward from the baseline; contours close
  // implicitly.
  virtual bool GetGlyphOutline(const TGlyphKey& key, TPath& path) = 0;
  virtual void GetFontMetrics(TVectorFontMetrics& metrics, const TFontParams& font) = 0;
  virtual bool IsOutlineFont(const TFontParams& font) = 0;
};

// The hook answers a new vectorizer (the caller owns it), or nil.
using TVectorizerFactory = TVectorizer* (*)();
// Until a platform unit installs its factory, the hook answers nil.
TVectorizer* CreateVectorizer();
// Answers the factory it replaces; nil puts back the one that answers nil.
TVectorizerFactory SetVectorizerFactory(TVectorizerFactory factory);

}  // namespace cv
