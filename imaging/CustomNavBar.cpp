/*
 * Converts colours between RGB and an HSL form on a 0..255 scale, tints bitmap rectangles through
 * it, and turns INI values and colon-separated names into typed values. ColorizeBitmapRect takes a
 * pixel through RgbToHsl255, shifts the three parts and returns through HslToRgb255, which
 * computes its channels with HslChannel255. The INI readers for points and rectangles split at
 * commas and give back the caller's default when the number of parts is wrong. NavBarFactory is
 * the shared head of the factory chain, which TNavBarFactoryLink objects replace while they live.
 */
#include "imaging/CustomNavBar.h"

#include <algorithm>
#include <cmath>

#include "core/cvByteStringLists.h"
#include "core/cvUtils.h"
#include "core/cxLoadCallBack.h"
#include "core/cxStringUtils.h"
#include "imaging/SysBitmap.h"

namespace cv {

// Null until a link is built, so test it before calling. Being a constant, the null is in place
// before any constructor runs, and links built during static initialisation can read it.
TNavBarFactoryFunc NavBarFactory = nullptr;

namespace {

// The hue circle of the 0..255 scale has 256 steps.
constexpr int64_t kHueSteps = 256;
// The hue arithmetic uses a circle of 255, so a sixth is 42.5 and a third is 85, while the tint in
// ColorizeBitmapRect wraps whole hues at 256.
constexpr double kSixthOfCircle = 42.5;
constexpr double kThirdOfCircle = 85;
// One-based position of the first field: the prefix "TextWithSize:" has 13 characters.
constexpr int32_t kTextWithSizeFieldStart = 14;

// In the default rounding mode ties go to the even neighbour: 42.5 gives 42 and 127.5 gives 128.
int32_t RoundHalfEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// Gives null for other bitmap classes. For a TDirectBitmap a row out of range also gives null; a
// negative y turns into a huge size_t and fails the same test.
TFColorA* Row32(TBitmap* bitmap, int32_t y) {
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) return sys->Lines32(y);
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) {
    if (static_cast<size_t>(y) < direct->Rows32.size()) return direct->Rows32[static_cast<size_t>(y)].data();
  }
  return nullptr;
}

// Offsets are taken on 64 bits: a shift from a skin may be any 32-bit value.
int64_t ScaleOffset(int32_t value, int64_t range) { return int64_t(value) * 256 / range; }

int32_t ClampByte(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255)); }

}  // namespace

// Copies the elements, so the caller keeps its array. A negative count is taken as 0 and empties
// the list.
void TCustomNavBar::SetActions(const int32_t* actions, int32_t count) {
  Actions.assign(actions, actions + std::max(count, 0));
}

// Pure red (255, 0, 0) has l = 127.5, h = 0 and s = 255, and comes out as (0, 255, 128). Greys
// keep hue and saturation 0.
void RgbToHsl255(int32_t& r, int32_t& g, int32_t& b) {
  int32_t mx = std::max({r, g, b});
  int32_t mn = std::min({r, g, b});
  double l = (mx + mn) * 0.5;
  double h = 0;
  double s = 0;
  if (mx != mn) {
    double d = mx - mn;
    // Neither divisor can be 0 here: differing channels make mx + mn at least 1, and at most 509,
    // which leaves at least 2 in the other branch.
    s = l < 128 ? d * 255 / (mx + mn) : d * 255 / (511 - mx - mn);
    if (r == mx)
      h = (g - b) / d;
    else if (g == mx)
      h = 2 + (b - r) / d;
    else
      h = 4 + (r - g) / d;
    // Until here h counts sixths of the circle. It is negative when red is largest and blue
    // exceeds green: (255, 0, 128) gives about -21.3, which wraps to 233.7.
    h *= kSixthOfCircle;
    if (h < 0)
      h += 255;
    else if (h > 255)
      h -= 255;
  }
  r = RoundHalfEven(h);
  g = RoundHalfEven(s);
  b = RoundHalfEven(l);
}

