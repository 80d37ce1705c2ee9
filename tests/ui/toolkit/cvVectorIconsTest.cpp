/*
 * Tests vector icons in three stages: path text becomes points, INI objects become icons with
 * layers, and icons become bitmaps. ParseSvgPath appends to the path it is given and returns 0, or
 * the position, counted from 1, at which it stopped. The loading tests share one INI text through
 * a fixture, while the rendering tests write a small text per icon and send it through the same
 * Load. Pixels are then read from the bitmap inside the returned image, with a logging resolver in
 * between where colours are the subject.
 */
#include "ui/toolkit/cvVectorIcons.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/cvIni.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvImage.h"
#include "tests/core/IniTestUtils.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace cv {
namespace {

using namespace std::literals;

constexpr float kInf = std::numeric_limits<float>::infinity();

// The path data of built-in icons of the styles text.
constexpr std::u16string_view kArrowPath = u"m 0,0 l 5,4.5 l -5,4.5 l 0,-9";
constexpr std::u16string_view kCheckOptPath =
    u"m 10,6.5 c 0,1.932 -1.932,1.568 -1.568,0 c -1.932,0 -1.568,-1.568 0,-1.932 c 0,-1.932 1.568,-1.568 "
    u"1.932,0 c 1.932,0 1.568,1.569 0,1.932";
constexpr std::u16string_view kCheckBoxPath = u"m0,0 l13,0 l0,13 l-13,0 l0,-13 m1,1 l0,11 l11,0 l0,-11 l-11,0";

// Converts for failure messages and INI text, which are narrow strings, while the paths are
// UTF-16.
std::string Utf8(std::u16string_view text) {
  TByteString bytes;
  bytes.SetUnicode(text);
  return std::string(bytes.View());
}

void ExpectPoints(const TPath& path, const std::vector<TPathItem>& expected, const std::string& context) {
  // The count is asserted first because the loop indexes the path by the expected size. A failure
  // leaves this helper only, and the calling test goes on.
  ASSERT_EQ(path.Count, static_cast<int32_t>(expected.size())) << context;
  for (size_t i = 0; i < expected.size(); ++i) {
    const TPathItem& p = path.Points[i];
    EXPECT_FLOAT_EQ(p.X, expected[i].X) << context << " point " << i;
    EXPECT_FLOAT_EQ(p.Y, expected[i].Y) << context << " point " << i;
    EXPECT_EQ(p.Kind, expected[i].Kind) << context << " point " << i;
  }
}

TEST(SvgPath, ReadsCommandsRepeatsAndRelativeOperands) {
  // The third number of a point is its kind. 0 begins a contour; otherwise it tells how many
  // points are left to the end of the segment, itself included. A line is 1, a quadratic curve 2,
  // 1 and a cubic curve 3, 2, 1.
  struct Case {
    std::u16string_view text;
    // Decides what the operands of a relative curve are measured from: the curve's start, or with
    // chain the point before them. From 1, 1 the text "c 1 0 2 0 3 0" gives x = 2, 3, 4 without
    // chain and 2, 4, 7 with it.
    bool chain;
    // T mirrors the last control point about the current point. After "Q 1 2 2 0" the control 1, 2
    // mirrored about 2, 0 is 3, -2; with the next end at 4, 0 it becomes 5, 2. For a chained s,
    // the end is measured from the written control point: 6, 6 plus 4, 4 is 10, 10.
    std::vector<TPathItem> points;
  } cases[] = {
      {kArrowPath, true, {{0, 0, 0}, {5, 4.5f, 1}, {0, 9, 1}, {0, 0, 1}}},
      {u"M 1 2 3 4", false, {{1, 2, 0}, {3, 4, 1}}},
      {u"m 1 2 3 4", false, {{1, 2, 0}, {4, 6, 1}}},
      {u"m 1 2 l 1 1 1 1", true, {{1, 2, 0}, {2, 3, 1}, {3, 4, 1}}},
      {u"M 0 0 H 5 7", false, {{0, 0, 0}, {5, 0, 1}, {7, 0, 1}}},
      {u"M 1 2 h 3 v 4 H 0 V -1", false, {{1, 2, 0}, {4, 2, 1}, {4, 6, 1}, {0, 6, 1}, {0, -1, 1}}},
      {u"M1,2L3,4", false, {{1, 2, 0}, {3, 4, 1}}},
      // Codes 0 to 32 all separate; one comma may follow a number, also the last.
      {u"\t\x01M\n1\r2\x1fL 3 , 4 ,\0"sv, false, {{1, 2, 0}, {3, 4, 1}}},
      {u"M 1 2 .5 -1 -.5 .25", false, {{1, 2, 0}, {0.5f, -1, 1}, {-0.5f, 0.25f, 1}}},
      {u"M 1e1 -2.5E-1 L +3 4. L .5e+1 0", false, {{10, -0.25f, 0}, {3, 4, 1}, {5, 0, 1}}},
      // Beyond the single range a number becomes infinite, below it zero.
      {u"M 1e39 1e-50 L -1e999 1e-999", false, {{kInf, 0, 0}, {-kInf, 0, 1}}},
      {u"M 0 0 C 1 1 2 2 3 3", false, {{0, 0, 0}, {1, 1, 3}, {2, 2, 2}, {3, 3, 1}}},
      {u"M 1 1 c 1 0 2 0 3 0", false, {{1, 1, 0}, {2, 1, 3}, {3, 1, 2}, {4, 1, 1}}},
      {u"M 1 1 c 1 0 2 0 3 0", true, {{1, 1, 0}, {2, 1, 3}, {4, 1, 2}, {7, 1, 1}}},
      {u"M 1 1 q 1 1 2 0", false, {{1, 1, 0}, {2, 2, 2}, {3, 1, 1}}},
      {u"M 1 1 q 1 1 2 0", true, {{1, 1, 0}, {2, 2, 2}, {4, 2, 1}}},
      // S reflects the second control point of the previous curve about its end.
      {u"M 0 0 C 0 1 2 3 4 4 S 6 6 8 8",
       false,
       {{0, 0, 0}, {0, 1, 3}, {2, 3, 2}, {4, 4, 1}, {6, 5, 3}, {6, 6, 2}, {8, 8, 1}}},
      {u"M 0 0 C 0 1 2 3 4 4 S 6 6 8 8 10 10 12 12",
       false,
       {{0, 0, 0}, {0, 1, 3}, {2, 3, 2}, {4, 4, 1}, {6, 5, 3}, {6, 6, 2}, {8, 8, 1}, {10, 10, 3}, {10, 10, 2},
        {12, 12, 1}}},
      // The reflected point of s does not move the base of a chain.
      {u"M 0 0 C 0 1 2 3 4 4 s 2 2 4 4",
       false,
       {{0, 0, 0}, {0, 1, 3}, {2, 3, 2}, {4, 4, 1}, {6, 5, 3}, {6, 6, 2}, {8, 8, 1}}},
      {u"M 0 0 C 0 1 2 3 4 4 s 2 2 4 4",
       true,
       {{0, 0, 0}, {0, 1, 3}, {2, 3, 2}, {4, 4, 1}, {6, 5, 3}, {6, 6, 2}, {10, 10, 1}}},
      {u"M 0 0 Q 1 2 2 0 T 4 0 6 0",
       false,
       {{0, 0, 0}, {1, 2, 2}, {2, 0, 1}, {3, -2, 2}, {4, 0, 1}, {5, 2, 2}, {6, 0, 1}}},
      {u"M 0 0 Q 1 2 2 0 t 2 0", false, {{0, 0, 0}, {1, 2, 2}, {2, 0, 1}, {3, -2, 2}, {4, 0, 1}}},
      // After a line the previous control point is the line's start.
      {u"M 0 0 L 2 1 T 5 5", false, {{0, 0, 0}, {2, 1, 1}, {4, 2, 2}, {5, 5, 1}}},
      {u"M 0 0 h 2 S 3 3 4 4", false, {{0, 0, 0}, {2, 0, 1}, {4, 0, 3}, {3, 3, 2}, {4, 4, 1}}},
      // Z adds nothing and leaves the current point at the last point drawn.
      {u"M 0 0 L 5 0 L 5 5 Z m 1 1", false, {{0, 0, 0}, {5, 0, 1}, {5, 5, 1}, {6, 6, 0}}},
      {u"M 0 0 L 1 1 z", false, {{0, 0, 0}, {1, 1, 1}}},
      {u"", false, {}},
      {u" \r\n", false, {}},
  };
  for (const Case& c : cases) {
    // The parser appends, so each case needs a path of its own.
    TPath path;
    std::string context = Utf8(c.text) + (c.chain ? " (chained)" : "");
    EXPECT_EQ(ParseSvgPath(c.text, path, c.chain), 0) << context;
    ExpectPoints(path, c.points, context);
  }
}

TEST(SvgPath, StopsAtTheFirstPositionItCannotRead) {
  struct Case {
    std::u16string_view text;
    // Counted from 1, and one past the last character when the text ends too early: "M 1" has
    // three characters and gives 4. After z a new contour must begin with a move, so in "M 0,0 l
    // 1,1 z l 2,2" the second l at 15 is refused. The arc command stops the parser at its letter,
    // and S or t needs a segment before it, not just a move.
    int32_t position;
  } cases[] = {
      {u"l 1,1", 1},
      {u"Z", 1},
      {u"5 5", 1},
      {u"M 0,0 l 1,1 z l 2,2", 15},
      {u"M 1 2 z z", 9},
      {u"M 1 2 Z 3 4", 9},
      {u"M 0 0 S 1,1 2,2", 7},
      {u"M 0 0 t 1,1", 7},
      {u"M 0 0 A 1 1 0 0 1 5 5", 7},
      {u"M 0 0 L 1 1 a 1 1 0 0 1 5 5", 13},
      // "-" belongs to a number, so 5-4 is one malformed number.
      {u"M 5-4", 4},
      {u"M1-2", 3},
      {u"M 1.2.3 4", 6},
      {u"M --1 2", 4},
      {u"M 1e5e 2", 6},
      // A number that ends too early stops just past its characters.
      {u"M 1e 2", 5},
      {u"M 1 2 - 3", 8},
      {u"M 1", 4},
      {u"M 1 2 L", 8},
      {u"M 1 2 C 1 1 2 2", 16},
      {u"M 1,,2", 5},
      {u"M,1,2", 2},
      // A repeat must begin with "-", "." or a digit.
      {u"M 1 2 +3 4", 7},
      {u"M 1 2 x", 7},
      {u"M 1 2 \u00e9", 7},
  };
  for (const Case& c : cases) {
    TPath path;
    EXPECT_EQ(ParseSvgPath(c.text, path, true), c.position) << Utf8(c.text);
  }
}

TEST(SvgPath, AppendsToThePathFromOrigin) {
  TPath path;
  path.AddPoint(9, 9, kPathMove);
  // The relative m is measured from the origin and not from the last point in the path, so it
  // gives 1, 2 and not 10, 11.
  EXPECT_EQ(ParseSvgPath(u"m 1 2 l 1 1", path, true), 0);
  ExpectPoints(path, {{9, 9, 0}, {1, 2, 0}, {2, 3, 1}}, "after a point");
  // What was read before an error stays.
  EXPECT_EQ(ParseSvgPath(u"M 5 5 L 6 6 x", path, true), 13);
  ExpectPoints(path, {{9, 9, 0}, {1, 2, 0}, {2, 3, 1}, {5, 5, 0}, {6, 6, 1}}, "after an error");
}

TEST(SvgPath, CheckOptEndsOnItsCircleOnlyWhenChained) {
  // Returns how far each curve end lies from a circle of radius 3.5 around 6.5, 6.5; negative
  // means inside it. The 13 points are one move and four cubic curves, so each third point, from 0
  // to 12, lies on the outline.
  auto endDistances = [](bool chain) {
    TPath path;
    EXPECT_EQ(ParseSvgPath(kCheckOptPath, path, chain), 0);
    EXPECT_EQ(path.Count, 13);
    std::vector<double> distances;
    for (int32_t i = 0; i < path.Count; i += 3)
      distances.push_back(std::hypot(path.Points[i].X - 6.5, path.Points[i].Y - 6.5) - 3.5);
    return distances;
  };
  // Chained, the first curve ends at 10 - 1.932 - 1.568 = 6.5 and 6.5 + 1.932 + 1.568 = 10, on the
  // circle. The tolerance covers the rounded operands.
  for (double d : endDistances(true)) EXPECT_NEAR(d, 0, 2e-3);
  double worst = 0;
  // Measured from the start instead, the first curve ends at 8.432, 6.5, which is 1.568 inside the
  // circle. The absolute value is needed because such distances are negative.
  for (double d : endDistances(false)) worst = std::max(worst, std::fabs(d));
  EXPECT_GT(worst, 1);
}

// In Mixed the first five objects are each left out for a reason of their own: no path, an empty
// path, a path that fails to parse, a type in the wrong case and another type. The two that stay
// leave out values or whole keys to bring out the defaults. Flat has no width and Inverted a
// negative height.
constexpr const char* kIconsText =
    "[icons]\n"
    "object Arrow:vi\n"
    "  size=5,9\n"
    "  color=\n"
    "  object layer1:vl\n"
    "    pen=\n"
    "    color=\n"
    "    pos=0,0\n"
    "    scale=1,1\n"
    "    path=m 0,0 l 5,4.5 l -5,4.5 l 0,-9\n"
    "  end\n"
    "end\n"
    "object Mixed:vi\n"
    "  size=4\n"
    "  object nopath:vl\n"
    "    color=#FF0000\n"
    "  end\n"
    "  object emptypath:vl\n"
    "    path=\n"
    "  end\n"
    "  object bad:vl\n"
    "    path=M 7 7 L 8 8 A 1 1 0 0 1 5 5\n"
    "  end\n"
    "  object upper:VL\n"
    "    path=M 0 0 L 1 1\n"
    "  end\n"
    "  object other:shape\n"
    "    path=M 0 0 L 1 1\n"
    "  end\n"
    "  object b:vl\n"
    "    path=M 1 1 L 2 2\n"
    "    color=#FF0000\n"
    "    pos=2\n"
    "    scale=,3\n"
    "    pen=2.5\n"
    "  end\n"
    "  object c:vl\n"
    "    path=M 0 0 L 3 0 L 0 3\n"
    "  end\n"
    "end\n"
    "object Flat:vi\n"
    "  size=0,9\n"
    "  object layer1:vl\n"
    "    path=M 0 0 L 1 1\n"
    "  end\n"
    "end\n"
    "object Inverted:vi\n"
    "  size=5,-1\n"
    "  object layer1:vl\n"
    "    path=M 0 0 L 1 1\n"
    "  end\n"
    "end\n";

// Parses the shared text anew for each test. tree_ owns the parsed sections and objects, and
// icons_ and the results of IconObject are plain pointers into it, so they must not be used after
// it is gone.
class VectorIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = LoadIni(kIconsText);
    icons_ = tree_->FindSection(u"icons");
    // A fatal failure in SetUp keeps the test body from running, so the bodies may use icons_
    // without a check.
    ASSERT_NE(icons_, nullptr);
  }

  // A missing name is reported here, but the null is still returned. Load answers null with false,
  // so the test then fails instead of crashing.
  TIniObject* IconObject(std::u16string_view name) {
    TIniObject* object = icons_->FindObjectOfType(name, u"vi");
    EXPECT_NE(object, nullptr) << Utf8(name);
    return object;
  }

  TRef<TIniFile> tree_;
  TIniSection* icons_ = nullptr;
  TRef<TVectorIcon> icon_ = Own(New<TVectorIcon>());
};

