#include "imaging/cvColorUtils.h"

#include <cmath>
#include <vector>

#include "core/cvUTF8.h"

namespace cv {

namespace {

constexpr uint32_t kOpaque = 255;
constexpr size_t kMaxColorItems = 4;

// Decimal text as the byte-string parser reads it: blanks and backspaces,
// one sign, then only digits within the 32-bit range; else the default.
int32_t DecimalOrDefault(const std::string& text, int32_t defaultValue) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\b')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return defaultValue;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return defaultValue;
    value = value * 10 + (text[i] - '0');
    if (value > int64_t(INT32_MAX) + 1) return defaultValue;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return defaultValue;
  return static_cast<int32_t>(value);
}

// Hexadecimal digits only, wrapping past eight; the empty text is 0.
int32_t HexOrDefault(const std::string& text, int32_t defaultValue) {
  uint32_t value = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else
      return defaultValue;
    value = value * 16 + digit;
  }
  return static_cast<int32_t>(value);
}

std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    items.push_back(text.substr(start, comma - start));
  items.push_back(text.substr(start));
  return items;
}

int32_t NumberItem(const std::string& item, int32_t defaultValue) {
  if (!item.empty() && item[0] == '#') return HexOrDefault(item.substr(1), defaultValue);
  return DecimalOrDefault(item, defaultValue);
}

uint8_t Channel(uint32_t color, int shift) { return static_cast<uint8_t>(color >> shift); }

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

uint32_t ParseColor(const std::string& text, uint32_t defaultColor) {
  std::vector<std::string> items = SplitAtCommas(text);
  if (items.empty() || items.size() > kMaxColorItems) return defaultColor;
  if (items.size() <= 2) {
    uint32_t rgb;
    const std::string& first = items[0];
    if (!first.empty() && first[0] == '#') {
      rgb = static_cast<uint32_t>(HexOrDefault(first.substr(1), 0)) & 0xFFFFFFu;
    } else {
      TFColor c = ColorRefToFColor(static_cast<uint32_t>(DecimalOrDefault(first, 0)));
      rgb = Color32RGB(FColorToColor32(c, 0));
    }
    uint32_t alpha = kOpaque;
    if (items.size() == 2) {
      int32_t a = NumberItem(items[1], kOpaque);
      alpha = a >= static_cast<int32_t>(kOpaque) ? kOpaque : static_cast<uint8_t>(a);
    }
    return (alpha << 24) | rgb;
  }
  auto item = [&](size_t i, int32_t def) {
    return static_cast<uint8_t>(i < items.size() ? DecimalOrDefault(items[i], def) : def);
  };
  return MakeColor32(item(0, 0), item(1, 0), item(2, 0), item(3, kOpaque));
}

uint32_t TextToColor(const std::u16string& text) { return ParseColor(Utf16ToUtf8(text), TransparentColor32); }
uint32_t ByteTextToColor(const std::string& text) { return ParseColor(text, TransparentColor32); }

TFColor AverageFColor(TFColor a, TFColor b) {
  return TFColor{static_cast<uint8_t>((a.B + b.B) >> 1), static_cast<uint8_t>((a.G + b.G) >> 1),
                 static_cast<uint8_t>((a.R + b.R) >> 1)};
}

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
  if (sa == 0) return;
  if (sa == 255 || da == 0) {
    pixel = color;
    return;
  }
  uint32_t out = 0;
  if (da == 255) {
    for (int shift = 0; shift < 24; shift += 8) {
      int32_t s = Channel(color, shift), d = Channel(pixel, shift);
      int32_t v = d + static_cast<int32_t>(std::floor((s - d) * sa / 256.0));
      out |= uint32_t(static_cast<uint8_t>(v)) << shift;
    }
    pixel = out | 0xFF000000u;
    return;
  }
  int32_t ra = sa + da - ((sa * da) >> 8);
  int32_t f = 65536 / ra;
  for (int shift = 0; shift < 24; shift += 8) {
    int32_t s = Channel(color, shift), d = Channel(pixel, shift);
    int64_t v = (int64_t(sa) * (s - ((da * d) >> 8)) + int64_t(da) * d) * f;
    out |= uint32_t(static_cast<uint8_t>(v >> 16)) << shift;
  }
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
  if ((mask & kFontParamSize) && !(dest.Size == source.Size)) {
    dest.Size = source.Size;
    changed = true;
  }
  if ((mask & kFontParamStyle) && dest.Style != source.Style) {
    dest.Style = source.Style;
    changed = true;
  }
  if ((mask & kFontParamColors) && !SameFontParamsColors(dest, source)) {
    dest.Color = source.Color;
    dest.BkColor = source.BkColor;
    dest.Transparent = source.Transparent;
    changed = true;
  }
  return changed;
}

}  // namespace cv
