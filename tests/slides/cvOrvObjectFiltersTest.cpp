/*
 * Checks the colour filters against formulas written out here a second time, independently of the
 * filters' own code. The colour tests build a filter from ini text, run it over a grey ramp and a
 * colour cube, and compare the resulting pixels with the expected function, so a rounding
 * difference of one level already fails. Other tests cover how a filter binds to its ini node by
 * id and revision, how filters link into chains, and how parameter descriptions follow the
 * language. Filters are raw pointers: one held by TFilterNode is freed with it, while linked ones
 * are freed through their chain.
 */
#include "slides/cvOrvObjectFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/cvIni.h"
#include "core/cvTranslate.h"
#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvColorUtils.h"
#include "tests/core/IniTestUtils.h"

namespace cv {
namespace {

constexpr int32_t kRampWidth = 256;
constexpr int32_t kRampRows = 16;
constexpr int32_t kCubeSide = 32;

// Spreads a 5-bit step over the full byte range: 0 gives 0, 4 gives 32 + 1 = 33, and 31 gives 248
// + 7 = 255. Both ends are hit exactly, so the cube contains pure black, pure white and the
// saturated corners.
int32_t Level(int32_t i) { return 8 * i + i / 4; }

// The grey ramp in row 0 and black below it, so that the copies of row 0
// show.
TRef<TSysBitmap> Ramp() {
  TRef<TSysBitmap> b = TRef<TSysBitmap>::Adopt(CreateSysBitmap(kRampWidth, kRampRows, A8R8G8B8));
  for (int32_t y = 0; y < kRampRows; ++y) {
    for (int32_t x = 0; x < kRampWidth; ++x) {
      uint8_t v = y == 0 ? static_cast<uint8_t>(x) : 0;
      // The fields are in the order blue, green, red, alpha. Alpha starts at 0 so that the later
      // check for 255 proves the filter wrote it.
      b->Lines32(y)[x] = {v, v, v, 0};
    }
  }
  return b;
}

// The 32 x 32 x 32 colour cube: red by column, green by row in a slice,
// blue by slice.
TRef<TSysBitmap> Cube() {
  TRef<TSysBitmap> b = TRef<TSysBitmap>::Adopt(CreateSysBitmap(kCubeSide, kCubeSide * kCubeSide, A8R8G8B8));
  for (int32_t z = 0; z < kCubeSide; ++z) {
    for (int32_t y = 0; y < kCubeSide; ++y) {
      for (int32_t x = 0; x < kCubeSide; ++x) {
        // A slice takes 32 consecutive rows, so green y in blue slice z lies in row z * 32 + y, up
        // to row 1023.
        b->Lines32(z * kCubeSide + y)[x] = {static_cast<uint8_t>(Level(z)), static_cast<uint8_t>(Level(y)),
                                            static_cast<uint8_t>(Level(x)), 0};
      }
    }
  }
  return b;
}

// Keeps a filter together with the ini tree whose node it is bound to. Tree must stay declared
// before Filter, because members are initialised in that order and the filter is made from the
// tree's first object. The destructor body runs before the members are destroyed, so the filter
// goes while its node still exists. Filter is null when the object's name is not registered.
struct TFilterNode {
  TRef<TIniFile> Tree;
  TObjectFilter* Filter;
  explicit TFilterNode(const std::string& text) : Tree(LoadIni(text)), Filter(CreateObjectFilter(Tree->FirstObject())) {}
  ~TFilterNode() { cv::Free(Filter); }
  TIniObject* Node() const { return Tree->FirstObject(); }
};

std::string FilterText(const std::string& name, const std::string& keys) {
  return "object " + name + ":Filter\n" + keys + "end\n";
}

// Cuts to 0..255 and drops the fraction, so 254.9 gives 254. The negated test also sends a NaN to
// 0, which a plain v <= 0 would let through to the cast.
int32_t Clamp255(double v) {
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : static_cast<int32_t>(v);
}

using TChannelFormula = std::function<int32_t(int32_t)>;
using TPixelFormula = std::function<TFColorA(TFColorA)>;

// Runs the filter on the ramp and on the cube and compares every entry
// with the formula.
void ExpectPerPixel(const std::string& text, const TPixelFormula& formula) {
  // The trace adds the ini text to each failure message, since many cases share this helper. An
  // ASSERT below leaves only the helper; the calling test goes on with its next case.
  SCOPED_TRACE(text);
  TFilterNode f(text);
  ASSERT_NE(f.Filter, nullptr);
  TRef<TSysBitmap> ramp = Ramp();
  // Height 1 asks for a single row of work, yet the loop below expects the result in all 16 rows.
  // That covers the table use of a ramp, where row 0 is computed and repeated downwards.
  f.Filter->Apply(ramp.Get(), kRampWidth, 1);
  for (int32_t y = 0; y < kRampRows; ++y) {
    for (int32_t x = 0; x < kRampWidth; ++x) {
      uint8_t v = static_cast<uint8_t>(x);
      TFColorA want = formula({v, v, v, 0});
      TFColorA got = ramp->Lines32(y)[x];
      ASSERT_EQ(got.B, want.B) << "ramp " << x << " row " << y;
      ASSERT_EQ(got.G, want.G) << "ramp " << x;
      ASSERT_EQ(got.R, want.R) << "ramp " << x;
      ASSERT_EQ(got.A, 255);
    }
  }
  TRef<TSysBitmap> cube = Cube();
  // Apply works in place, so a second, untouched cube supplies the input colours for the formula.
  TRef<TSysBitmap> source = Cube();
  f.Filter->Apply(cube.Get(), kCubeSide, kCubeSide * kCubeSide);
  for (int32_t r = 0; r < kCubeSide * kCubeSide; ++r) {
    for (int32_t x = 0; x < kCubeSide; ++x) {
      TFColorA in = source->Lines32(r)[x];
      TFColorA want = formula(in);
      TFColorA got = cube->Lines32(r)[x];
      ASSERT_EQ(got.B, want.B) << "cube " << x << "," << r << " in " << int(in.R) << "," << int(in.G) << "," << int(in.B);
      ASSERT_EQ(got.G, want.G) << "cube " << x << "," << r;
      ASSERT_EQ(got.R, want.R) << "cube " << x << "," << r;
    }
  }
}

// Lifts a formula for one channel to a whole pixel, with alpha forced to 255. The formula is
// captured by copy because callers pass temporaries that are gone before the pixels are compared.
TPixelFormula PerChannel(const TChannelFormula& f) {
  return [f](TFColorA in) {
    return TFColorA{static_cast<uint8_t>(f(in.B)), static_cast<uint8_t>(f(in.G)), static_cast<uint8_t>(f(in.R)), 255};
  };
}

// Brightness and contrast in single precision, as the formula is stated.
TChannelFormula BrightContrast(int32_t bright, int32_t contrast) {
  // Contrast 0 gives an angle of pi/4 and a gain of about 1, contrast -100 gives pi/2 and a gain
  // of about 0, and contrast 100 gives 0, where the cotangent has no value and the preset 10000
  // stays.
  float angle = static_cast<float>(100 - contrast) * 3.14159265f * 0.0025f;
  float gain = 10000.0f;
  if (std::fabs(angle) > 0.001f) {
    gain = static_cast<float>(std::cos(static_cast<double>(angle)) / std::sin(static_cast<double>(angle)));
    gain = gain < 0.0f ? 0.0f : (gain > 10000.0f ? 10000.0f : gain);
  }
  // The offset turns the line about mid-grey. With brightness 0 and gain 10000 it is -9999 * 0.5 *
  // 255 = -1274872.5, so 127 lands below 0 and 128 at about 5127, which is cut to 255. With gain 0
  // it is 127.5, which truncates to 127.
  float offset = (static_cast<float>(bright) / 255.0f * gain + (1.0f - gain) * 0.5f) * 255.0f;
  return [gain, offset](int32_t x) { return Clamp255(static_cast<float>(x) * gain + offset); };
}

TEST(ColourFilters, BrightContrastAgainstItsFormulaAndItsEdges) {
  for (auto [bright, contrast] : std::vector<std::pair<int, int>>{{0, 0}, {100, 0}, {-100, 0}, {0, 100}, {0, -100},
                                                                  {40, -30}, {-70, 55}, {500, -500}}) {
    // The filter must limit its own keys: the text still carries 500 and -500, while the formula
    // gets 100 and -100.
    int32_t b = std::clamp(bright, -100, 100), c = std::clamp(contrast, -100, 100);
    ExpectPerPixel(FilterText("BrightContrast", "bright=" + std::to_string(bright) + "\ncontrast=" +
                                                    std::to_string(contrast) + "\n"),
                   PerChannel(BrightContrast(b, c)));
  }
  // The stated edges: with both 0 the gain is just below 1, so 129..255
  // come out one lower; contrast -100 gives 127 everywhere; contrast 100
  // cuts at 128.
  ExpectPerPixel(FilterText("BrightContrast", ""), PerChannel([](int32_t x) { return x <= 128 ? x : x - 1; }));
  ExpectPerPixel(FilterText("BrightContrast", "contrast=-100\n"), PerChannel([](int32_t) { return 127; }));
  ExpectPerPixel(FilterText("BrightContrast", "contrast=100\n"), PerChannel([](int32_t x) { return x < 128 ? 0 : 255; }));
  TFilterNode f(FilterText("BrightContrast", ""));
  auto* bc = static_cast<TBrightContrastGenerator*>(f.Filter);
  // This is the float next below 1. The offset follows from it: 0.00000006 * 0.5 * 255 is about
  // 0.0000076, too little to lift 129 * Gain back to 129 before truncation. Computing the gain in
  // another precision would shift these values.
  EXPECT_EQ(bc->Gain, 0.99999994f);
  EXPECT_NEAR(bc->Offset, 0.0000076, 0.0000002);
}

TEST(ColourFilters, InvertAndLevels) {
  ExpectPerPixel(FilterText("Invert", ""), PerChannel([](int32_t x) { return 255 - x; }));
  // Levels as stated, with the range closed at Min when Max lies below it.
  auto levels = [](int32_t lo, int32_t med, int32_t hi) {
    if (hi < lo) hi = lo;
    // With lo equal to hi the scale is 1 instead of a division by zero. Then x = lo gives 0 and x
    // = lo + 1 gives pow(1, gamma) = 1, hence 255, which makes the threshold.
    float scale = lo == hi ? 1.0f : 1.0f / static_cast<float>(hi - lo);
    // Med 0 gives gamma 1, a straight line, and Med 50 gives 50 / 150 = 0.33, which brightens the
    // middle. Med -100 would divide by zero and gets 10 directly; Med 100 gives 0 and is raised to
    // 0.1 on the next line.
    float gamma = med == -100 ? 10.0f : static_cast<float>(100 - med) / static_cast<float>(med + 100);
    gamma = std::min(std::max(gamma, 0.1f), 10.0f);
    return [=](int32_t x) {
      // Inputs below lo are held at 0, since pow of a negative base with a fractional exponent is
      // NaN. Inputs above hi give more than 1 and are cut by Clamp255.
      float v = static_cast<float>(std::max(x - lo, 0));
      return Clamp255(255.0 * std::pow(static_cast<double>(v * scale), static_cast<double>(gamma)));
    };
  };
  struct Case {
    int32_t lo, med, hi;
  } cases[] = {{0, 0, 255}, {20, 0, 200}, {0, 50, 255}, {0, -100, 255}, {0, 100, 255}, {10, -60, 240}};
  for (const Case& c : cases) {
    ExpectPerPixel(FilterText("Levels", "Min=" + std::to_string(c.lo) + "\nMed=" + std::to_string(c.med) +
                                            "\nMax=" + std::to_string(c.hi) + "\n"),
                   PerChannel(levels(c.lo, c.med, c.hi)));
  }
  // Linear by default; Min = Max is a threshold at Min; Min above Max is
  // the threshold at Min too, where the stated scale would be negative.
  ExpectPerPixel(FilterText("Levels", ""), PerChannel([](int32_t x) { return x; }));
  ExpectPerPixel(FilterText("Levels", "Min=100\nMax=100\n"), PerChannel([](int32_t x) { return x <= 100 ? 0 : 255; }));
  ExpectPerPixel(FilterText("Levels", "Min=200\nMax=50\nMed=30\n"),
                 PerChannel([](int32_t x) { return x <= 200 ? 0 : 255; }));
  // Keys out of range are limited before use: Min -40 counts as 0, Max 900 as 255 and Med -300 as
  // -100.
  ExpectPerPixel(FilterText("Levels", "Min=-40\nMax=900\nMed=-300\n"), PerChannel(levels(0, -100, 255)));
}

TEST(ColourFilters, TheColorizationFamily) {
  // One formula per family for a single channel: x is the input value, q the tint's value in that
  // channel, t the strength from 0 to 256, and in the whole pixel, which only the luma version
  // reads.
  struct Case {
    const char* name;
    int32_t (*channel)(int32_t x, int32_t q, int32_t t, TFColorA in);
  } families[] = {
      {"Colorization",
       [](int32_t x, int32_t q, int32_t t, TFColorA in) {
         // The weights add up to 68275, more than 65536, so white has a luma of 265 and not 255.
         // The result can therefore leave the byte range and is clamped later.
         int32_t luma = (13933 * in.R + 46871 * in.G + 7471 * in.B) / 65536;
         int32_t m = luma * q / 128;
         return x + (m - x) * t / 256;
       }},
      {"Colorisation2",
       [](int32_t x, int32_t q, int32_t t, TFColorA) {
         int32_t m = x * q / 256;
         // Here m is at most x, so the difference is zero or negative and the rounding direction
         // matters. For x = 100, q = 128, t = 84 the term is -50 * 84 / 256 = -16.4; floor gives
         // -17 and a result of 83, where integer division would give 84.
         return x + static_cast<int32_t>(std::floor((m - x) * t / 256.0));
       }},
      {"Colorisation3",
       [](int32_t x, int32_t q, int32_t t, TFColorA) {
         int32_t m = std::min(x * q / 128, 255);
         return x + (m - x) * t / 256;
       }},
  };
  struct Amounts {
    const char* color;
    int32_t amount;
  } amounts[] = {{"#808080", 100}, {"155,130,99", 60}, {"#6B7E92", 33}, {"#FF2000", 0}, {"", 100}};
  for (const Case& family : families) {
    for (const Amounts& a : amounts) {
      uint32_t color = ParseColor(TByteString(a.color), 0);
      int32_t qr = color >> 16 & 255, qg = color >> 8 & 255, qb = color & 255;
      // Percent becomes a weight out of 256, rounded to nearest: 60 gives 153.6 and so 154, 33
      // gives 84, and 100 gives exactly 256, a full replacement by m.
      int32_t t = static_cast<int32_t>(std::nearbyint(a.amount / 100.0 * 256));
      auto channel = family.channel;
      ExpectPerPixel(FilterText(family.name, std::string("Color=") + a.color + "\nAmount=" + std::to_string(a.amount) +
                                                 "\n"),
                     [=](TFColorA in) {
                       auto out = [&](int32_t x, int32_t q) {
                         // The clamp has to come before the cast: 265 would otherwise wrap round
                         // to 9.
                         return static_cast<uint8_t>(std::clamp(channel(x, q, t, in), 0, 255));
                       };
                       return TFColorA{out(in.B, qb), out(in.G, qg), out(in.R, qr), 255};
                     });
    }
  }
  // Amount 0 changes nothing; grey at 100 maps white to 255 (265 clamped).
  TFilterNode f(FilterText("Colorization", "Color=#808080\n"));
  TRef<TSysBitmap> ramp = Ramp();
  f.Filter->Apply(ramp.Get(), kRampWidth, 1);
  EXPECT_EQ(ramp->Lines32(0)[255].R, 255);
  EXPECT_EQ(f.Filter->GetKind(), kFilterKindCross);
}

// The 8-bit hue, saturation and lightness of the skin tints, written out
// from their definition.
void RgbToHsl(int32_t r, int32_t g, int32_t b, int32_t& h, int32_t& s, int32_t& l) {
  // Hue is counted with 42.5 per sixth of the circle, so red is 0, green 85, blue 170 and a full
  // turn 255. Saturation and hue use the unrounded lightness; rounding happens once, at the end.
  // Pure red has lightness 127.5, takes the lower branch with saturation 255, and is stored with
  // lightness 128, as nearbyint rounds halves to even.
  int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double lf = (mx + mn) * 0.5, hf = 0, sf = 0;
  // Greys keep hue and saturation 0, which avoids dividing by a zero difference. When the channels
  // differ, their sum is at most 509, so 511 minus the sum stays at 2 or more.
  if (mx != mn) {
    double d = mx - mn;
    sf = lf < 128 ? d * 255 / (mx + mn) : d * 255 / (511 - mx - mn);
    hf = r == mx ? (g - b) / d : (g == mx ? 2 + (b - r) / d : 4 + (r - g) / d);
    hf *= 42.5;
    if (hf < 0) hf += 255;
    else if (hf > 255) hf -= 255;
  }
  h = static_cast<int32_t>(std::nearbyint(hf));
  s = static_cast<int32_t>(std::nearbyint(sf));
  l = static_cast<int32_t>(std::nearbyint(lf));
}

// Reads one channel off the hue circle: it rises from m1 to m2 over the first sixth, stays at m2
// for two sixths, falls over the next and rests at m1. The wrap handles the shift of 85 either way
// that HslToRgb applies for red and blue.
int32_t HslChannel(double m1, double m2, double x) {
  if (x > 255) x -= 255;
  else if (x < 0) x += 255;
  double v = x < 42.5 ? m1 + (m2 - m1) * x / 42.5 : x < 127.5 ? m2 : x < 170 ? m1 + (m2 - m1) * (170 - x) / 42.5 : m1;
  return static_cast<int32_t>(std::nearbyint(v * 255));
}

void HslToRgb(int32_t h, int32_t s, int32_t l, int32_t& r, int32_t& g, int32_t& b) {
  if (s == 0) {
    r = g = b = l;
    return;
  }
  // m1 and m2 are the lowest and highest channel as fractions of 1. For hue 0, saturation 255,
  // lightness 128 they are 1/255 and 1, which gives 255, 1, 1: pure red does not survive the round
  // trip unchanged, and the filter is held to the same result.
  double m2 = l < 128 ? l * (255.0 + s) / 65025 : (l + s - l * s / 255.0) / 255;
  double m1 = l * 2 / 255.0 - m2;
  r = HslChannel(m1, m2, h + 85);
  g = HslChannel(m1, m2, h);
  b = HslChannel(m1, m2, h - 85);
}

TEST(ColourFilters, HueSaturationLightness) {
  struct Case {
    int32_t hue, saturation, lightness;
  } cases[] = {{180, 0, 0}, {-180, 0, 0}, {90, 0, 0}, {-45, 30, -20}, {0, 100, 0}, {0, -100, 0},
               {0, 0, 100}, {0, 0, -100}, {10, -35, 60}, {400, 0, 0}};
  for (const Case& c : cases) {
    int32_t hue = std::clamp(c.hue, -180, 180);
    // Hue degrees map to 256 steps per turn: 180 gives 128 and -45 gives -32. Saturation and
    // lightness scale by 2.56, so 30 becomes 77 and 100 becomes 256, enough to saturate any start
    // value.
    int32_t dh = static_cast<int32_t>(std::nearbyint(hue / 360.0 * 256));
    int32_t ds = static_cast<int32_t>(std::nearbyint(c.saturation * 2.56));
    int32_t dl = static_cast<int32_t>(std::nearbyint(c.lightness * 2.56));
    ExpectPerPixel(FilterText("HSL", "Hue=" + std::to_string(c.hue) + "\nSaturation=" + std::to_string(c.saturation) +
                                         "\nLightness=" + std::to_string(c.lightness) + "\n"),
                   [=](TFColorA in) {
                     int32_t h, s, l, r, g, b;
                     RgbToHsl(in.R, in.G, in.B, h, s, l);
                     // The shift is never below -128, so adding 256 keeps the left side of %
                     // positive; hue 10 shifted by -128 becomes 138. Hue wraps, while saturation
                     // and lightness stop at their ends.
                     h = (h + dh + 256) % 256;
                     s = std::clamp(s + ds, 0, 255);
                     l = std::clamp(l + dl, 0, 255);
                     HslToRgb(h, s, l, r, g, b);
                     auto byte = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
                     return TFColorA{byte(b), byte(g), byte(r), 255};
                   });
  }
  // Both half turns shift the hue by 128.
  TFilterNode plus(FilterText("HSL", "Hue=180\n")), minus(FilterText("HSL", "Hue=-180\n"));
  TRef<TSysBitmap> a = Cube(), b = Cube();
  plus.Filter->Apply(a.Get(), kCubeSide, kCubeSide * kCubeSide);
  minus.Filter->Apply(b.Get(), kCubeSide, kCubeSide * kCubeSide);
  for (int32_t r = 0; r < kCubeSide * kCubeSide; ++r) {
    for (int32_t x = 0; x < kCubeSide; ++x) {
      ASSERT_EQ(a->Lines32(r)[x].R, b->Lines32(r)[x].R);
      ASSERT_EQ(a->Lines32(r)[x].B, b->Lines32(r)[x].B);
    }
  }
  EXPECT_EQ(plus.Filter->GetKind(), kFilterKindCross);
  EXPECT_EQ(plus.Filter->GetParamCount(), 3);
}

TEST(ColourFilters, RegistryBindingAndRevisions) {
  // The lower-case name must still find the filter, whose caption then shows the registered
  // spelling.
  TFilterNode levels(FilterText("levels", "Min=3\n"));
  ASSERT_NE(levels.Filter, nullptr);
  EXPECT_NE(dynamic_cast<TLevelsGenerator*>(levels.Filter), nullptr);
  EXPECT_EQ(levels.Filter->Caption, u"Levels");
  TFilterNode unknown(FilterText("Sharpen", ""));
  EXPECT_EQ(unknown.Filter, nullptr);

  // A node without an id gets a new GUID; one with an empty id too.
  std::u16string id = GetValue(levels.Node()->FindItem(u"id"));
  // 38 characters are 32 hex digits, four hyphens and two braces, which puts the first hyphen at
  // index 9.
  ASSERT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), u'{');
  EXPECT_EQ(id[9], u'-');
  for (char16_t c : id) EXPECT_TRUE(c == u'{' || c == u'}' || c == u'-' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
  EXPECT_EQ(levels.Filter->Id.ToUnicode(), id);
  TFilterNode empty(FilterText("Invert", "id=\n$rev=4\n"));
  EXPECT_EQ(GetValue(empty.Node()->FindItem(u"id")).size(), 38u);
  EXPECT_EQ(empty.Filter->Revision, 4);

  // A bound filter serves its own node again, and no node of another id or
  // revision.
  TRef<TIniFile> other = LoadIni(FilterText("Levels", "id=" + std::string(levels.Filter->Id.View()) + "\n$rev=1\n") +
                                 FilterText("Levels", "id={X}\n"));
  EXPECT_TRUE(levels.Filter->Bind(levels.Node()));
  // The first node has the same id but revision 1 against the filter's 0; the second has another
  // id. Both refusals leave the filter on its old node, as the IncRevision below still writes to
  // that one.
  EXPECT_FALSE(levels.Filter->Bind(other->FirstObject()));
  EXPECT_FALSE(levels.Filter->Bind(other->NextObject(other->FirstObject())));
  levels.Filter->IncRevision();
  EXPECT_EQ(GetValue(levels.Node()->FindItem(u"$rev")), u"1");
  EXPECT_TRUE(levels.Filter->Bind(other->FirstObject()));
  EXPECT_EQ(levels.Filter->Node, other->FirstObject());

  // SetParamText writes only changes, and moves the revision on.
  ASSERT_TRUE(levels.Filter->Bind(levels.Node()));
  EXPECT_FALSE(levels.Filter->SetParamText(0, u"3"));
  EXPECT_TRUE(levels.Filter->SetParamText(0, u"9"));
  EXPECT_EQ(levels.Filter->GetParamText(0), u"9");
  EXPECT_EQ(levels.Filter->Revision, 2);
  EXPECT_EQ(levels.Filter->GetParamText(7), u"");
}

TEST(ColourFilters, ChainsKindsKeysAndOrder) {
  TRef<TIniFile> tree = LoadIni(FilterText("Invert", "$rev=2\n") + FilterText("Levels", "Min=100\nMax=100\n$rev=3\n") +
                                FilterText("Colorization", "Disable=1\n") + FilterText("Levels", "Disable=1\n"));
  TIniObject* nodes[4];
  nodes[0] = tree->FirstObject();
  for (int i = 1; i < 4; ++i) nodes[i] = tree->NextObject(nodes[i - 1]);
  // Added in node order: each new filter goes in front.
  TObjectFilter* chain = nullptr;
  for (TIniObject* n : {nodes[0], nodes[1]}) chain = LinkFilter(CreateObjectFilter(n), chain);
  EXPECT_EQ(GetFilterChainKind(chain), kFilterKindChannel);
  // The expected key 5 matches the sum of the revisions 2 and 3, so raising either one changes it.
  EXPECT_EQ(GetFilterChainKey(chain), u"5");
  TRef<TSysBitmap> ramp = Ramp();
  // The chain is applied from its tail to its head: Levels is in front, yet Invert, added first,
  // runs first. An input of 154 inverts to 101 and gives 255; 155 inverts to 100 and gives 0.
  ApplyFilterChain(chain, ramp.Get(), kRampWidth, 1);
  // Inverted first, then cut at 100.
  for (int32_t x = 0; x < kRampWidth; ++x) EXPECT_EQ(ramp->Lines32(5)[x].G, 255 - x > 100 ? 255 : 0) << x;

  // A disabled cross-channel filter reports the chain behind it.
  TObjectFilter* disabled = CreateObjectFilter(nodes[2]);
  EXPECT_EQ(disabled->GetKind(), kFilterKindNone);
  // The chain takes over the filters linked into it, so the one FreeFilterChain call below also
  // releases disabled and cross.
  chain = LinkFilter(disabled, chain);
  EXPECT_EQ(disabled->GetKind(), kFilterKindChannel);
  EXPECT_EQ(GetFilterChainKind(chain), kFilterKindChannel);
  TRef<TIniFile> crossTree = LoadIni(FilterText("Colorisation3", ""));
  TObjectFilter* cross = CreateObjectFilter(crossTree->FirstObject());
  chain = LinkFilter(cross, chain);
  EXPECT_EQ(GetFilterChainKind(chain), kFilterKindCross);
  FreeFilterChain(chain);
  // Two Levels and one HSL.
  TRef<TIniFile> mixed = LoadIni(FilterText("Levels", "") + FilterText("HSL", "") + FilterText("Levels", ""));
  chain = nullptr;
  for (TIniObject* n = mixed->FirstObject(); n; n = mixed->NextObject(n)) chain = LinkFilter(CreateObjectFilter(n), chain);
  EXPECT_EQ(GetFilterChainKind(chain), kFilterKindCross);
  FreeFilterChain(chain);

  TObjectFilter* alone = CreateObjectFilter(nodes[3]);
  EXPECT_EQ(GetFilterChainKind(alone), kFilterKindNone);
  EXPECT_EQ(GetFilterChainKey(alone), u"");
  EXPECT_EQ(GetFilterChainKind(nullptr), kFilterKindNone);
  FreeFilterChain(alone);

  TObjectFilter* a = CreateObjectFilter(nodes[0]);
  TObjectFilter* b = CreateObjectFilter(nodes[1]);
  // Linking a and then b gives b before a; reversing relinks the same objects and returns a as the
  // new head.
  TObjectFilter* reversed = ReverseFilterChain(LinkFilter(b, LinkFilter(a, nullptr)));
  EXPECT_EQ(reversed, a);
  // Detaching clears a's link and hands b back, so the two need a release each.
  EXPECT_EQ(DetachFilterNext(a), b);
  EXPECT_EQ(a->Next, nullptr);
  FreeFilterChain(a);
  FreeFilterChain(b);

  TRef<TSysBitmap> y8 = TRef<TSysBitmap>::Adopt(CreateSysBitmap(4, 4, Y8));
  TFilterNode invert(FilterText("Invert", ""));
  EXPECT_THROW(invert.Filter->Apply(y8.Get(), 4, 4), EAssertionFailed);
}

TEST(ColourFilters, DescriptionsCaptionsAndPresets) {
  TFilterNode bc(FilterText("BrightContrast", ""));
  TFilterParamInfoArray infos = bc.Filter->GetParamInfos();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].Id.View(), "Bright");
  EXPECT_EQ(infos[0].Caption, u"Brightness");
  EXPECT_EQ(infos[0].Minimum, -100);
  EXPECT_EQ(infos[1].Caption, u"Contrast");
  TFilterNode levels(FilterText("Levels", ""));
  infos = levels.Filter->GetParamInfos();
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[2].Id.View(), "Max");
  EXPECT_EQ(infos[2].Default, 255);
  TFilterNode invert(FilterText("Invert", ""));
  EXPECT_EQ(invert.Filter->GetParamCount(), 0);

  // A change of language makes the descriptions again.
  SetTranslateHook([](const std::u16string& section, const std::u16string& key, const std::u16string& text) {
    if (section.empty()) return std::u16string(u"de");
    if (section == u"Objects" && key == u"filteropt_Brightness") return std::u16string(u"Helligkeit");
    if (section == u"ColorCorrect" && key == u"Sepia") return std::u16string(u"Sepiaton");
    return text;
  });
  EXPECT_EQ(bc.Filter->GetParamInfos()[0].Caption, u"Helligkeit");

  TFilterNode colour(FilterText("Colorization", "Preset=Sepia\nColor=155,130,99\n"));
  EXPECT_EQ(colour.Filter->GetCaption(), u"Colorization: Sepiaton");
  // Fetched while the hook is set, so DisplayName is translated; Name stays the untranslated key
  // that the ini text stores.
  std::vector<TColorPreset> presets = GetColorizationPresets();
  SetTranslateHook(nullptr);
  EXPECT_EQ(bc.Filter->GetParamInfos()[0].Caption, u"Brightness");
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets[1].Name, u"Sepia");
  EXPECT_EQ(presets[1].Color, u"155,130,99");
  EXPECT_EQ(presets[1].DisplayName, u"Sepiaton");
  EXPECT_EQ(presets[3].Color, u"");

  EXPECT_EQ(colour.Filter->GetParamText(0), u"155,130,99");
  // Changing a parameter by hand removes the Preset key, since the values no longer match the
  // preset, and the caption loses its suffix.
  ASSERT_TRUE(colour.Filter->SetParamText(1, u"40"));
  EXPECT_EQ(colour.Node()->FindItem(u"Preset"), nullptr);
  EXPECT_EQ(colour.Filter->GetCaption(), u"Colorization");
}

}  // namespace
}  // namespace cv