TEST_F(VectorIconTest, LoadsTheArrow) {
  ASSERT_TRUE(icon_->Load(IconObject(u"Arrow")));
  EXPECT_EQ(icon_->Size.X, 5);
  EXPECT_EQ(icon_->Size.Y, 9);
  EXPECT_EQ(icon_->Color, u"");
  ASSERT_EQ(icon_->LayerCount(), 1);
  TIconLayer* layer = icon_->Layer(0);
  EXPECT_EQ(layer->Number, 0);
  // The pen key is there but empty, which counts like a missing one and gives width 1.
  EXPECT_EQ(layer->PenWidth, 1);
  EXPECT_EQ(layer->Color, u"");
  EXPECT_EQ(layer->Pos.X, 0);
  EXPECT_EQ(layer->Pos.Y, 0);
  EXPECT_EQ(layer->Scale.X, 1);
  EXPECT_EQ(layer->Scale.Y, 1);
  ExpectPoints(layer->Path, {{0, 0, 0}, {5, 4.5f, 1}, {0, 9, 1}, {0, 0, 1}}, "Arrow");
}

TEST_F(VectorIconTest, TakesOnlyLayerObjectsWithAPathThatParses) {
  ASSERT_TRUE(icon_->Load(IconObject(u"Mixed")));
  EXPECT_EQ(icon_->Size.X, 4);
  // The text says "size=4": the missing second number becomes 1.
  EXPECT_EQ(icon_->Size.Y, 1);
  ASSERT_EQ(icon_->LayerCount(), 2);
  TIconLayer* b = icon_->Layer(0);
  // Numbers count the layers kept, not the objects read; five objects stand before this one.
  EXPECT_EQ(b->Number, 0);
  // The layer given back by the bad path is reused without its points.
  ExpectPoints(b->Path, {{1, 1, 0}, {2, 2, 1}}, "b");
  EXPECT_EQ(b->Color, u"#FF0000");
  EXPECT_EQ(b->PenWidth, 2.5f);
  // A missing half takes the default of its key: "pos=2" leaves Y at 0, and "scale=,3" leaves X at
  // 1.
  EXPECT_EQ(b->Pos.X, 2);
  EXPECT_EQ(b->Pos.Y, 0);
  EXPECT_EQ(b->Scale.X, 1);
  EXPECT_EQ(b->Scale.Y, 3);
  TIconLayer* c = icon_->Layer(1);
  EXPECT_EQ(c->Number, 1);
  ExpectPoints(c->Path, {{0, 0, 0}, {3, 0, 1}, {0, 3, 1}}, "c");
  EXPECT_EQ(c->Color, u"");
  EXPECT_EQ(c->PenWidth, 1);
}

