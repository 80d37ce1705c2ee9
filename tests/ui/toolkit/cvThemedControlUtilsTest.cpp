/*
 * Checks the helpers shared by themed controls. Arrow glyphs and bevel frames are drawn into tiny
 * bitmaps and read back as rows of characters, so a failure prints as a picture. Themes are looked
 * up by styles, section and class, and the returned pointers are compared to see which lookups
 * share one object. Themes outlast the tree they were made for, so the theme tests use section
 * names of their own to keep from meeting each other's themes.
 */
#include "ui/toolkit/cvThemedControlUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/cvBitmap.h"
#include "imaging/cvPixelFormat.h"
#include "tests/ui/toolkit/ControlTestUtils.h"
#include "ui/toolkit/cvControlStyles.h"

namespace cv {
namespace {

using controltest::ControlTree;

constexpr uint32_t kInk = 0xFF102030u;

// Packs the pixel with alpha in the top byte, the layout of the colour constants here. The row
// comes first in Rows32, and the coordinates must lie inside the bitmap.
uint32_t At(TDirectBitmap* b, int32_t x, int32_t y) {
  const TFColorA& c = b->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)];
  return (uint32_t(c.A) << 24) | (uint32_t(c.R) << 16) | (uint32_t(c.G) << 8) | c.B;
}

