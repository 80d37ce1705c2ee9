/*
 * Checks how a list item looks under the theme of its style section, first as the font and border
 * that GetItemLook returns and then as rendered pixels of two selected items. Expected colours are
 * worked out from the same styles with the small helpers below, not written as fixed values. The
 * last test covers a bevel that takes its size from the one control inside it and hands its own
 * size back.
 */
#include "ui/controls/cvListTheme.h"

#include <gtest/gtest.h>

#include "tests/ui/controls/ListTestUtils.h"

namespace cv {
namespace {

using listtest::kItemHeight;
using listtest::StyledTree;

uint32_t Opaque(TFColor c) { return FColorToColor32(c, 255); }
// The sums are made in int, so two bytes cannot overflow, and the division drops a half: 255 and
// 254 give 254.
TFColor Mid(TFColor a, TFColor b) {
  return TFColor{uint8_t((a.B + b.B) / 2), uint8_t((a.G + b.G) / 2), uint8_t((a.R + b.R) / 2)};
}
TFColor Rgb(uint32_t c) { return MakeFColor(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)); }

TEST(ListTheme, TheLookFollowsActivityEnabledStateAndFocus) {
  StyledTree s(100, 100);
  TControlStyles* styles = s.tree.root->Styles.Get();
  TListTheme* theme = GetListTheme(styles);
  EXPECT_EQ(GetListTheme(styles), theme) << "one theme per section";
  EXPECT_EQ(theme->ItemHeight(s.tree.rootFrame.Get()), kItemHeight);
  EXPECT_EQ(theme->ItemHeight(nullptr), 0);
  const TFColor txtBk = styles->TxtFont.BkColor;
  const TFColor inactive = Mid(txtBk, Rgb(styles->Shadow3D));
  // Focus gives the full highlight and wins over selection; selection alone is mixed half with the
  // text background. Without activity the highlight is the inactive colour, and a disabled item
  // keeps the text background even when focused.
  struct Case {
    bool active, enabled;
    uint32_t state;
    bool painted;
    TFColor background;
  } cases[] = {
      {true, false, kItemFocused, true, txtBk},
      {true, true, 0, false, txtBk},
      {false, true, kItemSelected | kItemFocused, true, inactive},
      {false, true, kItemSelected, true, Mid(inactive, txtBk)},
      {true, true, kItemFocused, true, styles->SelFont.BkColor},
      {true, true, kItemSelected, true, Mid(styles->SelFont.BkColor, txtBk)},
  };
  for (const Case& c : cases) {
    TFontParams font;
    uint32_t border = 0;
    EXPECT_EQ(theme->GetItemLook(c.active, c.enabled, c.state, font, border), c.painted) << c.state;
    EXPECT_EQ(Opaque(font.BkColor), Opaque(c.background)) << c.active << c.enabled << c.state;
    if (!c.enabled) {
      EXPECT_EQ(Opaque(font.Color), Opaque(Rgb(styles->Light3D)));
      EXPECT_EQ(border, Opaque(font.BkColor));
    }
    if (c.enabled && c.state) {
      // The difference is signed, so a darker text pulls the border down: from 200 towards 0 gives
      // 200 - 50 = 150.
      const int32_t r = font.BkColor.R + (font.Color.R - font.BkColor.R) * 64 / 256;
      EXPECT_EQ((border >> 16) & 0xFF, uint32_t(r)) << "a quarter of the way to the text colour";
    }
  }
}

TEST(ListTheme, TwoHighlightedItemsShareOneBorderLine) {
  StyledTree s(60, 2 * kItemHeight);
  auto* list = New<TFrameList>(s.tree.NewFrame());
  // Set before the items are selected, since selecting b must leave a selected.
  list->SetMultiSelect(true);
  list->SetSize(60, 2 * kItemHeight);
  list->AddItem(u"a")->SetSelected(true);
  list->AddItem(u"b")->SetSelected(true);
  TFontParams font;
  uint32_t border = 0;
  list->Theme->GetItemLook(false, true, kItemSelected, font, border);
  // If border and background were equal, the pixel checks below could not tell a line from a gap.
  ASSERT_NE(border, Opaque(font.BkColor));
  const auto pixels = controltest::Render(s.tree);
  auto at = [&](int32_t x, int32_t y) {
    const auto& p = pixels[size_t(y * 60 + x)];
    return MakeColor32(p.r, p.g, p.b, 255);
  };
  EXPECT_EQ(at(30, 0), border) << "top line of the block";
  EXPECT_EQ(at(30, kItemHeight - 1), border) << "the one line between them";
  EXPECT_EQ(at(30, kItemHeight), Opaque(font.BkColor)) << "no second line";
  EXPECT_EQ(at(0, kItemHeight), border) << "the sides run on";
  EXPECT_EQ(at(30, 2 * kItemHeight - 1), border);
}

TEST(FrameBevel, ADefaultBevelWithAutoSizeTakesItsChildsSize) {
  StyledTree s(200, 200);
  TFrameBevel* bevel = BevelFactory(s.tree.NewFrame());
  ASSERT_NE(dynamic_cast<TDefFrameBevel*>(bevel), nullptr);
  EXPECT_FALSE(bevel->HitTest(1, 1)) << "mouse-transparent at creation";
  bevel->SetSize(10, 10);
  auto* child = New<TFrameControl>(bevel->CreateChildFrame());
  child->SetPosition(4, 5);
  child->SetSize(30, 20);
  EXPECT_EQ(bevel->Width, 10) << "auto-size is off at creation";
  bevel->SetAutoSize(true);
  EXPECT_EQ(bevel->Width, 30);
  EXPECT_EQ(bevel->Height, 20);
  child->SetSize(44, 33);
  EXPECT_EQ(bevel->Width, 44);
  EXPECT_EQ(bevel->Height, 33);
  // Size now runs the other way, from bevel to control, and the control is brought from 4, 5 to
  // the corner.
  bevel->SetSize(50, 60);
  EXPECT_EQ(child->Width, 50);
  EXPECT_EQ(child->Height, 60);
  EXPECT_EQ(child->GetPosition().X, 0);
  EXPECT_EQ(child->GetPosition().Y, 0);
  bevel->SetFollowMoves(true);
  bevel->SetPosition(100, 100);
  // The control's move is handed to the bevel: 100 + 7 and 100 + 8, with the control back at 0, 0.
  child->SetPosition(7, 8);
  EXPECT_EQ(bevel->GetPosition().X, 107) << "the bevel follows its control";
  EXPECT_EQ(bevel->GetPosition().Y, 108);
  EXPECT_EQ(child->GetPosition().X, 0);
  child->Free();
  EXPECT_EQ(bevel->Framed, nullptr);
}

}  // namespace
}  // namespace cv