TEST_F(VectorIconTest, ReusesItsLayersWithFreshValues) {
  ASSERT_TRUE(icon_->Load(IconObject(u"Mixed")));
  // Keeps the address of the first layer to compare after the next load. That layer held a colour,
  // position 2, vertical scale 3 and pen 2.5, so the checks below would catch a value left over
  // from it. Pointers to layers thus stay in use across loads, but their contents change.
  TIconLayer* first = icon_->Layer(0);
  ASSERT_TRUE(icon_->Load(IconObject(u"Arrow")));
  ASSERT_EQ(icon_->LayerCount(), 1);
  EXPECT_EQ(icon_->Layer(0), first);
  EXPECT_EQ(first->Color, u"");
  EXPECT_EQ(first->Pos.X, 0);
  EXPECT_EQ(first->Scale.Y, 1);
  EXPECT_EQ(first->PenWidth, 1);
  EXPECT_EQ(first->Path.Count, 4);
}

TEST_F(VectorIconTest, AnIconWithoutAreaHasNoLayersAndRendersNothing) {
  for (std::u16string_view name : {u"Flat"sv, u"Inverted"sv}) {
    // A good icon is loaded first in each round, so that the failing load has a layer to drop.
    ASSERT_TRUE(icon_->Load(IconObject(u"Arrow")));
    EXPECT_FALSE(icon_->Load(IconObject(name))) << Utf8(name);
    EXPECT_EQ(icon_->LayerCount(), 0) << Utf8(name);
    EXPECT_EQ(icon_->Render(10, 18, 0xFF000000u, 0), nullptr) << Utf8(name);
  }
  EXPECT_FALSE(icon_->Load(nullptr));
  EXPECT_EQ(icon_->LayerCount(), 0);
}

