// Text pictures drawn from vector glyphs: a vector text holds lines of
// positioned glyph outlines; the text producer lays the lines out with line
// spacing and alignment, fills the outlines into an antialiased raster, adds
// underline and strike-out bars and composites the result over a background.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvFloatGeometry.h"
#include "imaging/cvRasterizerTypes.h"
#include "text/cvRectUtils.h"
#include "text/cvTextVectorizer.h"

namespace cv {

class TImage;
class TRasterHelper;
class TTextProducer;

// Pixels at the font's size.
struct TVectorLineMetrics {
  int32_t InkLeft;
  int32_t InkWidth;
  int32_t RightGap;
  int32_t Advance;
  int32_t Ascent;
  int32_t Descent;
  int32_t Height;
};

// One glyph of a line: its ABC widths and vertical metrics, and X, its
// position from the line's origin.
struct TVectorGlyphInfo {
  int32_t A, B, C;
  int32_t Advance;
  int32_t Ascent;
  int32_t Descent;
  int32_t Height;
  int32_t X;
};

class TVectorText : public TRefObject {
 public:
  int32_t LineCount;
  TVectorFontMetrics FontMetrics;

  virtual void GetLineMetrics(TVectorLineMetrics& out, int32_t line) = 0;
  virtual int32_t GetGlyphCount(int32_t line) = 0;
  // The outline in pixels of the font's size, y downward from the baseline.
  virtual void GetGlyphPath(TPath& out, int32_t line, int32_t glyph) = 0;
  virtual void GetGlyphInfo(TVectorGlyphInfo& out, int32_t line, int32_t glyph) = 0;
};

// Gathers the metrics of one line glyph by glyph: the ink and the advance
// from each glyph's position and ABC widths, and the tallest ascent and
// descent; a line without glyphs has the font's. Glyph figures may come
// from a show's files, so the sums are wide and saturate.
class TLineMetricsBuilder {
 public:
  void Add(int32_t x, int32_t a, int32_t b, int32_t c, int32_t ascent, int32_t descent);
  void Finish(TVectorLineMetrics& out, const TVectorFontMetrics& font) const;

 private:
  bool any_ = false;
  int64_t inkLeft_ = 0, inkRight_ = 0, first_ = 0, end_ = 0;
  int64_t ascent_ = 0, descent_ = 0;
};

class TVectorizer;
class TTextElementEx;
class TStringList;

// Lines laid out by the vectorizer, whose glyphs it reads as outlines.
class TSimpleVectorText : public TVectorText {
 public:
  // One reference, or nil when no vectorizer is installed.
  TVectorizer* Vectorizer;
  // The laid-out line elements (TTextElementEx, owned); an entry is nil
  // where the vectorizer made no line.
  TList* Lines;

  void GetLineMetrics(TVectorLineMetrics& out, int32_t line) override;
  int32_t GetGlyphCount(int32_t line) override;
  void GetGlyphPath(TPath& out, int32_t line, int32_t glyph) override;
  void GetGlyphInfo(TVectorGlyphInfo& out, int32_t line, int32_t glyph) override;

 protected:
  void Dispose() override;

 private:
  TTextElementEx* Line(int32_t line) const;
};

// Each line of lines laid out in the font by the installed vectorizer.
TSimpleVectorText* CreateSimpleVectorText(const TFontParams& font, TStringList* lines);

// Asked after each line and after each row of the tint pass; setting stop
// ends the render.
struct TTextLineCallback {
  void (*Proc)(void* data, TTextProducer* producer, bool& stop);
  void* Data;
};

class TTextProducer : public TRefObject {
 public:
  static constexpr uint8_t kAlignLeft = 0;
  static constexpr uint8_t kAlignCentre = 1;
  static constexpr uint8_t kAlignRight = 2;

  TVectorText* Source;
  bool Owned;
  // Made on the first render and kept.
  TRasterHelper* Raster;
  // Where the glyph being drawn lands, used by the raster's point transform.
  TFloatPoint Translation;
  float Scale;
  // The boxes of the laid-out lines of the last render.
  TRectList LineRects;
  // Percent of a line height; half of it separates two lines.
  float LineSpacing;
  uint8_t Alignment;
  TTextLineCallback LineCallback;

  // Frees the previous source when it was owned; owns the new one when
  // owned is set and it is not nil.
  void SetVectorText(TVectorText* source, bool owned);
  // Colours are ARGB with straight alpha. RenderText draws no underline,
  // no strike-out, at no offset, and gives the picture no name.
  TImage* RenderText(uint32_t textColor, uint32_t background, double scale);
  TImage* RenderTextEx(uint32_t textColor, uint32_t background, double scale, bool underline, bool strikeOut,
                       TFloatPoint offset, const std::u16string& name);

 protected:
  void Dispose() override;
};

struct TVectorTextSize {
  float Width;
  float Height;
};

// The size of the bitmap RenderTextEx makes, each side at least 1.
TVectorTextSize MeasureVectorText(TVectorText* source, double scale, float lineSpacing);
// The ink area within that bitmap: from the left overhang, W x H of the
// laid-out lines (each at least 1), below the room the tallest glyph needs
// above the font's ascent.
TFloatRect GetVectorTextBounds(TVectorText* source, double scale, float lineSpacing);
// (Ascent + Descent) x scale.
float GetVectorTextLineHeight(TVectorText* source, double scale);

// Lines in the default vector font, rendered at scale in textColor on
// background (ARGB, straight alpha); nil when nothing can be laid out.
TImage* MakeTextLinesPicture(const std::vector<std::u16string>& lines, double scale, uint32_t textColor,
                             uint32_t background);

// The font vector texts are laid out in when nothing else is asked: face
// "Arial", 72 points, no style, white.
const TFontParams& DefaultVectorFont();

// The label of a music-file icon: the text in bold 72-point "Arial",
// grey on transparent, scaled to 50 pixels high; nil when it has no height.
TImage* MakeExtensionLabel(const std::u16string& text);

}  // namespace cv
