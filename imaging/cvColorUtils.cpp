/*
 * Converts, parses, mixes and compares colours, and compares or copies font parameter records. A
 * TFColor is initialised in blue, green, red order and a COLORREF keeps red in its low byte, so
 * conversions between them and packed colours place each channel explicitly. Both text entry
 * points end in ParseColor. Mixing works channel by channel, and the functions keep no state
 * between calls.
 */
#include "imaging/cvColorUtils.h"

#include <cmath>
#include "core/cvByteStringLists.h"

namespace cv {

namespace {

constexpr uint32_t kOpaque = 255;
constexpr size_t kMaxColorItems = 4;

// A number item of one- or two-item colour text: hexadecimal after "#",
// else decimal.
int32_t NumberItem(const TCommaList& items, int32_t index, int32_t defaultValue) {
  TByteString item = items.GetBytes(index);
  if (item.Length() > 0 && item.ByteAt(0) == '#') return item.HexToIntDef(defaultValue, 1);
  return item.ToIntDef(defaultValue);
}

uint8_t Channel(uint32_t color, int shift) { return static_cast<uint8_t>(color >> shift); }

// t = 256 gives exactly b. The division truncates toward zero, so results lean towards a: 0 to 255
// at t = 128 gives 127, and 255 to 0 gives 128.
uint8_t Lerp(int32_t a, int32_t b, int32_t t) { return static_cast<uint8_t>(a + (b - a) * t / 256); }

}  // namespace

TFColor MakeFColor(uint8_t r, uint8_t g, uint8_t b) { return TFColor{b, g, r}; }
uint32_t MakeColor32(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
uint32_t FColorToColor32(TFColor color, uint8_t a) { return MakeColor32(color.R, color.G, color.B, a); }
uint32_t Color32RGB(uint32_t color) { return color & 0xFFFFFFu; }
uint32_t FColorToColorRef(TFColor color) { return (uint32_t(color.B) << 16) | (uint32_t(color.G) << 8) | color.R; }
TFColor ColorRefToFColor(uint32_t ref) { return TFColor{Channel(ref, 16), Channel(ref, 8), Channel(ref, 0)}; }

// The item count picks the form: one or two items are a whole colour with optional alpha, three or
// four are separate channels. "#FF0000", "255" and "255,0,0" all give 0xFFFF0000, since the single
// decimal number is a COLORREF with red in the low byte. The default is returned for a wrong
// number of items; an item that does not parse falls back to 0, or to 255 for alpha.
uint32_t ParseColor(const TByteString& text, uint32_t defaultColor) {
  TCommaList items;
  items.Split(text, ',');
  int32_t count = items.Count();
  if (count == 0 || count > static_cast<int32_t>(kMaxColorItems)) return defaultColor;
  if (count <= 2) {
    uint32_t rgb;
    TByteString first = items.GetBytes(0);
    if (first.Length() > 0 && first.ByteAt(0) == '#') {
      rgb = static_cast<uint32_t>(first.HexToIntDef(0, 1)) & 0xFFFFFFu;
    } else {
      TFColor c = ColorRefToFColor(static_cast<uint32_t>(first.ToIntDef(0)));
      rgb = Color32RGB(FColorToColor32(c, 0));
    }
    uint32_t alpha = kOpaque;
    if (count == 2) {
      int32_t a = NumberItem(items, 1, kOpaque);
      alpha = a >= static_cast<int32_t>(kOpaque) ? kOpaque : static_cast<uint8_t>(a);
    }
    return (alpha << 24) | rgb;
  }
  // A missing fourth item takes its default, so three items give an opaque colour. Each channel
  // keeps the low 8 bits of its number.
  auto item = [&](int32_t i, int32_t def) { return static_cast<uint8_t>(i < count ? items.GetInt(i, def) : def); };
  return MakeColor32(item(0, 0), item(1, 0), item(2, 0), item(3, kOpaque));
}

uint32_t FColorAToColor32(TFColorA pixel) {
  return uint32_t(pixel.B) | (uint32_t(pixel.G) << 8) | (uint32_t(pixel.R) << 16) | (uint32_t(pixel.A) << 24);
}

TFColorA Color32ToFColorA(uint32_t color) {
  return {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color >> 16),
          static_cast<uint8_t>(color >> 24)};
}

uint32_t TextToColor(const std::u16string& text) {
  TByteString bytes;
  bytes.SetUnicode(text);
  return ParseColor(bytes, TransparentColor32);
}
uint32_t ByteTextToColor(const TByteString& text) { return ParseColor(text, TransparentColor32); }

TFColor AverageFColor(TFColor a, TFColor b) {
  return TFColor{static_cast<uint8_t>((a.B + b.B) >> 1), static_cast<uint8_t>((a.G + b.G) >> 1),
                 static_cast<uint8_t>((a.R + b.R) >> 1)};
}

// Alpha is averaged like the other channels and does not weight them. Halves round down, so 255
// and 254 give 254.
uint32_t AverageColor32(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) out |= uint32_t((Channel(a, shift) + Channel(b, shift)) >> 1) << shift;
  return out;
}