// ---------------------------------------------------------------------------
// Rendering

// The painted bitmap, which the image wraps and owns.
TDirectBitmap* BitmapOf(TImage* image) {
  // Gives null unless the image wraps a bitmap and owns it. The result still belongs to the image,
  // so callers keep the image alive while they read pixels.
  auto* wrapper = dynamic_cast<TSysDirectWrapper*>(image->GetBitmap());
  return wrapper && wrapper->OwnsBitmap ? wrapper->Bitmap : nullptr;
}

uint32_t PixelAt(TDirectBitmap* bitmap, int32_t x, int32_t y) {
  // Builds the value from the named channels, so it does not depend on their order in memory.
  // There is no range check.
  const TFColorA& p = bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)];
  return uint32_t(p.B) | (uint32_t(p.G) << 8) | (uint32_t(p.R) << 16) | (uint32_t(p.A) << 24);
}
int32_t AlphaAt(TDirectBitmap* bitmap, int32_t x, int32_t y) {
  return static_cast<int32_t>(PixelAt(bitmap, x, y) >> 24);
}

// An icon made in the test: one layer per path, in the given colours.
struct TLayerSpec {
  // These are raw INI values. An empty pos or scale leaves its key out, while an empty colour is
  // written as an empty value.
  std::string path, color, pos, scale;
};

