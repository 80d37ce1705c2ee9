// The parameters of a text picture and the pseudo file names that carry
// them: the "Text: " picture name, which is also the picture's cache key, the
// "VectTxt2: " name of its glyph outlines, and the small writers and readers
// of their parts (numbers, style words, the quoted lines, the angle markers
// that keep letter case visible in a key the cache folds to upper case).
// Every routine is a plain function without state; none raises on a
// malformed name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/cvStrings.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

inline constexpr char16_t kTextResourcePrefix[] = u"Text: ";
inline constexpr char16_t kVectorTextPrefix[] = u"VectTxt2: ";

// Bits of TTextParams.Style, the same as those of TFontParams.Style.
inline constexpr uint8_t kTextStyleBold = 1;
inline constexpr uint8_t kTextStyleItalic = 2;
inline constexpr uint8_t kTextStyleUnderline = 4;
inline constexpr uint8_t kTextStyleStrikeOut = 8;

// A value record: copied, never shared.
struct TTextParams {
  std::u16string FontName;
  uint8_t Style;
  // 0 left, 1 centre, 2 right: of the lines among themselves.
  uint8_t Alignment;
  // Handed to the text layout as it is.
  int32_t LineSpacing;
  // $AARRGGBB in which the text object shows the picture; never in a name.
  uint32_t Color;
  // Factor at which the glyph outlines are rasterised; 1.0 is natural size.
  double Scale;
  // Factor by which the text object corrects its scale keyframes when the
  // picture arrives.
  double HeightRatio;
  // Position of the text inside its raster, in pixels.
  TFloatPoint Offset;
};

// "Arial", no style, centred, spacing 0, opaque white, scale and ratio 1.0,
// offset (0, 0).
extern const TTextParams DefaultTextParams;

// The picture name of a text; the lines are expected to carry angle markers
// already.
std::u16string BuildTextResourceName(const TTextParams& params, IStringList* lines);
// Reads a "Text: " name whose angle markers the caller has expanded already
// (expanding twice would eat brackets of the text). Fields the name lacks
// keep what params held; a number that does not convert takes the value of
// DefaultTextParams. The text lines are appended to lines.
void ParseTextResourceName(std::u16string_view name, IStringList* lines, TTextParams& params);
// The "VectTxt2: " name of a "Text: " name: font, style and the text field
// unchanged (quotes and markers included), so that every size and colour of
// one text shares one outline set.
std::u16string TextNameToVectorTextName(std::u16string_view name);
// Fills the name and style of font from a "VectTxt2: " name, leaving its
// other fields as they were, and appends the text lines to lines.
void ParseVectorTextName(std::u16string_view name, IStringList* lines, TFontParams& font);

// "Bold", "Italic", "Underline", "StrikeOut" for bits 0 to 3, in that order,
// joined by ","; the empty text for no style.
std::u16string TextStyleToString(uint8_t style);
// The items between "," that equal a style word exactly (case and blanks
// count); other items add nothing.
uint8_t StringToTextStyle(std::u16string_view text);

// The lines joined by CR LF between two double quotes, nothing escaped.
std::u16string TextLinesToQuoted(IStringList* lines);
// Drops the outermost double quotes and appends the lines of the rest,
// broken at CR, LF, CR LF or LF CR; a final break makes no empty last line.
void QuotedToTextLines(std::u16string_view text, IStringList* lines);

// A new list (the caller releases it) holding every line with its runs of
// upper-case letters in single angle brackets and its own brackets doubled.
TStringList* InsertAngleMarkers(IStringList* lines);
// Undoes InsertAngleMarkers on any text: "<<" and ">>" become single
// brackets, "<run>" becomes the run; a "<" without a ">" after it takes the
// rest of the text as its run.
std::u16string ExpandAngleMarkers(std::u16string_view text);

}  // namespace cv
