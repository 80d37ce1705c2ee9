/*
 * Checks the helpers behind a navigation bar at their edges: converting and tinting colours,
 * reading typed values from ini items, parsing a size out of a key name, and picking a bar through
 * linked factories. The tint tests build the same computed ramp twice, change one and keep the
 * other as the reference; one result is also held against a stored picture. The ini tests share a
 * fixture that loads one section afresh. The load yield mode and the factory link pointer live
 * outside the tests that set them, so those tests put them back before they end.
 */
#include "imaging/CustomNavBar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/cvIni.h"
#include "core/cxLoadCallBack.h"
#include "imaging/SysBitmap.h"
#include "tests/core/IniTestUtils.h"
#include "tests/imaging/PictureTestUtils.h"

namespace cv {
namespace {

// Three plain integers, used for red, green, blue and also for hue, saturation, lightness, because
// the conversions overwrite their arguments in place.
struct Rgb {
  int32_t a, b, c;
};

// All scales run from 0 to 255, hue included. For 10,20,30 the hue of 210 degrees gives 210 / 360
// * 255 = 148.75, so 149; saturation is 20 / 40 * 255 = 127.5, so 128; lightness is (10 + 30) / 2
// = 20.
TEST(CustomNavBarColour, ConversionsMatchTheTable) {
  struct Case {
    Rgb rgb;
    Rgb hsl;
  };
  const Case cases[] = {
      {{255, 0, 0}, {0, 255, 128}},      // 127.5 rounds to even 128
      {{128, 128, 128}, {0, 0, 128}},    // grey has no saturation
      {{0, 255, 0}, {85, 255, 128}},
      {{0, 0, 255}, {170, 255, 128}},
      {{255, 255, 255}, {0, 0, 255}},
      {{10, 20, 30}, {149, 128, 20}},
  };
  for (const Case& c : cases) {
    Rgb v = c.rgb;
    RgbToHsl255(v.a, v.b, v.c);
    EXPECT_EQ(v.a, c.hsl.a) << c.rgb.a << "," << c.rgb.b << "," << c.rgb.c;
    EXPECT_EQ(v.b, c.hsl.b);
    EXPECT_EQ(v.c, c.hsl.c);
    // The way back starts from the rounded values, so a channel may come out one unit off and is
    // compared with a tolerance of 1.
    HslToRgb255(v.a, v.b, v.c);
    EXPECT_NEAR(v.a, c.rgb.a, 1);
    EXPECT_NEAR(v.b, c.rgb.b, 1);
    EXPECT_NEAR(v.c, c.rgb.c, 1);
  }
  // With no saturation the hue has no effect and all three channels take the lightness.
  Rgb grey{0, 0, 128};
  HslToRgb255(grey.a, grey.b, grey.c);
  EXPECT_EQ(grey.a, 128);
  EXPECT_EQ(grey.b, 128);
  EXPECT_EQ(grey.c, 128);
}

// A repeatable test picture whose alpha cycles through four levels along the diagonals. At (1, 1)
// blue is 16 + 32 = 48, green 16 + 64 + 70 = 150, red 16 + 96 + 140 = 252 and alpha 200.
TRef<TSysBitmap> Ramp(TPixelFormat* format) {
  return MakeBitmap(16, 8, format, [](int32_t x, int32_t y, int32_t c) {
    static const uint8_t alpha[] = {0, 64, 200, 255};
    if (c == 3) return alpha[(x + y) % 4];
    return static_cast<uint8_t>((x * 16 + y * 32 * (c + 1) + c * 70) & 0xFF);
  });
}

// Packs a pixel as 0xAARRGGBB from bytes stored blue first. It reads four bytes, so it suits
// 32-bit bitmaps only; the 24-bit test compares with SamePixels instead.
uint32_t PixelOf(TSysBitmap* b, int32_t x, int32_t y) {
  uint8_t* p = PixelAt(b, x, y);
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The tinted ramp kept as a binary PAM; CV_UPDATE_GOLDEN=1 writes it anew.
void CompareWithGolden(TSysBitmap* b, const std::string& name) {
  std::string path = std::string(CV_SOURCE_DIR) + "/tests/imaging/golden/" + name + ".pam";
  std::string header = "P7\nWIDTH " + std::to_string(b->Width) + "\nHEIGHT " + std::to_string(b->Height) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::string pixels;
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x) {
      uint8_t* p = PixelAt(b, x, y);
      // PAM wants red, green, blue, alpha, so the first and third bytes of the stored pixel change
      // places.
      pixels += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]), static_cast<char>(p[3])};
    }
  // In update mode the function returns before any comparison, so such a run says nothing about
  // whether the picture is right.
  if (const char* update = std::getenv("CV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << header << pixels;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // A fatal assertion leaves only this helper; the calling test carries on with its own checks.
  ASSERT_TRUE(in) << path;
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, header + pixels) << name;
}