TRef<TIniFile> IconText(const std::string& size, const std::string& color, const std::vector<TLayerSpec>& layers) {
  std::string text = "[icons]\nobject I:vi\n  size=" + size + "\n  color=" + color + "\n";
  for (size_t i = 0; i < layers.size(); ++i) {
    const TLayerSpec& l = layers[i];
    text += "  object l" + std::to_string(i) + ":vl\n    path=" + l.path + "\n    color=" + l.color + "\n";
    if (!l.pos.empty()) text += "    pos=" + l.pos + "\n";
    if (!l.scale.empty()) text += "    scale=" + l.scale + "\n";
    text += "  end\n";
  }
  return LoadIni(text + "end\n");
}

TRef<TVectorIcon> MakeIcon(const std::string& size, const std::string& color, const std::vector<TLayerSpec>& layers) {
  // The parsed text is freed when this function returns, while the icon lives on. Load must
  // therefore have taken over what rendering needs.
  TRef<TIniFile> tree = IconText(size, color, layers);
  TRef<TVectorIcon> icon = Own(New<TVectorIcon>());
  // A size without area makes Load return false and is reported here, so such icons are tested
  // through the fixture instead.
  EXPECT_TRUE(icon->Load(tree->FindSection(u"icons")->FindObjectOfType(u"I", u"vi")));
  return icon;
}

TRef<TImage> RenderIcon(TVectorIcon* icon, int32_t w, int32_t h, uint32_t color, int32_t rotation) {
  // Own takes over the reference that Render returns. A null image is reported and still handed
  // back, so callers test it before reading pixels.
  TRef<TImage> image = Own(icon->Render(w, h, color, rotation));
  EXPECT_TRUE(image) << w << "x" << h << " at " << rotation;
  if (image) {
    EXPECT_NE(BitmapOf(image.Get()), nullptr);
  }
  return image;
}

constexpr uint32_t kBlack = 0xFF000000u;
// Red, green and blue all differ, so swapped channels would show.
constexpr uint32_t kBlue = 0xFF2040C0u;