// The inked columns of each row, as "." and "#".
std::vector<std::string> Rows(TDirectBitmap* b) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < b->Height; ++y) {
    std::string row;
    // The match is exact, so a blended pixel counts as empty and a glyph with soft edges would
    // fail.
    for (int32_t x = 0; x < b->Width; ++x) row += At(b, x, y) == kInk ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(ThemedControlUtils, ArrowGlyphsOfSizeNineHaveRowsOneToFourAndBack) {
  // Size 9 gives nine rows of 1, 2, 3, 4, 4, 4, 3, 2 and 1 pixels. Drawn at 1, 1 into 6 by 11
  // pixels, the glyph keeps an empty border on all sides, so a stray pixel outside it would show.
  TRef<TDirectBitmap> right = Own(New<TDirectBitmap>(6, 11, A8R8G8B8));
  DrawArrowGlyph(right.Get(), 1, 1, 9, kInk, true);
  EXPECT_EQ(Rows(right.Get()), (std::vector<std::string>{"......", ".#....", ".##...", ".###..", ".####.", ".####.",
                                                         ".####.", ".###..", ".##...", ".#....", "......"}));
  TRef<TDirectBitmap> left = Own(New<TDirectBitmap>(6, 11, A8R8G8B8));
  // The left arrow fills the same four columns, with its rows flush to the right instead.
  DrawArrowGlyph(left.Get(), 1, 1, 9, kInk, false);
  EXPECT_EQ(Rows(left.Get()), (std::vector<std::string>{"......", "....#.", "...##.", "..###.", ".####.", ".####.",
                                                        ".####.", "..###.", "...##.", "....#.", "......"}));
}

TEST(ThemedControlUtils, BevelFramesDrawTwoLevelsAroundTheFill) {
  // The low byte of each colour is its digit in the expected rows. Alpha is full, so a painted
  // pixel can never read as 0, which stands for untouched.
  constexpr uint32_t kOuterLight = 0xFF000001u, kInnerLight = 0xFF000002u, kOuterDark = 0xFF000003u,
                     kInnerDark = 0xFF000004u, kFill = 0xFF000005u;
  // Two levels on each side use up all of a 4 pixel square and leave no fill; 6 pixels leave a 2
  // by 2 centre. At the top right and bottom left corners, where light and dark meet, the dark
  // colour wins on both levels.
  struct Case {
    int32_t side;
    std::vector<std::string> rows;  // digits: the colours above, 0 untouched
  } cases[] = {
      {4, {"1113", "1243", "1443", "3333"}},
      {6, {"111113", "122243", "125543", "125543", "144443", "333333"}},
  };
  for (const Case& c : cases) {
    TRef<TDirectBitmap> b = Own(New<TDirectBitmap>(c.side, c.side, A8R8G8B8));
    DrawBevelFrame(b.Get(), kOuterLight, kInnerLight, kOuterDark, kInnerDark, kFill);
    std::vector<std::string> rows;
    for (int32_t y = 0; y < c.side; ++y) {
      std::string row;
      for (int32_t x = 0; x < c.side; ++x) {
        const uint32_t p = At(b.Get(), x, y);
        row += p == 0 ? '0' : static_cast<char>('0' + (p & 0xFF));
      }
      rows.push_back(row);
    }
    EXPECT_EQ(rows, c.rows) << c.side;
  }
}

class TThemeA : public TFrameControlTheme {};
class TThemeB : public TFrameControlTheme {};
// Derives from TThemeA so that a lookup by the base class can meet a descendant.
class TThemeA2 : public TThemeA {};

TEST(ThemedControlUtils, ThemesAreSharedPerClassSectionAndStore) {
  ControlTree first(100, 100), second(100, 100);
  first.root->SetStyles(kLightTheme, 1);
  second.root->SetStyles(kLightTheme, 2);
  TControlStyles* styles = first.root->Styles.Get();
  auto* a = TFrameControlTheme::GetTheme(styles, u"themetest", ThemeClassOf<TThemeA>());
  EXPECT_EQ(a->Styles, styles);
  EXPECT_EQ(a->Section, styles->GetSection(u"themetest"));
  EXPECT_EQ(TFrameControlTheme::GetTheme(second.root->Styles.Get(), u"themetest", ThemeClassOf<TThemeA>()), a)
      << "a second control at another scale shares it";
  auto* b = TFrameControlTheme::GetTheme(styles, u"themetest", ThemeClassOf<TThemeB>());
  EXPECT_NE(b, a);
  EXPECT_NE(dynamic_cast<TThemeB*>(b), nullptr);
  EXPECT_NE(TFrameControlTheme::GetTheme(styles, u"othertest", ThemeClassOf<TThemeA>()), a);
  ControlTree dark(100, 100);
  dark.root->SetStyles(kDarkTheme, 1);
  EXPECT_NE(TFrameControlTheme::GetTheme(dark.root->Styles.Get(), u"themetest", ThemeClassOf<TThemeA>()), a)
      << "another store";

  // The order matters: the descendant is made first in a fresh section, and the lookup by its base
  // then finds it there.
  auto* sub = TFrameControlTheme::GetTheme(styles, u"subtest", ThemeClassOf<TThemeA2>());
  EXPECT_EQ(TFrameControlTheme::GetTheme(styles, u"subtest", ThemeClassOf<TThemeA>()), sub) << "a descendant is found";
}

TEST(ThemedControlUtils, AThemeOutlivesTheStylesItWasMadeWith) {
  TFrameControlTheme* theme = nullptr;
  {
    ControlTree tree(100, 100);
    // No other tree here uses scale 1.25, so none of them could be keeping these styles alive.
    tree.root->SetStyles(kLightTheme, 1.25);
    theme = TFrameControlTheme::GetTheme(tree.root->Styles.Get(), u"outlivetest", ThemeClassOf<TThemeA>());
  }
  // The tree and its root's reference are gone; the theme still reads its styles.
  ASSERT_NE(theme->Styles, nullptr);
  EXPECT_EQ(theme->Styles->DefFone, GetStylesStore(kLightTheme)->GetSectionState(u"default", u"def", 1.25f)->Fone);
}

TEST(ThemedControlUtils, APageNeverTakesTheMouse) {
  class TPage : public TFramePage {
   public:
    using TFramePage::TFramePage;
    // These fixed answers play no part in the result; the inherited HitTest is what counts.
    TFrameControl* GetTabButton() override { return nullptr; }
    TFrameCaption* GetCaption() override { return nullptr; }
    bool GetTabVisible() override { return true; }
    void SetTabVisible(bool) override {}
  };
  ControlTree tree(100, 100);
  auto* page = New<TPage>(tree.NewFrame());
  page->SetSize(50, 50);
  // The point lies well inside the 50 by 50 page, so the refusal does not come from missing its
  // bounds.
  EXPECT_FALSE(page->HitTest(10, 10));
}

}  // namespace
}  // namespace cv