TFColor LerpFColor(TFColor a, TFColor b, int32_t t) {
  return TFColor{Lerp(a.B, b.B, t), Lerp(a.G, b.G, t), Lerp(a.R, b.R, t)};
}

uint32_t LerpColor32(uint32_t a, uint32_t b, int32_t t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) out |= uint32_t(Lerp(Channel(a, shift), Channel(b, shift), t)) << shift;
  return out;
}

// Each colour channel is scaled by alpha / 255, rounding down: 200 at alpha 128 becomes 100. Every
// fully transparent colour becomes the one value 0.
uint32_t PremultiplyColor32(uint32_t color) {
  uint32_t a = color >> 24;
  if (a == kOpaque) return color;
  if (a == 0) return TransparentColor32;
  uint32_t out = a << 24;
  for (int shift = 0; shift < 24; shift += 8) out |= (a * Channel(color, shift) / 255) << shift;
  return out;
}

void BlendPixel32(uint32_t& pixel, uint32_t color) {
  int32_t sa = static_cast<int32_t>(color >> 24);
  int32_t da = static_cast<int32_t>(pixel >> 24);
  // The early exits leave both alphas at 1 or more, so ra below is at least 2 and can be divided
  // by.
  if (sa == 0) return;
  if (sa == 255 || da == 0) {
    pixel = color;
    return;
  }
  uint32_t out = 0;
  if (da == 255) {
    for (int shift = 0; shift < 24; shift += 8) {
      int32_t s = Channel(color, shift), d = Channel(pixel, shift);
      // floor rounds negative steps down, where an integer division would round them towards zero:
      // drawing 0 over 255 at alpha 128 moves by -128 to 127.
      int32_t v = d + static_cast<int32_t>(std::floor((s - d) * sa / 256.0));
      out |= uint32_t(static_cast<uint8_t>(v)) << shift;
    }
    pixel = out | 0xFF000000u;
    return;
  }
  // The combined coverage of both alphas; f is its 16.16 reciprocal and turns the weighted sum
  // back into a straight colour. With both alphas 128, s = 200 and d = 100, ra is 192, f is 341
  // and the channel becomes 166.
  int32_t ra = sa + da - ((sa * da) >> 8);
  int32_t f = 65536 / ra;
  for (int shift = 0; shift < 24; shift += 8) {
    int32_t s = Channel(color, shift), d = Channel(pixel, shift);
    int64_t v = (int64_t(sa) * (s - ((da * d) >> 8)) + int64_t(da) * d) * f;
    out |= uint32_t(static_cast<uint8_t>(v >> 16)) << shift;
  }
  // The truncated product lets ra reach 256, as with both alphas at 254, hence the cap.
  pixel = out | (uint32_t(ra > 255 ? 255 : ra) << 24);
}

bool SameFColor(TFColor a, TFColor b) { return a.B == b.B && a.G == b.G && a.R == b.R; }
bool SameColor32(uint32_t a, uint32_t b, bool transparentsEqual) {
  return a == b || (transparentsEqual && (a >> 24) == 0 && (b >> 24) == 0);
}

void InitFontParams(TFontParams& params, const std::u16string& name, float size, TFontStyles style, TFColor color,
                    TFColor bkColor, bool transparent) {
  params.Name = name;
  params.Size = size;
  params.Style = style;
  params.Color = color;
  params.BkColor = bkColor;
  params.Transparent = transparent;
}

bool SameFontParamsFont(const TFontParams& a, const TFontParams& b) {
  return a.Name == b.Name && a.Size == b.Size && a.Style == b.Style;
}

bool SameFontColors(bool transparentA, TFColor colorA, TFColor bkColorA, bool transparentB, TFColor colorB,
                    TFColor bkColorB) {
  return transparentA == transparentB && SameFColor(colorA, colorB) &&
         (transparentA || SameFColor(bkColorA, bkColorB));
}

bool SameFontParamsColors(const TFontParams& a, const TFontParams& b) {
  return SameFontColors(a.Transparent, a.Color, a.BkColor, b.Transparent, b.Color, b.BkColor);
}

bool AssignFontParams(TFontParams& dest, const TFontParams& source, uint32_t mask) {
  bool changed = false;
  if ((mask & kFontParamName) && dest.Name != source.Name) {
    dest.Name = source.Name;
    changed = true;
  }
  // Written as a negated equality, so a NaN size counts as different.
  if ((mask & kFontParamSize) && !(dest.Size == source.Size)) {
    dest.Size = source.Size;
    changed = true;
  }
  if ((mask & kFontParamStyle) && dest.Style != source.Style) {
    dest.Style = source.Style;
    changed = true;
  }
  // The three colour fields are copied as a group. Two transparent records with equal Color count
  // as the same, so a differing BkColor is then neither copied nor reported.
  if ((mask & kFontParamColors) && !SameFontParamsColors(dest, source)) {
    dest.Color = source.Color;
    dest.BkColor = source.BkColor;
    dest.Transparent = source.Transparent;
    changed = true;
  }
  return changed;
}

}  // namespace cv