TEST(VectorIconRender, FitsTheIconIntoTheBoxKeepingItsProportions) {
  // The smaller of the two ratios is the scale. For 5 by 9 in 10 by 10 it is 10/9, giving 5.56 by
  // 10 and so 6 by 10. For 5 by 4 in 100 by 2 it is 0.5, and the width 2.5 rounds to 2; 3 by 4
  // gives 1.5, also 2. For 1 by 4 the width 0.5 rounds to 0, and there is no image.
  struct Case {
    std::string size;
    int32_t w, h;
    int32_t u, v;  // 0: no image
  } cases[] = {
      {"5,9", 10, 18, 10, 18}, {"5,9", 10, 10, 6, 10}, {"5,9", 100, 9, 5, 9},
      // The sides round half to even.
      {"5,4", 100, 2, 2, 2},   {"3,4", 100, 2, 2, 2},  {"1,4", 100, 2, 0, 0},
      {"5,9", 0, 18, 0, 0},    {"5,9", 10, -1, 0, 0},
      // A vanishing side makes the scale infinite; the image still keeps to the box.
      {"1e-40,1e-40", 16, 16, 16, 16},
  };
  for (const Case& c : cases) {
    // The triangle merely gives the icon a layer; the sizes are what is checked.
    TRef<TVectorIcon> icon = MakeIcon(c.size, "", {{"M 0 0 L 1 0 L 0 1", "", "", ""}});
    TRef<TImage> image = Own(icon->Render(c.w, c.h, kBlack, 0));
    std::string context = c.size + " in " + std::to_string(c.w) + "x" + std::to_string(c.h);
    if (c.u == 0) {
      EXPECT_FALSE(image) << context;
      continue;
    }
    ASSERT_TRUE(image) << context;
    TDirectBitmap* bitmap = BitmapOf(image.Get());
    ASSERT_NE(bitmap, nullptr) << context;
    EXPECT_EQ(bitmap->Width, c.u) << context;
    EXPECT_EQ(bitmap->Height, c.v) << context;
    EXPECT_EQ(image->Params.Size.cx, c.u) << context;
    EXPECT_EQ(image->Params.Size.cy, c.v) << context;
  }
}

// A 1 × 0.5 unit block at (0.5, 0.5) of a 4 × 2 icon, drawn at 2 pixels per
// unit, lands on whole pixels in every quarter turn.
TEST(VectorIconRender, TurnsClockwiseByQuarterTurns) {
  // Angles between quarter turns are cut, not rounded: 89 gives 0 and 135 gives 1. The negative
  // rows fit adding 360 once, dividing by 90 towards zero and taking the result modulo 4. So -1
  // becomes 359 and 3 turns, -370 becomes -10 and 0 turns, and -450 becomes -90 and 3 turns.
  struct Case {
    int32_t rotation;
    int32_t turns;
  } cases[] = {
      {0, 0},   {90, 1},   {180, 2},  {270, 3},  {360, 0}, {-90, 3},          {-180, 2},
      {-360, 0}, {45, 0},  {89, 0},   {135, 1},  {-1, 3},  {-370, 0},         {-450, 3},
      {INT_MAX, 1},        {INT_MIN, 3},
  };
  // One entry per number of quarter turns, with right and bottom exclusive. A clockwise turn of
  // the 8 by 4 image sends x, y to 4 - y, x, so columns 1 to 3 and rows 1 to 2 become columns 2 to
  // 3 and rows 1 to 3.
  struct Block {
    int32_t w, h, left, top, right, bottom;
  } blocks[] = {{8, 4, 1, 1, 3, 2}, {4, 8, 2, 1, 3, 3}, {8, 4, 5, 2, 7, 3}, {4, 8, 1, 5, 2, 7}};
  // The unit square is scaled first and then moved. Were the position scaled too, the block would
  // begin at y = 0.25 and miss the pixel grid.
  TRef<TVectorIcon> icon = MakeIcon("4,2", "", {{"M 0 0 L 1 0 L 1 1 L 0 1 Z", "", "0.5,0.5", "1,0.5"}});
  for (const Case& c : cases) {
    TRef<TImage> image = RenderIcon(icon.Get(), 8, 4, kBlue, c.rotation);
    if (!image) continue;
    TDirectBitmap* bitmap = BitmapOf(image.Get());
    const Block& b = blocks[c.turns];
    ASSERT_EQ(bitmap->Width, b.w) << c.rotation;
    ASSERT_EQ(bitmap->Height, b.h) << c.rotation;
    for (int32_t y = 0; y < b.h; ++y)
      for (int32_t x = 0; x < b.w; ++x) {
        bool inside = x >= b.left && x < b.right && y >= b.top && y < b.bottom;
        // Pixels outside the block keep the colour and differ in alpha alone.
        EXPECT_EQ(PixelAt(bitmap, x, y), inside ? kBlue : (kBlue & 0x00FFFFFFu))
            << "rotation " << c.rotation << " pixel " << x << "," << y;
      }
  }
}

