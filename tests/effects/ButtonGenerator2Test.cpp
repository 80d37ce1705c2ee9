// Buttons composed from test themes: the columns each part gives, buttons
// narrower than their edges, theme rectangles outside their pictures,
// wrongly sized pictures, the process-wide picture cache, the progress
// callback, tints, goldens of composed pictures; the pseudo names and the
// theme's INI values.
#include "effects/ButtonGenerator2.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/cvIni.h"
#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "tests/core/IniTestUtils.h"
#include "tests/effects/ButtonTestTools.h"

namespace cv::effects {
namespace {

using buttontest::kH0;
using buttontest::kW0;
using buttontest::PixelOf;
using buttontest::ThemePixel;

// A producer whose pictures come from the test; theme names are unique per
// test since the picture cache lives as long as the process.
struct TThemeFixture {
  // Each entry holds one reference of its own, which the destructor releases. Keys are the theme
  // name, a backslash and the file name, such as columns\n.png.
  std::map<std::u16string, TImage*> pictures;
  // Counts every request by name, the failed ones too, so a count that stays at 1 over several
  // renders shows that the picture cache answered.
  std::map<std::u16string, int> loads;
  int progressCalls = 0;
  // Copied into the abort argument at every progress call, so a test sets it before it renders.
  bool abortAlways = false;
  TRef<TButtonProducer> producer = TRef<TButtonProducer>::Adopt(New<TButtonProducer>());