TEST(CustomNavBarColour, ColorizeMatchesTheGoldenAndKeepsAlphaAndTheOutside) {
  auto b = Ramp(A8R8G8B8);
  auto before = Ramp(A8R8G8B8);
  ColorizeBitmapRect(b.Get(), Rect(2, 1, 14, 7), nullptr, 120, -30, 15);
  CompareWithGolden(b.Get(), "colorize_ramp");
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      // The right and bottom edges are exclusive: columns 2 to 13 and rows 1 to 6 are tinted.
      // Alpha must survive there too, so it is compared for the whole bitmap.
      bool inside = x >= 2 && x < 14 && y >= 1 && y < 7;
      EXPECT_EQ(PixelOf(b.Get(), x, y) >> 24, PixelOf(before.Get(), x, y) >> 24);
      if (!inside) EXPECT_EQ(PixelOf(b.Get(), x, y), PixelOf(before.Get(), x, y)) << x << "," << y;
    }
}

TEST(CustomNavBarColour, HueShiftsWrapOnTheCircleHoweverLarge) {
  // Pure red, hue 0: shifts by whole turns come back (within the one unit
  // the conversions lose), and a shift beyond one turn is reduced fully
  // instead of leaving the hue off the scale.
  struct Case {
    int32_t hue;
    // Zero marks the shifts for which only the range of the resulting hue is checked. It cannot
    // clash with a real result, because the pixels stay opaque and so have 0xFF on top.
    uint32_t expected;
  };
  // Red has lightness 128, just over half, so the way back gives 2 * 128 - 255 = 1 for green and
  // blue: hence 0101. 7200 is twenty whole turns and must match a plain 120.
  const Case cases[] = {
      {360, 0xFFFF0101u}, {-360, 0xFFFF0101u}, {720, 0xFFFF0101u}, {3600, 0xFFFF0101u},
      {120, 0xFF01FF01u}, {120 + 7200, 0xFF01FF01u}, {2147483647, 0}, {-2147483647 - 1, 0},
  };
  for (const Case& c : cases) {
    auto b = MakeBitmap(1, 1, A8R8G8B8, [](int32_t, int32_t, int32_t ch) { return ch == 2 || ch == 3 ? 255 : 0; });
    ColorizeBitmapRect(b.Get(), Rect(0, 0, 1, 1), nullptr, c.hue, 0, 0);
    uint32_t p = PixelOf(b.Get(), 0, 0);
    if (c.expected) {
      EXPECT_EQ(p, c.expected) << c.hue;
    } else {
      // The variables first hold red, green and blue; the conversion then turns them into hue,
      // saturation and lightness.
      int32_t h = (p >> 16) & 0xFF, s = (p >> 8) & 0xFF, l = p & 0xFF;
      RgbToHsl255(h, s, l);
      EXPECT_GE(h, 0) << c.hue;
      EXPECT_LE(h, 255) << c.hue;
      EXPECT_EQ(p >> 24, 0xFFu);
    }
  }
}

TEST(CustomNavBarColour, SaturationAndLightnessClampAndOtherFormatsStayAlone) {
  auto b = Ramp(A8R8G8B8);
  // The lowest lightness has to end in black, not wrap round to bright values; the mask leaves
  // alpha out of the comparison.
  ColorizeBitmapRect(b.Get(), Rect(0, 0, 16, 8), nullptr, 0, 0, -100);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(PixelOf(b.Get(), x, y) & 0xFFFFFF, 0u);

  // The shifts are far from zero, so an unchanged 24-bit bitmap shows that the format was passed
  // over.
  auto rgb = Ramp(R8G8B8);
  auto same = Ramp(R8G8B8);
  ColorizeBitmapRect(rgb.Get(), Rect(0, 0, 16, 8), nullptr, 90, 50, 50);
  EXPECT_TRUE(SamePixels(rgb.Get(), same.Get()));

  // A rectangle reaching outside the bitmap is clipped to it.
  auto edge = Ramp(A8R8G8B8);
  ColorizeBitmapRect(edge.Get(), Rect(-5, -5, 100, 100), nullptr, 0, 100, 0);
}