TEST(VectorIconRender, TheArrowPointsRightAndTurnedPointsDown) {
  TRef<TVectorIcon> icon = MakeIcon("5,9", "", {{Utf8(kArrowPath), "", "0,0", "1,1"}});
  TRef<TImage> right = RenderIcon(icon.Get(), 10, 18, kBlack, 0);
  TRef<TImage> down = RenderIcon(icon.Get(), 10, 18, kBlack, 90);
  ASSERT_TRUE(right && down);
  TDirectBitmap* r = BitmapOf(right.Get());
  TDirectBitmap* d = BitmapOf(down.Get());
  ASSERT_EQ(r->Width, 10);
  ASSERT_EQ(r->Height, 18);
  ASSERT_EQ(d->Width, 18);
  ASSERT_EQ(d->Height, 10);
  // The triangle (0, 0), (10, 9), (0, 18): full along its left side, empty
  // in the right corners, its tip in the middle row at the right.
  for (int32_t y : {1, 9, 16}) EXPECT_EQ(AlphaAt(r, 0, y), 255) << y;
  EXPECT_EQ(AlphaAt(r, 9, 1), 0);
  EXPECT_EQ(AlphaAt(r, 9, 16), 0);
  // The tip at y = 9 lies on the border between rows 8 and 9, so the test asks for coverage in
  // either of them.
  EXPECT_GT(AlphaAt(r, 9, 8) + AlphaAt(r, 9, 9), 0);
  // Turned clockwise, the left side lies along the top and the tip points down.
  for (int32_t x : {1, 8, 16}) EXPECT_EQ(AlphaAt(d, x, 0), 255) << x;
  EXPECT_EQ(AlphaAt(d, 1, 9), 0);
  EXPECT_EQ(AlphaAt(d, 16, 9), 0);
  EXPECT_GT(AlphaAt(d, 8, 9) + AlphaAt(d, 9, 9), 0);
  // Every quarter turn moves the same coverage to the turned pixel.
  struct Turn {
    int32_t rotation;
    TPoint (*pixel)(int32_t x, int32_t y);
  } turns[] = {
      {90, [](int32_t x, int32_t y) { return TPoint{17 - y, x}; }},
      {180, [](int32_t x, int32_t y) { return TPoint{9 - x, 17 - y}; }},
      {270, [](int32_t x, int32_t y) { return TPoint{y, 9 - x}; }},
  };
  for (const Turn& t : turns) {
    TRef<TImage> turned = RenderIcon(icon.Get(), 10, 18, kBlack, t.rotation);
    ASSERT_TRUE(turned);
    TDirectBitmap* b = BitmapOf(turned.Get());
    for (int32_t y = 0; y < 18; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        TPoint p = t.pixel(x, y);
        // Compared without tolerance, so partly covered edge pixels must match as well.
        EXPECT_EQ(AlphaAt(b, p.X, p.Y), AlphaAt(r, x, y)) << t.rotation << ": " << x << "," << y;
      }
  }
}

TEST(VectorIconRender, EdgesBlendTowardsTheLayerColour) {
  TRef<TVectorIcon> icon = MakeIcon("5,9", "", {{Utf8(kArrowPath), "", "", ""}});
  TRef<TImage> image = RenderIcon(icon.Get(), 10, 18, kBlue, 0);
  ASSERT_TRUE(image);
  TDirectBitmap* bitmap = BitmapOf(image.Get());
  int32_t partial = 0;
  for (int32_t y = 0; y < 18; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      uint32_t p = PixelAt(bitmap, x, y);
      // An edge shows in the alpha alone; the colour is not mixed with a background or multiplied
      // by the alpha.
      EXPECT_EQ(p & 0x00FFFFFFu, kBlue & 0x00FFFFFFu) << x << "," << y;
      int32_t a = static_cast<int32_t>(p >> 24);
      if (a > 0 && a < 255) ++partial;
    }
  // The slanted sides must leave partly covered pixels, otherwise the check above would also hold
  // for an image without smooth edges.
  EXPECT_GT(partial, 0);
}

TEST(VectorIconRender, FillsEachLayerInItsColourWithTheNonzeroRule) {
  // Layer 0: two overlapping squares in one direction (nonzero fills the
  // overlap), in the caller's colour; layer 1 in red over part of it.
  TRef<TVectorIcon> icon = MakeIcon("8,8", "#00FF00",
                                    {{"M 0 0 L 4 0 L 4 4 L 0 4 Z M 2 2 L 6 2 L 6 6 L 2 6 Z", "", "", ""},
                                     {"M 5 5 h 3 v 3 h -3 z", "#FF0000", "", ""}});
  TRef<TImage> image = RenderIcon(icon.Get(), 8, 8, kBlue, 0);
  ASSERT_TRUE(image);
  TDirectBitmap* bitmap = BitmapOf(image.Get());
  EXPECT_EQ(PixelAt(bitmap, 0, 0), kBlue);
  EXPECT_EQ(PixelAt(bitmap, 3, 3), kBlue);
  // Pixel 5, 5 lies inside both layers, so red here shows that later layers are drawn on top.
  EXPECT_EQ(PixelAt(bitmap, 5, 5), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(bitmap, 7, 7), 0xFFFF0000u);
  // Untouched pixels hold the icon's colour at alpha 0.
  EXPECT_EQ(PixelAt(bitmap, 7, 0), 0x0000FF00u);
}