// The single wrap is enough because the caller moves a hue of 0..255 by at most 85 either way. The
// value climbs from m1 to m2 over the first sixth, stays at m2 to 127.5, falls back to m1 by 170
// and stays there; x = 21.25 lies halfway up.
int32_t HslChannel255(double m1, double m2, double x) {
  if (x > 255)
    x -= 255;
  else if (x < 0)
    x += 255;
  double v;
  if (x < kSixthOfCircle)
    v = m1 + (m2 - m1) * x / kSixthOfCircle;
  else if (x < 127.5)
    v = m2;
  else if (x < 170)
    v = m1 + (m2 - m1) * (170 - x) / kSixthOfCircle;
  else
    v = m1;
  return RoundHalfEven(v * 255);
}

void HslToRgb255(int32_t& h, int32_t& s, int32_t& l) {
  if (s == 0) {
    int32_t v = RoundHalfEven(l);
    h = s = l = v;
    return;
  }
  // The arguments are also the results, so the inputs are copied before h, s and l receive red,
  // green and blue.
  double hd = h, sd = s, ld = l;
  // m1 and m2 are fractions of 1 whose mean is l / 255; dividing by 65025, which is 255 squared,
  // removes both scales at once.
  double m2 = ld < 128 ? ld * (255 + sd) / 65025 : (ld + sd - ld * sd / 255) / 255;
  double m1 = ld * 2 / 255 - m2;
  h = HslChannel255(m1, m2, hd + kThirdOfCircle);
  s = HslChannel255(m1, m2, hd);
  l = HslChannel255(m1, m2, hd - kThirdOfCircle);
}

void ColorizeBitmapRect(TBitmap* bitmap, const TRect& rect, TRefObject* context, int32_t hue, int32_t saturation,
                        int32_t lightness) {
  // Zero shifts must skip the work, because the trip through HSL rounds: pure red would come back
  // as (255, 1, 1).
  if (!bitmap || (hue == 0 && saturation == 0 && lightness == 0)) return;
  if (bitmap->PixelFormat != A8R8G8B8) return;
  TRect area;
  // Clipping to the bitmap keeps the row and column indices below in range.
  if (!IntersectRect(area, rect, Rect(0, 0, bitmap->Width, bitmap->Height))) return;
  // However far the hue is turned, it is reduced onto the circle.
  int64_t dh = ScaleOffset(hue, 360) % kHueSteps;
  // 100 percent becomes 256, enough to drive any value to its limit; -50 percent becomes -128.
  int64_t ds = ScaleOffset(saturation, 100);
  int64_t dl = ScaleOffset(lightness, 100);
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    TFColorA* row = Row32(bitmap, y);
    if (!row) return;
    for (int32_t x = area.Left; x < area.Right; ++x) {
      TFColorA& p = row[x];
      int32_t h = p.R, s = p.G, l = p.B;
      RgbToHsl255(h, s, l);
      int64_t shifted = (h + dh) % kHueSteps;
      // The remainder keeps the sign of the dividend. Hue 10 turned by -90 degrees is 10 - 64 =
      // -54, which becomes 202.
      if (shifted < 0) shifted += kHueSteps;
      h = static_cast<int32_t>(shifted);
      s = ClampByte(s + ds);
      l = ClampByte(l + dl);
      HslToRgb255(h, s, l);
      p.R = static_cast<uint8_t>(h);
      p.G = static_cast<uint8_t>(s);
      p.B = static_cast<uint8_t>(l);
    }
    // When the callback answers false the tint stops, and the rows already done stay tinted.
    if (!LoadCallback(context)) return;
  }
}

TPoint IniValueToPoint(const TIniItem* item, TPoint defaultValue) {
  TCommaList list;
  GetValueList(item, list, ',');
  if (list.Count() != 2) return defaultValue;
  return {list.GetInt(0, defaultValue.X), list.GetInt(1, defaultValue.Y)};
}

