// Colour values shared by every subsystem: the packed 32-bit colour
// 0xAARRGGBB, the colour text of project, skin and style files, the Windows
// COLORREF order, averaging, interpolation, premultiplication, compositing
// of one colour over a pixel, and the font parameter record.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvByteString.h"
#include "imaging/cvPixelFormat.h"

namespace cv {

constexpr uint32_t TransparentColor32 = 0;

// Font style flags, one bit each; the text subsystem names them.
using TFontStyles = uint8_t;

struct TFontParams {
  std::u16string Name;
  float Size;
  TFontStyles Style;
  TFColor Color;
  TFColor BkColor;
  // The background is not painted, so BkColor does not count.
  bool Transparent;
};

// Field bits of AssignFontParams.
constexpr uint32_t kFontParamName = 1;
constexpr uint32_t kFontParamSize = 2;
constexpr uint32_t kFontParamStyle = 4;
constexpr uint32_t kFontParamColors = 8;

TFColor MakeFColor(uint8_t r, uint8_t g, uint8_t b);
uint32_t MakeColor32(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
uint32_t FColorToColor32(TFColor color, uint8_t a);
// A pixel of "A8R8G8B8" as the packed 0xAARRGGBB colour and back.
uint32_t FColorAToColor32(TFColorA pixel);
TFColorA Color32ToFColorA(uint32_t color);
uint32_t Color32RGB(uint32_t color);
uint32_t FColorToColorRef(TFColor color);
TFColor ColorRefToFColor(uint32_t ref);

// text is UTF-8: "#RRGGBB", a decimal COLORREF, either followed by ",alpha",
// or "r,g,b" and "r,g,b,a"; anything else gives the default.
uint32_t ParseColor(const TByteString& text, uint32_t defaultColor);
uint32_t TextToColor(const std::u16string& text);
uint32_t ByteTextToColor(const TByteString& text);

TFColor AverageFColor(TFColor a, TFColor b);
uint32_t AverageColor32(uint32_t a, uint32_t b);
// t runs from 0 (a) to 256 (b).
TFColor LerpFColor(TFColor a, TFColor b, int32_t t);
uint32_t LerpColor32(uint32_t a, uint32_t b, int32_t t);
uint32_t PremultiplyColor32(uint32_t color);
// Both straight; the pixel becomes the colour drawn over it.
void BlendPixel32(uint32_t& pixel, uint32_t color);
bool SameFColor(TFColor a, TFColor b);
bool SameColor32(uint32_t a, uint32_t b, bool transparentsEqual);

void InitFontParams(TFontParams& params, const std::u16string& name, float size, TFontStyles style, TFColor color,
                    TFColor bkColor, bool transparent);
bool SameFontParamsFont(const TFontParams& a, const TFontParams& b);
bool SameFontColors(bool transparentA, TFColor colorA, TFColor bkColorA, bool transparentB, TFColor colorB,
                    TFColor bkColorB);
bool SameFontParamsColors(const TFontParams& a, const TFontParams& b);
// Copies the fields that the mask selects and that differ; true when
// anything was copied.
bool AssignFontParams(TFontParams& dest, const TFontParams& source, uint32_t mask);

}  // namespace cv