TEST(VectorIconRender, BuiltInShapesFill) {
  // A pixel and the exact alpha it must have. The probes lie wholly inside or wholly outside the
  // shape, since an edge pixel would depend on how coverage is rounded. For the dot, the far
  // corner of pixel 8, 7 is 2.9 from the centre, well within 3.5.
  struct Probe {
    int32_t x, y, alpha;
  };
  struct Case {
    std::u16string_view path;
    std::vector<Probe> probes;
  } cases[] = {
      // The inner contour of the check box runs the other way: a frame.
      {kCheckBoxPath, {{0, 0, 255}, {0, 6, 255}, {12, 12, 255}, {6, 6, 0}, {1, 1, 0}, {11, 6, 0}}},
      // The check option dot: a disc of radius 3.5 around (6.5, 6.5).
      {kCheckOptPath, {{6, 6, 255}, {4, 6, 255}, {8, 7, 255}, {5, 8, 255}, {6, 1, 0}, {1, 6, 0}, {11, 11, 0}}},
  };
  for (const Case& c : cases) {
    TRef<TVectorIcon> icon = MakeIcon("13,13", "", {{Utf8(c.path), "", "", ""}});
    // A 13 by 13 icon in 13 by 13 pixels has scale 1, so path units are pixels.
    TRef<TImage> image = RenderIcon(icon.Get(), 13, 13, kBlack, 0);
    ASSERT_TRUE(image);
    TDirectBitmap* bitmap = BitmapOf(image.Get());
    for (const Probe& p : c.probes)
      EXPECT_EQ(AlphaAt(bitmap, p.x, p.y), p.alpha) << Utf8(c.path) << " " << p.x << "," << p.y;
  }
}

// Records each text and default colour in the order they are asked for. The icon holds a bare
// pointer to it, so it must stay alive during a render.
struct TResolverLog {
  std::vector<std::pair<std::u16string, uint32_t>> Calls;
  bool Throw = false;
};

uint32_t LoggingResolver(void* data, const std::u16string& text, uint32_t defaultColor) {
  auto& log = *static_cast<TResolverLog*>(data);
  // Logged before the throw, so a failing call is recorded too.
  log.Calls.emplace_back(text, defaultColor);
  // Throws only while the switch is on, so one icon can fail and then succeed; with it off, the
  // text falls through to the default colour.
  if (text == u"boom" && log.Throw) throw std::runtime_error("resolver failed");
  if (text == u"accent") return 0xFF123456u;
  if (text == u"frame") return 0xFF654321u;
  return defaultColor;
}

TEST(VectorIconRender, ColoursGoThroughTheResolverWhenInstalled) {
  // The layer covers the left of two pixels, so the right one shows the icon's own colour at alpha
  // 0.
  TRef<TVectorIcon> icon = MakeIcon("2,1", "frame", {{"M 0 0 h 1 v 1 h -1 z", "accent", "", ""}});
  TResolverLog log;
  icon->Resolver = &LoggingResolver;
  icon->ResolverData = &log;
  TRef<TImage> image = RenderIcon(icon.Get(), 2, 1, kBlue, 0);
  ASSERT_TRUE(image);
  TDirectBitmap* bitmap = BitmapOf(image.Get());
  EXPECT_EQ(PixelAt(bitmap, 0, 0), 0xFF123456u);
  EXPECT_EQ(PixelAt(bitmap, 1, 0), 0x00654321u);
  ASSERT_EQ(log.Calls.size(), 2u);
  // The icon's colour is asked for first, then the layer's. Both get the caller's colour as their
  // default, so a layer does not inherit what the icon's colour resolved to.
  EXPECT_EQ(log.Calls[0].first, u"frame");
  EXPECT_EQ(log.Calls[0].second, kBlue);
  EXPECT_EQ(log.Calls[1].first, u"accent");
  EXPECT_EQ(log.Calls[1].second, kBlue);
}

TEST(VectorIconRender, ColoursWithoutResolverUseTheColourParser) {
  TRef<TVectorIcon> icon = Own(New<TVectorIcon>());
  struct Case {
    std::u16string text;
    uint32_t color;
  } cases[] = {{u"", kBlue}, {u"#102030", 0xFF102030u}, {u"#102030,128", 0x80102030u}};
  // Empty text gives the default. The number after the comma is the alpha, and 128 is 0x80 in the
  // top byte.
  for (const Case& c : cases) EXPECT_EQ(icon->ResolveColor(c.text, kBlue), c.color) << Utf8(c.text);
}

TEST(VectorIconRender, AFailedRenderLeavesTheHelperFree) {
  TRef<TVectorIcon> icon = MakeIcon("1,1", "", {{"M 0 0 h 1 v 1 h -1 z", "boom", "", ""}});
  TResolverLog log;
  log.Throw = true;
  icon->Resolver = &LoggingResolver;
  icon->ResolverData = &log;
  EXPECT_THROW(icon->Render(4, 4, kBlue, 0), std::runtime_error);
  // The exception comes from the middle of a render, and the raster helper must have let go of its
  // bitmap by the time it arrives here.
  EXPECT_EQ(icon->Raster()->Bitmap(), nullptr);
  log.Throw = false;
  // The same icon must render again after the failure, which shows that no half-finished state is
  // left in the helper.
  TRef<TImage> image = RenderIcon(icon.Get(), 4, 4, kBlue, 0);
  ASSERT_TRUE(image);
  EXPECT_EQ(PixelAt(BitmapOf(image.Get()), 2, 2), kBlue);
}

}  // namespace
}  // namespace cv