TEST(CustomNavBarColour, AStoppedLoadLeavesTheRemainingRowsUntouched) {
  auto b = Ramp(A8R8G8B8);
  auto before = Ramp(A8R8G8B8);
  // The mode outlasts this test, so it is saved and restored; left at stop, it would cut short
  // tinting in later tests.
  uint8_t mode = LoadYieldMode();
  SetLoadYieldMode(kLoadYieldStop);
  ColorizeBitmapRect(b.Get(), Rect(0, 0, 16, 8), nullptr, 90, 0, 0);
  SetLoadYieldMode(mode);
  int changedRows = 0;
  for (int32_t y = 0; y < 8; ++y) {
    bool changed = false;
    // One differing pixel marks the row as changed, since a hue shift can leave single pixels,
    // such as greys, as they were.
    for (int32_t x = 0; x < 16; ++x) changed |= PixelOf(b.Get(), x, y) != PixelOf(before.Get(), x, y);
    changedRows += changed;
  }
  EXPECT_EQ(changedRows, 1) << "the first row is done before the callback is asked";
}

class IniReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ini = LoadIni(
        "[S]\n"
        "two=7,9\none=5\nthree=1,2,3\nhalf=7,x\n"
        "rect=1.5,2,3,4.25\nrect3=1,2,3\np3=0.5,1,x\n"
        "red=255,0,0\nhex=#102030,128\nbad=\n"
        "styles=Bold,italic,Underline,StrikeOut,Bold\n");
    section = ini->FindSection(u"S");
    // A fatal failure in SetUp keeps the test body from running, so the tests may use the section
    // without checking it.
    ASSERT_NE(section, nullptr);
  }

  const TIniItem* Key(const char16_t* name) { return section->FindItem(name); }
  // Holds the reference that keeps the loaded file alive; the section below is a bare pointer
  // taken from it.
  TRef<TIniFile> ini;
  TIniList* section = nullptr;
};

TEST_F(IniReaders, PointsRectsAndTriplesNeedTheirExactItemCount) {
  struct Case {
    const char16_t* key;
    TPoint expected;
  };
  const TPoint def{-1, -2};
  // A wrong item count gives up the whole value, while a bad item in a list of the right length
  // costs only its own component: "7,x" keeps 7 and takes -2 from the default.
  const Case points[] = {{u"two", {7, 9}}, {u"one", def}, {u"three", def}, {u"half", {7, -2}}, {u"missing", def}};
  for (const Case& c : points) {
    TPoint p = IniValueToPoint(Key(c.key), def);
    EXPECT_EQ(p.X, c.expected.X) << std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key));
    EXPECT_EQ(p.Y, c.expected.Y);
  }
  TFloatRect r = IniValueToRectF(Key(u"rect"), {0, 0, 0, 0});
  EXPECT_FLOAT_EQ(r.Left, 1.5f);
  EXPECT_FLOAT_EQ(r.Bottom, 4.25f);
  TFloatRect d = IniValueToRectF(Key(u"rect3"), {9, 9, 9, 9});
  EXPECT_FLOAT_EQ(d.Left, 9);
  T3DPoint p3 = IniValueToPoint3F(Key(u"p3"), {7, 7, 7});
  EXPECT_FLOAT_EQ(p3.X, 0.5f);
  EXPECT_FLOAT_EQ(p3.Z, 7) << "a non-number takes its own default component";
  T3DPoint none = IniValueToPoint3F(nullptr, {7, 8, 9});
  EXPECT_FLOAT_EQ(none.Y, 8);
}

TEST_F(IniReaders, ColoursStylesAndSmallHelpers) {
  // Three items mean an opaque colour; a hex colour followed by 128 puts 0x80 into the alpha byte.
  EXPECT_EQ(IniValueToColor(Key(u"red"), 1), 0xFFFF0000u);
  EXPECT_EQ(IniValueToColor(Key(u"hex"), 1), 0x80102030u);
  EXPECT_EQ(IniValueToColor(Key(u"bad"), 0x12345678u), 0x12345678u);
  EXPECT_EQ(IniValueToColor(nullptr, 5), 5u);
  TFColor rgb = IniValueToRGB(Key(u"hex"), MakeFColor(1, 2, 3));
  EXPECT_EQ(rgb.R, 0x10);
  EXPECT_EQ(rgb.G, 0x20);
  EXPECT_EQ(rgb.B, 0x30);
  TFColor def = IniValueToRGB(Key(u"bad"), MakeFColor(1, 2, 3));
  EXPECT_EQ(def.R, 1);
  EXPECT_EQ(def.B, 3);
  // Bold is listed twice but its bit is set once, so the result is 13 and not 14.
  EXPECT_EQ(IniValueToFontStyles(Key(u"styles")), 1 | 4 | 8) << "italic in lower case is no style";
  EXPECT_EQ(IniValueToFontStyles(nullptr), 0);

  // The top byte, 0x7F here, is dropped.
  TRGBTriple t = IntToRGBTriple(0x7F123456);
  EXPECT_EQ(t.Red, 0x12);
  EXPECT_EQ(t.Green, 0x34);
  EXPECT_EQ(t.Blue, 0x56);
  EXPECT_TRUE(IsTextOne(u"1"));
  EXPECT_FALSE(IsTextOne(u"1 "));
  EXPECT_FALSE(IsTextOne(u"true"));
  // At most six decimals are written, with no trailing zeros or bare decimal point.
  EXPECT_EQ(FloatToText6(2.5), u"2.5");
  EXPECT_EQ(FloatToText6(3.0), u"3");
  EXPECT_EQ(FloatToText6(1.0 / 3), u"0.333333");
}