  // The producer gets a reference of its own through AddRef while the map keeps the first one. An
  // unknown name gives nullptr, which stands for a picture that can't be loaded.
  TImage* Load(const std::u16string& name) {
    ++loads[name];
    auto it = pictures.find(name);
    if (it == pictures.end()) return nullptr;
    it->second->AddRef();
    return it->second;
  }
  void Progress(TButtonProducer*, bool& abort) {
    ++progressCalls;
    abort = abortAlways;
  }
  // The callbacks are bound to this object's address, so a fixture must stay where it was built
  // while its producer renders. Pictures are entered only after LoadTheme; a test may still
  // replace or erase them before its first render.
  TThemeFixture(const std::u16string& theme, const std::string& ini) {
    producer->pictureLoader = TButtonPictureLoader::Of<&TThemeFixture::Load>(this);
    producer->progress = TButtonProgress::Of<&TThemeFixture::Progress>(this);
    TRef<TStringStream> stream = TRef<TStringStream>::Adopt(New<TStringStream>(ini));
    producer->LoadTheme(stream.Get(), theme);
    // The state picks its letter from "nhc": 0 gives n.png, 1 gives h.png and 2 gives c.png, the
    // file names ThemeIni writes into the three state sections.
    for (int32_t s = 0; s < kButtonStateCount; ++s)
      pictures[theme + u"\\" + std::u16string(1, u"nhc"[s]) + u".png"] = buttontest::ThemePicture(s);
  }
  ~TThemeFixture() {
    for (auto& [name, picture] : pictures) picture->Release();
  }
  // RenderButton hands over a reference, which Adopt takes without adding another. The three tint
  // values default to 0, which leaves the colours as they are.
  TRef<TImage> Render(uint8_t state, int32_t width, int32_t hue = 0, int32_t saturation = 0, int32_t lightness = 0) {
    return TRef<TImage>::Adopt(producer->RenderButton(state, width, hue, saturation, lightness));
  }
};

// The path starts at the source directory, so a run that updates the goldens writes into the
// source tree and not beside the test binary.
void CompareWithButtonGolden(TImage* image, const std::string& name) {
  buttontest::CompareWithGoldenFile(buttontest::PixelsOf(image),
                                    std::string(CV_SOURCE_DIR) + "/tests/effects/golden/" + name + ".png");
}

// Fields that are missing, aren't numbers or don't fit in 32 bits come out as 0: the width in
// "t:1:99999999999:0:0:0" is 0 while its state is still 1. Only the space of the "Button: " prefix
// is dropped, so " a b " keeps its trailing space as "a b ".
TEST(ButtonNames, MakeAndParse) {
  EXPECT_EQ(MakeButtonName(u"aqua", 1, 120, 30, 0, 0), u"Button: aqua:1:120:30:0:0");
  EXPECT_EQ(MakeButtonName(u"x", 2, -5, -30, 7, -100), u"Button: x:2:-5:-30:7:-100");
  struct Case {
    const char16_t* name;
    const char16_t* theme;
    uint8_t state;
    int32_t width, hue, saturation, lightness;
  } cases[] = {
      {u"Button: aqua:2:x:0:0:0", u"aqua", 2, 0, 0, 0, 0},
      {u"Button: Silver:2:120:0:0:0", u"Silver", 2, 120, 0, 0, 0},
      {u"Button: Silver", u"Silver", 0, 0, 0, 0, 0},
      {u"Button: a b :1:50:-10:20:30:", u"a b ", 1, 50, -10, 20, 30},
      // The state keeps its low 8 bits.
      {u"Button: t:258:1:0:0:0", u"t", 2, 1, 0, 0, 0},
      {u"Button: ", u"", 0, 0, 0, 0, 0},
      {u"Button: t:1:99999999999:0:0:0", u"t", 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Every output starts with a value that no case expects, so a field the parser leaves
    // untouched fails the comparison.
    std::u16string theme = u"stale";
    uint8_t state = 9;
    int32_t width = 9, hue = 9, saturation = 9, lightness = 9;
    ParseButtonName(c.name, theme, state, width, hue, saturation, lightness);
    std::string label(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(theme, c.theme) << label;
    EXPECT_EQ(state, c.state) << label;
    EXPECT_EQ(width, c.width) << label;
    EXPECT_EQ(hue, c.hue) << label;
    EXPECT_EQ(saturation, c.saturation) << label;
    EXPECT_EQ(lightness, c.lightness) << label;
  }
}

// A number that can't be read gives 0 without shifting the later ones: in ",x,2" Left is 0 and Top
// is 2. Missing numbers are 0, a fifth number is ignored, and spaces around the file name stay.
TEST(ButtonNames, PartValues) {
  struct Case {
    const char16_t* value;
    const char16_t* file;
    int32_t l, t, r, b;
  } cases[] = {
      {u"a.png,1,2,3,4", u"a.png", 1, 2, 3, 4},
      {u" a b.png ,x,2", u" a b.png ", 0, 2, 0, 0},
      {u"", u"", 0, 0, 0, 0},
      {u"f.png,1,2,3,4,5", u"f.png", 1, 2, 3, 4},
  };
  for (const Case& c : cases) {
    TBtnIniString part{u"old", 9, 9, 9, 9};
    ParseBtnIniString(c.value, part);
    EXPECT_EQ(part.FileName, c.file);
    EXPECT_EQ(part.Left, c.l);
    EXPECT_EQ(part.Top, c.t);
    EXPECT_EQ(part.Right, c.r);
    EXPECT_EQ(part.Bottom, c.b);
  }
}

// Dots inside a longer name are accepted, as in "a..b", but a path element of dots alone is
// refused, even with three dots or a trailing space. Both kinds of slash separate elements, and
// rooted paths and drive letters are refused as well.
TEST(ButtonNames, ThemePathsStayInsideTheirFolder) {
  struct Case {
    const char16_t* name;
    bool safe;
  } cases[] = {
      {u"aqua", true},         {u"aqua\\n.png", true},   {u"a..b\\n.png", true},   {u"..\\x", false},
      {u"aqua\\..\\..\\x", false}, {u"aqua/../x", false}, {u"\\etc\\passwd", false}, {u"/etc/passwd", false},
      {u"C:\\x", false},       {u"aqua\\...\\x", false}, {u"aqua\\.. \\x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSafeThemePath(c.name), c.safe) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
}

// Without a [TextParams] value the colour, offset and minimum width are 0 and filtering is 2. An
// unknown filtering word gives 2 as well; "bilinear" gives 1 and "Nearest" gives 0.
TEST(ButtonTheme, TextParamsAndPictureSize) {
  struct Case {
    std::string textParams;
    TFColor color;
    float offset, minWidth;
    uint8_t filtering;
  } cases[] = {
      {"", {0, 0, 0}, 0, 0, 2},
      {"Color=#FF8000\nBtnOffset=12.5\nBtnMinWidth=150\nFiltering=bilinear\n", {0, 0x80, 0xFF}, 12.5f, 150, 1},
      {"Filtering=Nearest\n", {0, 0, 0}, 0, 0, 0},
      {"Filtering=smooth\n", {0, 0, 0}, 0, 0, 2},
  };
  for (const Case& c : cases) {
    // The fixture enters its pictures after LoadTheme has returned, so the 40 x 24 size checked
    // below comes from the part rectangles in the INI text. The cases can share one theme name
    // because none of them renders.
    TThemeFixture f(u"params", buttontest::ThemeIni(c.textParams));
    TButtonProducer* p = f.producer.Get();
    EXPECT_TRUE(p->loaded);
    EXPECT_EQ(p->themeName, u"params");
    EXPECT_EQ(p->textColor.R, c.color.R) << c.textParams;
    EXPECT_EQ(p->textColor.G, c.color.G) << c.textParams;
    EXPECT_EQ(p->textColor.B, c.color.B) << c.textParams;
    EXPECT_EQ(p->buttonOffset, c.offset);
    EXPECT_EQ(p->minWidth, c.minWidth);
    EXPECT_EQ(p->filtering, c.filtering) << c.textParams;
    EXPECT_EQ(p->pictureWidth, kW0);
    EXPECT_EQ(p->pictureHeight, kH0);
    EXPECT_EQ(p->parts.States[bs_Click].Parts[bp_Center].FileName, u"c.png");
  }
  TRef<TButtonProducer> p = TRef<TButtonProducer>::Adopt(New<TButtonProducer>());
  EXPECT_THROW(p->ReadTheme(nullptr), EAssertionFailed);
}

// Stretching is horizontal only, so output row y always shows source row y. The three states are
// told apart by the blue value of ThemePixel.
TEST(ButtonRender, ColumnsOfAHundredPixelButton) {
  TThemeFixture f(u"columns", buttontest::ThemeIni());
  for (uint8_t state = 0; state < 3; ++state) {
    TRef<TImage> b = f.Render(state, 100);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Params.FileName, MakeButtonName(u"columns", state, 100, 0, 0, 0));
    TSysBitmap* bits = b->GetTextureBitmap(true, false, false);
    ASSERT_EQ(bits->Width, 100);
    ASSERT_EQ(bits->Height, kH0);
    for (int32_t y = 0; y < kH0; ++y)
      for (int32_t x = 0; x < 100; ++x) {
        // Edges are copied, the middle repeats source column 10.
        int32_t sx = x < 10 ? x : x < 90 ? 10 : x - 60;
        // For x = 95 the source column is 95 - 60 = 35, inside the right edge of columns 30 to 39;
        // for x = 50 it is 10, the first column of the centre.
        ASSERT_EQ(PixelOf(b.Get(), x, y), ThemePixel(state, sx, y)) << int(state) << " at " << x << "," << y;
      }
  }
  // Each picture was loaded once for all three renders.
  for (auto& [name, count] : f.loads) EXPECT_EQ(count, 1);
  // Rendering state 0 again at the same width must not call the loader again; the golden is
  // compared with this second result.
  TRef<TImage> again = f.Render(0, 100);
  EXPECT_EQ(f.loads[u"columns\\n.png"], 1) << "the cache answers";
  CompareWithButtonGolden(again.Get(), "button_100");
}

// At width 12 the right edge starts at 12 - 10 = 2, so above the bottom edge output column 2 shows
// source column 30. In the bottom edge the left corner covers columns 0 to 9, and only columns 10
// and 11 show source columns 38 and 39.
TEST(ButtonRender, NarrowButtonsAreClipped) {
  TThemeFixture f(u"narrow", buttontest::ThemeIni());
  struct Case {
    int32_t width;
    // The source column of each output column above the bottom edge and in
    // it: the right parts win over the left ones, except at the bottom.
    int32_t (*column)(int32_t x, bool bottom);
  } cases[] = {
      // xr = 2: the right edge starts at column 2.
      {12, [](int32_t x, bool bottom) { return x < (bottom ? 10 : 2) ? x : x + 28; }},
      // Narrower than the right edge: xr = -5, only its last five columns.
      {5, [](int32_t x, bool bottom) { return bottom ? x : x + 35; }},
      {1, [](int32_t x, bool bottom) { return bottom ? x : x + 39; }},
  };
  for (const Case& c : cases) {
    TRef<TImage> b = f.Render(0, c.width);
    ASSERT_EQ(b->GetTextureBitmap(true, false, false)->Width, c.width);
    // The bottom edge starts at row 18, which is the height of 24 less its 6 rows; from there on
    // the left corner covers the right one.
    for (int32_t y = 0; y < kH0; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        ASSERT_EQ(PixelOf(b.Get(), x, y), ThemePixel(0, c.column(x, y >= 18), y))
            << c.width << " at " << x << "," << y;
  }
  TRef<TImage> twelve = f.Render(0, 12);
  CompareWithButtonGolden(twelve.Get(), "button_narrow_12");
}

// Zero and negative widths give one column, and a huge width gives kMaxButtonSide columns instead
// of a failed allocation.
TEST(ButtonRender, WidthsOutsideTheBoundAreClamped) {
  TThemeFixture f(u"wide", buttontest::ThemeIni());
  EXPECT_EQ(f.Render(0, 0)->GetTextureBitmap(true, false, false)->Width, 1);
  EXPECT_EQ(f.Render(0, -7)->GetTextureBitmap(true, false, false)->Width, 1);
  EXPECT_EQ(f.Render(0, 2000000000)->GetTextureBitmap(true, false, false)->Width, kMaxButtonSide);
}

TEST(ButtonRender, RectanglesOutsideThePictureAreClipped) {
  // Parts reaching past the 40 x 24 picture on every side, and a centre
  // column outside it: nothing is read or written outside the bitmaps.
  std::string ini =
      "[NormalState]\nLeftTop=n.png,-20,-20,10,6\nTop=n.png,10,-5,30,6\nRightTop=n.png,30,0,2000000000,6\n"
      "Right=n.png,30,6,40,18\nRightBottom=n.png,30,18,40,99\nBottom=n.png,10,18,30,24\n"
      "LeftBottom=n.png,-2147483648,18,10,24\nLeft=n.png,0,6,10,18\nCenter=n.png,45,6,30,18\n";
  TThemeFixture f(u"outside", ini);
  TRef<TImage> b = f.Render(0, 64);
  ASSERT_EQ(b->GetTextureBitmap(true, false, false)->Width, 64);
  // LeftTop begins 20 pixels left of and above its picture, yet source pixel 0,0 still lands at
  // output 0,0: the part that is cut off doesn't shift the rest.
  EXPECT_EQ(PixelOf(b.Get(), 0, 0), ThemePixel(0, 0, 0));
  // The last output pixel shows the last source pixel, although RightBottom claims rows down to
  // 99.
  EXPECT_EQ(PixelOf(b.Get(), 63, 23), ThemePixel(0, 39, 23));
  // The centre would repeat source column 45 of a picture 40 wide, so nothing is drawn there and
  // the pixel keeps its initial 0.
  EXPECT_EQ(PixelOf(b.Get(), 30, 10), 0u) << "the centre's column lies outside its picture";
}

// An unusable picture yields a visible error picture and not a null result, and it spoils only its
// own state: state 0 still renders at the end.
TEST(ButtonRender, WrongPicturesGiveTheErrorPicture) {
  TThemeFixture f(u"wrong", buttontest::ThemeIni());
  // The map's reference has to go before the pointer is overwritten. The replacement is released
  // by the fixture's destructor.
  f.pictures[u"wrong\\h.png"]->Release();
  f.pictures[u"wrong\\h.png"] = buttontest::ThemePicture(1, 40, 25);
  f.pictures.erase(u"wrong\\c.png");
  TRef<TImage> hover = f.Render(1, 100);
  ASSERT_TRUE(hover);
  EXPECT_TRUE(buttontest::IsErrorPicture(hover.Get())) << "a 40 x 25 picture in a 40 x 24 theme";
  TRef<TImage> click = f.Render(2, 100);
  EXPECT_TRUE(buttontest::IsErrorPicture(click.Get())) << "a missing picture";
  TRef<TImage> other = f.Render(7, 100);
  EXPECT_TRUE(buttontest::IsErrorPicture(other.Get())) << "a state without parts";
  // A different width asks for a new composition, so the load count of 1 shows that the failure is
  // remembered for the picture and not just for one finished button.
  f.Render(2, 50);
  EXPECT_EQ(f.loads[u"wrong\\c.png"], 1) << "a failed load is remembered";
  TRef<TImage> normal = f.Render(0, 100);
  EXPECT_FALSE(buttontest::IsErrorPicture(normal.Get()));
}

// Only two of the nine parts are given, one of them zero wide and 2000000000 high. The render has
// to answer with the error picture.
TEST(ButtonRender, AThemeWithoutPictureSizeFailsBeforeAllocating) {
  TThemeFixture f(u"nosize", "[NormalState]\nCenter=n.png,0,0,40,24\nBottom=n.png,0,0,0,2000000000\n");
  EXPECT_TRUE(buttontest::IsErrorPicture(f.Render(0, 100).Get()));
}

// An abort ends the repetition within one part, not the whole render: progress is still called
// once for each part, and each part has drawn a column by then. The centre therefore shows column
// 10 and leaves column 11 at 0.
TEST(ButtonRender, AnAbortedRenderKeepsOneColumnOfEachLaterPart) {
  TThemeFixture f(u"abort", buttontest::ThemeIni());
  f.abortAlways = true;
  TRef<TImage> b = f.Render(0, 100);
  EXPECT_EQ(f.progressCalls, kBtnPartCount);
  EXPECT_EQ(PixelOf(b.Get(), 10, 10), ThemePixel(0, 10, 10)) << "the centre's first column";
  EXPECT_EQ(PixelOf(b.Get(), 11, 10), 0u);
  EXPECT_EQ(PixelOf(b.Get(), 90, 10), ThemePixel(0, 30, 10)) << "the right edge's first column";
  EXPECT_EQ(PixelOf(b.Get(), 91, 10), 0u);
}

// Column 20 lies in the stretched middle and shows source column 10. The plain button is checked
// after the tinted one was made from the same pictures, so a tint that changed shared pixels would
// show.
TEST(ButtonRender, TintsShiftTheThemeColours) {
  TThemeFixture f(u"tint", buttontest::ThemeIni());
  TRef<TImage> plain = f.Render(0, 104);
  TRef<TImage> tinted = f.Render(0, 104, 180, 0, 0);
  EXPECT_EQ(PixelOf(plain.Get(), 20, 12), ThemePixel(0, 10, 12)) << "no shift leaves the colours";
  EXPECT_NE(PixelOf(tinted.Get(), 20, 12), ThemePixel(0, 10, 12));
  EXPECT_EQ(tinted->Params.FileName, u"Button: tint:0:104:180:0:0");
  CompareWithButtonGolden(plain.Get(), "button_104");
  CompareWithButtonGolden(tinted.Get(), "button_104_hue180");
}

TEST(ButtonProducerHost, ProducersByExactThemeName) {
  TRef<TButtonProducerHost> host = TRef<TButtonProducerHost>::Adopt(New<TButtonProducerHost>());
  int loads = 0;
  struct TCounter {
    int* loads;
    TImage* Load(const std::u16string&) {
      ++*loads;
      return nullptr;
    }
  } counter{&loads};
  // The loader is set before the first GetProducer call, since a producer takes over the host's
  // loader, as the comparison below checks.
  host->pictureLoader = TButtonPictureLoader::Of<&TCounter::Load>(&counter);
  TButtonProducer* a = host->GetProducer(u"Host");
  EXPECT_FALSE(a->loaded);
  EXPECT_TRUE(a->pictureLoader == host->pictureLoader);
  TRef<TStringStream> stream = TRef<TStringStream>::Adopt(New<TStringStream>(buttontest::ThemeIni()));
  a->LoadTheme(stream.Get(), u"Host");
  // Asking again for a known name returns the same object. The pointers are plain and the test
  // releases neither of them; after three requests with two spellings the host holds two
  // producers.
  EXPECT_EQ(host->GetProducer(u"Host"), a);
  TButtonProducer* b = host->GetProducer(u"host");
  EXPECT_NE(b, a) << "theme names are compared exactly";
  EXPECT_EQ(host->producers->Count(), 2);
}

}  // namespace
}  // namespace cv::effects
