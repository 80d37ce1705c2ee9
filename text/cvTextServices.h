// The replaceable text service: how platform-neutral code asks for the
// default font, font and underline metrics, string widths and a string
// drawn into a picture. The base answers the default font; the platform's
// service, installed at start-up, answers the rest.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

class TImage;

// The bits of TFontParams.Style.
constexpr TFontStyles fsBold = 1;
constexpr TFontStyles fsItalic = 2;
constexpr TFontStyles fsUnderline = 4;
constexpr TFontStyles fsStrikeOut = 8;

// Pixels of the selected font.
struct TFontMetrics {
  int32_t Ascent;
  int32_t Descent;
  int32_t Height;
};

// The figures of a range of characters. LeftOverhang and RightOverhang are
// 0 or negative (ink reaching past the advance box), Width includes them
// and BoxWidth = Width - LeftOverhang - RightOverhang.
struct TTextRangeMetrics {
  int32_t Width;
  int32_t Height;
  int32_t LeftOverhang;
  int32_t BoxWidth;
  int32_t RightOverhang;
  int32_t Ascent;
  int32_t Descent;
};

class TFontUtils : public TRefObject {
 public:
  // Face "Arial", 9 points, no style, black on white, transparent.
  virtual void GetDefaultFont(TFontParams& params);
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& params) = 0;
  // Position is the distance of the underline above the baseline (negative
  // below it), Size its thickness.
  virtual void GetUnderlineMetrics(const TFontParams& params, int32_t& position, int32_t& size) = 0;
  // Start is 1-based.
  virtual int32_t MeasureText(const TFontParams& params, const std::u16string& text, int32_t start, int32_t count);
  virtual int32_t MeasureTextEx(const TFontParams& params, const std::u16string& text, int32_t start, int32_t count,
                                int32_t& leftOverhang, int32_t& rightOverhang) = 0;
  // A new picture of the characters (the caller owns it), or nil; offset is
  // where its top-left corner lies relative to the text origin.
  virtual TImage* RenderText(const TFontParams& params, const std::u16string& text, int32_t start, int32_t count,
                             TPoint& offset) = 0;
};

// The text-service variable: nil until a platform unit installs one.
TFontUtils* GetFontUtils();
// Takes over the caller's reference and releases the service it replaces.
void SetFontUtils(TFontUtils* service);

}  // namespace cv