TFColor IniValueToRGB(const TIniItem* item, TFColor defaultValue) {
  // The default gets alpha 255 to pass through the 32-bit reader; the alpha of the result is
  // dropped.
  uint32_t c = IniValueToColor(item, FColorToColor32(defaultValue, 255));
  return MakeFColor(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
}

uint32_t IniValueToColor(const TIniItem* item, uint32_t defaultValue) {
  if (!item) return defaultValue;
  return ParseColor(item->ValueBytes(), defaultValue);
}

TFloatRect IniValueToRectF(const TIniItem* item, TFloatRect defaultValue) {
  TCommaList list;
  GetValueList(item, list, ',');
  if (list.Count() != 4) return defaultValue;
  return {static_cast<float>(list.GetFloat(0, defaultValue.Left)), static_cast<float>(list.GetFloat(1, defaultValue.Top)),
          static_cast<float>(list.GetFloat(2, defaultValue.Right)),
          static_cast<float>(list.GetFloat(3, defaultValue.Bottom))};
}

T3DPoint IniValueToPoint3F(const TIniItem* item, T3DPoint defaultValue) {
  TCommaList list;
  GetValueList(item, list, ',');
  if (list.Count() != 3) return defaultValue;
  return {static_cast<float>(list.GetFloat(0, defaultValue.X)), static_cast<float>(list.GetFloat(1, defaultValue.Y)),
          static_cast<float>(list.GetFloat(2, defaultValue.Z))};
}

// Unknown words add nothing and a repeated word sets the same bit again. "Bold,Italic" gives 1 | 2
// = 3.
TFontStyles IniValueToFontStyles(const TIniItem* item) {
  static constexpr struct {
    const char16_t* word;
    TFontStyles bit;
  } kStyles[] = {{u"Bold", 1}, {u"Italic", 2}, {u"Underline", 4}, {u"StrikeOut", 8}};
  TCommaList list;
  GetValueList(item, list, ',');
  TFontStyles styles = 0;
  for (int32_t i = 0; i < list.Count(); ++i) {
    std::u16string word = list.GetString(i);
    for (const auto& style : kStyles)
      if (word == style.word) styles |= style.bit;
  }
  return styles;
}

TRGBTriple IntToRGBTriple(int32_t value) {
  // Unsigned, so that negative values shift in zeros. 0x102030 gives 16, 32, 48, and the top byte
  // is lost.
  auto v = static_cast<uint32_t>(value);
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

bool IsTextOne(std::u16string_view text) { return text == u"1"; }

std::u16string FloatToText6(double value) { return FloatToStrTrimmed(value, 6); }

// The prefix is skipped by length and not checked. "TextWithSize:20:10:Hi:yo" gives cx 20, cy 10
// and text "Hi:yo".
void ParseTextWithSizeKey(const std::u16string& name, std::u16string& text, TSize& size) {
  // The added colon ends the last field, so a number at the end of the name is read like the
  // others.
  std::u16string work = name + u":";
  const size_t n = work.size();
  size = {0, 0};
  // A name shorter than its prefix has no fields at all.
  size_t pos = kTextWithSizeFieldStart - 1;
  for (int field = 1; field <= 3 && pos < n; ++field) {
    while (pos < n && work[pos] == u' ') ++pos;
    // Leaves text as it was when the third field is absent. A name that ends with the colon before
    // that field does reach it, and sets text to an empty string.
    if (pos >= n) break;
    if (field == 3) {
      // The last field runs to the appended separator, colons and all.
      text = work.substr(pos, n - 1 - pos);
      break;
    }
    size_t end = work.find(u':', pos);
    if (end == std::u16string::npos) end = n - 1;
    int32_t value = UStrToIntDef(std::u16string_view(work).substr(pos, end - pos), 0);
    if (field == 1)
      size.cx = value;
    else
      size.cy = value;
    pos = end + 1;
  }
}

}  // namespace cv