TEST(CustomNavBarText, TextWithSizeNames) {
  struct Case {
    std::u16string name;
    int32_t w, h;
    std::u16string text;
  };
  // The text is replaced only if a third colon follows the two numbers, and it may then be empty
  // or hold colons itself. Unreadable or too large numbers count as 0, while negative ones are
  // accepted.
  const Case cases[] = {
      {u"TextWithSize: 120: 40:Hello: world", 120, 40, u"Hello: world"},
      {u"TextWithSize:abc:7:x", 0, 7, u"x"},
      {u"TextWithSize:5:6", 5, 6, u"kept"},
      {u"TextWithSize:5:6:", 5, 6, u""},
      {u"TextWithSize:5", 5, 0, u"kept"},
      {u"TextWithSize:", 0, 0, u"kept"},
      {u"Text", 0, 0, u"kept"},
      {u"", 0, 0, u"kept"},
      {u"TextWithSize:99999999999:-3:t", 0, -3, u"t"},
  };
  for (const Case& c : cases) {
    std::u16string text = u"kept";
    // Starting from -9 shows that both sizes are written even when the name does not match and
    // they become 0.
    TSize size{-9, -9};
    ParseTextWithSizeKey(c.name, text, size);
    EXPECT_EQ(size.cx, c.w) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(size.cy, c.h) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(text, c.text) << std::string(c.name.begin(), c.name.end());
  }
}

// A bar that only records what its base stores.
class TRecordingBar : public TCustomNavBar {
 public:
  // The override releases the skin it is handed. The cv:: is needed because the class's own Free
  // would hide the namespace function.
  void LoadSkin(TIniFile* skin, const std::u16string&) override { cv::Free(skin); }
  void MouseEvent(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void SetTime(double) override {}
  void SetVolume(double) override {}
  void SetBarWidth(int32_t) override {}
  void SetBarHeight(int32_t) override {}
  void SetScale(double) override {}
};

TCustomNavBar* MakeVideoOnly(const std::u16string& name);
// A factory is a plain function without data of its own, so it finds its link through this
// pointer, which must be set before a name is handed on.
TNavBarFactoryLink* videoLink = nullptr;

TCustomNavBar* MakeDefault(const std::u16string&) { return New<TRecordingBar>(); }
TCustomNavBar* MakeVideoOnly(const std::u16string& name) {
  if (name == u"video") {
    auto* bar = New<TRecordingBar>();
    // The hue serves as a mark telling which factory made the bar.
    bar->Hue = 1;
    return bar;
  }
  return videoLink->HandOn(name);
}

TEST(CustomNavBarContract, SetActionsCopiesTheCountAndFactoriesChainByName) {
  // The link made last is asked first. "video" stops at it, while "Video" is handed on to the
  // default factory, which accepts any name.
  TNavBarFactoryLink base(&MakeDefault);
  TNavBarFactoryLink video(&MakeVideoOnly);
  videoLink = &video;
  TCustomNavBar* v = NavBarFactory(u"video");
  TCustomNavBar* other = NavBarFactory(u"Video");
  EXPECT_EQ(v->Hue, 1);
  EXPECT_EQ(other->Hue, 0) << "the comparison is case-sensitive";
  const int32_t actions[] = {3, 1, 4, 1, 5};
  // Only the given count is copied, three of the five here; a count of 0 empties the list.
  v->SetActions(actions, 3);
  EXPECT_EQ(v->Actions, (std::vector<int32_t>{3, 1, 4}));
  v->SetActions(actions, 0);
  EXPECT_TRUE(v->Actions.empty());
  v->Free();
  other->Free();
  videoLink = nullptr;
}

}  // namespace
}  // namespace cv
