/*
 * Pins down the arithmetic of packed 32-bit colours, with alpha in the top byte and then red,
 * green and blue, of the alpha-less TFColor, and of the font parameters that carry such colours.
 * Parsing and blending run through tables of inputs and results; the other values are picked so
 * that rounding and channel order show in the expected number. The font test changes a few structs
 * step by step, so its later lines depend on the earlier ones.
 */
#include "imaging/cvColorUtils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cv {
namespace {

// No readable row yields this value, so getting it back proves that the text was refused.
constexpr uint32_t kDefault = 0x12345678;

// Without a # or three parts, the first number is a COLORREF with red in the low byte: 16711680 is
// 0xFF0000 and gives blue. Hex text keeps its low 24 bits. A component of 256 ends as 0, but an
// alpha of 300 or -1 ends as 255.
TEST(ColorText, ParseColorTable) {
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"255,0,0", 0xFFFF0000},   {"255,0,0,128", 0x80FF0000}, {"#00FF00", 0xFF00FF00},
      {"#00FF00,#80", 0x8000FF00}, {"255", 0xFFFF0000},        {"65280,300", 0xFF00FF00},
      {"1,2,3,4,5", kDefault},   {"", kDefault},              {"#", 0xFF000000},
      {" #FF0000", 0xFF000000},  {"0,0,256", 0xFF000000},     {"1,2,x", 0xFF010200},
      {"#FF0000,-1", 0xFFFF0000}, {"#123456789", 0xFF456789}, {"16711680", 0xFF0000FF},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseColor(TByteString(c.text), kDefault), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(TextToColor(u"1,2,3,4,5"), TransparentColor32);
  EXPECT_EQ(TextToColor(u"#0000FF"), 0xFF0000FFu);
  EXPECT_EQ(ByteTextToColor(TByteString()), TransparentColor32);
}

TEST(ColorValues, PackingAndColorRef) {
  EXPECT_EQ(MakeColor32(0x11, 0x22, 0x33, 0x44), 0x44112233u);
  EXPECT_EQ(FColorToColor32(MakeFColor(0x11, 0x22, 0x33), 0x80), 0x80112233u);
  EXPECT_EQ(Color32RGB(0x80112233u), 0x112233u);
  EXPECT_EQ(FColorToColorRef(MakeFColor(0x11, 0x22, 0x33)), 0x332211u);
  TFColor c = ColorRefToFColor(0xAA332211u);
  EXPECT_TRUE(SameFColor(c, MakeFColor(0x11, 0x22, 0x33)));
}

TEST(ColorValues, Arithmetic) {
  // Channels are halved separately and rounded down: alpha (255 + 1) / 2 = 128, red 255 / 2 = 127,
  // blue 1 / 2 = 0.
  EXPECT_EQ(AverageColor32(0xFF000000, 0x01FFFF01), 0x807F7F00u);
  TFColor avg = AverageFColor(MakeFColor(255, 0, 3), MakeFColor(0, 0, 0));
  EXPECT_TRUE(SameFColor(avg, MakeFColor(127, 0, 1)));
  const uint32_t a = 0xC8C8C8C8, b = 0x64646464;
  EXPECT_EQ(LerpColor32(a, b, 0), a);
  EXPECT_EQ(LerpColor32(a, b, 256), b);
  // The step (100 - 200) * 1 / 256 must round towards zero; rounding down would give 199 instead
  // of 200.
  EXPECT_EQ(LerpColor32(a, b, 1), a);
  EXPECT_EQ(LerpColor32(a, b, 128), 0x96969696u);
  EXPECT_TRUE(SameFColor(LerpFColor(MakeFColor(200, 0, 0), MakeFColor(100, 0, 0), 1), MakeFColor(200, 0, 0)));
  EXPECT_EQ(PremultiplyColor32(0x80FF0000), 0x80800000u);
  EXPECT_EQ(PremultiplyColor32(0xFF123456), 0xFF123456u);
  EXPECT_EQ(PremultiplyColor32(0x00123456), TransparentColor32);
  EXPECT_TRUE(SameColor32(0x00123456, 0x00000000, true));
  EXPECT_FALSE(SameColor32(0x00123456, 0x00000000, false));
}

TEST(ColorValues, BlendPixel) {
  struct Case {
    uint32_t pixel, color, expected;
  } cases[] = {
      {0xFF0000FF, 0x80FF0000, 0xFF7F007F},  // over an opaque pixel
      {0xFF0000FF, 0x00FF0000, 0xFF0000FF},  // a transparent colour changes nothing
      {0x00123456, 0x40FF0000, 0x40FF0000},  // over a transparent pixel
      {0x80000000, 0xFF00FF00, 0xFF00FF00},  // an opaque colour replaces
  };
  for (const auto& c : cases) {
    uint32_t pixel = c.pixel;
    BlendPixel32(pixel, c.color);
    EXPECT_EQ(pixel, c.expected) << std::hex << c.pixel << " " << c.color;
  }
  // Both half transparent: alpha sa + da - sa·da/256, colour between them.
  uint32_t pixel = 0x800000FF;
  BlendPixel32(pixel, 0x80FF0000);
  EXPECT_EQ(pixel >> 24, 192u);
  EXPECT_GT((pixel >> 16) & 0xFF, 0u);
  EXPECT_GT(pixel & 0xFF, 0u);
}

TEST(FontParams, CompareAndAssign) {
  TFontParams a, b;
  InitFontParams(a, u"Arial", 12, 1, MakeFColor(1, 2, 3), MakeFColor(4, 5, 6), true);
  InitFontParams(b, u"Arial", 12, 1, MakeFColor(1, 2, 3), MakeFColor(9, 9, 9), true);
  EXPECT_TRUE(SameFontParamsFont(a, b));
  EXPECT_TRUE(SameFontParamsColors(a, b));  // the background does not count when transparent
  b.Transparent = false;
  a.Transparent = false;
  EXPECT_FALSE(SameFontParamsColors(a, b));
  TFontParams nan = a;
  // NaN differs from itself, so a struct with such a size does not even equal itself.
  nan.Size = std::nanf("");
  EXPECT_FALSE(SameFontParamsFont(nan, nan));
  b.Name = u"arial";
  EXPECT_FALSE(SameFontParamsFont(a, b));

  TFontParams dest = a;
  // The result tells whether a selected field changed, and the flags keep the other fields
  // untouched.
  EXPECT_FALSE(AssignFontParams(dest, a, kFontParamName | kFontParamSize | kFontParamStyle | kFontParamColors));
  EXPECT_TRUE(AssignFontParams(dest, b, kFontParamName));
  EXPECT_EQ(dest.Name, u"arial");
  EXPECT_FALSE(SameFColor(dest.BkColor, b.BkColor));
  EXPECT_TRUE(AssignFontParams(dest, b, kFontParamColors));
  EXPECT_TRUE(SameFColor(dest.BkColor, b.BkColor));
  b.Size = 20;
  b.Style = 3;
  EXPECT_TRUE(AssignFontParams(dest, b, kFontParamSize));
  EXPECT_EQ(dest.Size, 20);
  EXPECT_EQ(dest.Style, 1);
}

}  // namespace
}  // namespace cv
