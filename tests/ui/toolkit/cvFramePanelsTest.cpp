/*
 * Checks a panel control and a picture control by driving them directly inside a small in-memory
 * control tree. Most tests set properties, then read back geometry, hit results or event counts;
 * the golden and picture tests also render the whole tree and look at its pixels. Exact text
 * numbers rely on a fixed font installed through a scope object, which has to be alive while the
 * text is measured. Within a test the steps build on each other, so the state left by one block is
 * the starting point of the next.
 */
#include "ui/toolkit/cvFramePanels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "tests/ui/toolkit/ControlTestUtils.h"
#include "ui/toolkit/cvFrameCaption.h"

namespace cv {
namespace {

using controltest::ControlTree;
using controltest::TFixedFontUtils;
using controltest::TFontUtilsScope;
using drawertest::Rgb;

// Counts the font notifications it gets.
class TFontListener : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  // Counts first and then forwards, so the inherited handling still runs and can still change
  // descend.
  void FontChanged(bool& descend) override {
    ++notified;
    TFrameControl::FontChanged(descend);
  }
  int notified = 0;
};

class TClickCounter : public TEventHandler {
 public:
  // The comparison adds 1 for a click and 0 for any other tag.
  void HandleEvent(TRefObject*, int32_t tag, void*) override { clicks += tag == kCtrlClick; }
  int clicks = 0;
};

// Pixels lie row by row, w to a row, with no range check: x must stay below w, or the pixel comes
// from the next row.
Rgb At(const std::vector<Rgb>& pixels, int32_t w, int32_t x, int32_t y) {
  return pixels[static_cast<size_t>(y * w + x)];
}

// A w x h picture with alpha: the left half opaque, the right half at a.
TImage* HalfAlphaImage(int32_t w, int32_t h, uint8_t a, uint32_t rgb) {
  TSysBitmap* bitmap = CreateSysBitmap(w, h, A8R8G8B8);
  // The right and bottom edges are exclusive, so for w = 10 columns 0 to 4 are opaque and 5 to 9
  // have alpha a. The alpha is ORed in, so rgb must leave its top byte zero.
  bitmap->FillRect({0, 0, w / 2, h}, 0xFF000000u | rgb);
  bitmap->FillRect({w / 2, 0, w, h}, (uint32_t(a) << 24) | rgb);
  return WrapBitmapAsImage(bitmap, true, u"alpha");
}

TEST(FramePanel, AColourMakesTheChildrenReadTheFontAgainAndAPictureIgnoresColours) {
  TFontUtilsScope fonts(New<TFixedFontUtils>());
  ControlTree tree(100, 50);
  TFramePanel* panel = NewFramePanel(tree.NewFrame(), u"panel");
  panel->SetSize(80, 40);
  auto* child = New<TFontListener>(panel->CreateChildFrame());
  TRect paint{};
  panel->GetPaintRect(paint);
  EXPECT_TRUE(IsRectEmpty(paint)) << "a transparent panel paints nothing";
  TFontParams font;
  child->GetFont(font);
  EXPECT_TRUE(font.Transparent);
  EXPECT_EQ(font.BkColor.R, 255) << "the transparent panel leaves the background";
  panel->SetColor(0xFF102030u);
  EXPECT_EQ(child->notified, 1) << "the children re-read their font";
  child->GetFont(font);
  EXPECT_EQ(font.BkColor.R, 0x10);
  EXPECT_EQ(font.BkColor.B, 0x30);
  // The panel is already opaque here, so the count must stay at 1 although the colour changes
  // again.
  panel->SetColor(0xFF405060u);
  EXPECT_EQ(child->notified, 1) << "only the change from transparent notifies";
  panel->GetPaintRect(paint);
  EXPECT_EQ(frametest::RectText(paint), "(0,0,80,40)");

  TFramePanel* pictured = NewFramePanel(tree.NewFrame(), u"pictured");
  // The picture goes in before SetColor, because the rule under test is that an existing
  // background keeps Color at 0.
  pictured->SetBackground(drawertest::SolidImage(4, 4, 0xFF00FF00u), true);
  pictured->SetColor(0xFF0000FFu);
  EXPECT_EQ(pictured->Color, 0u) << "a background picture ignores SetColor";
}

TEST(FramePanel, HitModesPassClicksThroughOrFireClick) {
  ControlTree tree(100, 50);
  TFramePanel* panel = NewFramePanel(tree.NewFrame(), u"panel");
  panel->SetSize(50, 50);
  TRef<TClickCounter> counter = Own(New<TClickCounter>());
  panel->GetEvents()->Subscribe(kCtrlClick, counter.Get());
  TRef<TMouseEx> mouse = Own(New<TMouseEx>());
  mouse->Pos = {5, 5};
  mouse->Kind = kMouseDown;
  mouse->Button = kButtonLeft;
  // HitMode has not been set yet, so this also pins the default: the mouse is accepted, yet the
  // press fires nothing.
  EXPECT_EQ(panel->AcceptsMouse(mouse.Get()), 1);
  panel->MouseEvent(mouse.Get());
  EXPECT_EQ(counter->clicks, 0) << "mode 1 is hit but does not click";
  panel->HitMode = kPanelHitNever;
  EXPECT_EQ(panel->AcceptsMouse(mouse.Get()), 0);
  panel->HitMode = kPanelHitClick;
  // No button release is sent: in this mode the press alone fires the click.
  panel->MouseEvent(mouse.Get());
  EXPECT_EQ(counter->clicks, 1);
}

TEST(FramePanel, TextIsAlignedAndCentredVertically) {
  TFontUtilsScope fonts(New<TFixedFontUtils>());
  ControlTree tree(100, 50);
  TFramePanel* panel = NewFramePanel(tree.NewFrame(), u"panel");
  panel->SetSize(100, 31);
  panel->SetText(u"abcd");
  // The four letters measure 28 pixels, so right alignment in 100 gives 100 - 28 = 72. In a panel
  // of 20 the formulas would give -4 and -8; both are held at 0, so the start of an overlong text
  // stays visible.
  struct Case {
    uint8_t alignment;
    int32_t width;
    int32_t x;
  } cases[] = {
      {kPanelTextCenter, 100, (100 - 28) / 2}, {kPanelTextLeft, 100, 0}, {kPanelTextRight, 100, 72},
      {kPanelTextRight, 20, 0},                {kPanelTextCenter, 20, 0},
  };
  for (const Case& c : cases) {
    panel->SetSize(c.width, 31);
    panel->SetTextAlignment(c.alignment);
    panel->LayoutText();
    EXPECT_EQ(panel->TextX, c.x) << int(c.alignment) << " in " << c.width;
    // The line is 15 high, so (31 - 15) / 2 = 8; the baseline lies 11 below that, at 19.
    EXPECT_EQ(panel->TextY, 8);
    EXPECT_EQ(panel->Baseline, 19);
  }
  // The last case left the panel 20 wide, so 28 shows that the automatic width comes from the text
  // and not from the current size.
  EXPECT_EQ(panel->GetAutoWidth(), 28);
  EXPECT_EQ(panel->GetHeightForWidth(0), 15);
}

// No TFixedFontUtils scope is opened here, so the golden depends on the font utilities already in
// place.
TEST(FramePanel, APanelWithTextMatchesItsGolden) {
  ControlTree tree(160, 40);
  TFramePanel* panel = NewFramePanel(tree.NewFrame(), u"panel");
  panel->SetSize(160, 40);
  panel->SetColor(0xFFF0F0F0u);
  panel->SetText(u"Slideshow Error");
  controltest::ExpectGolden("panel_text", 160, 40, controltest::Render(tree));
}

TEST(FrameImage, SizesTransformsAndTheDisabledLook) {
  ControlTree tree(60, 40);
  TFrameImage* image = NewFrameImage(tree.NewFrame());
  image->SetBitmap(drawertest::SolidImage(8, 6, 0xFFFF0000u), true, kImageSizeToPicture);
  EXPECT_EQ(image->Width, 8);
  EXPECT_EQ(image->Height, 6);
  std::vector<Rgb> pixels = controltest::Render(tree);
  // (7,5) is the last pixel of the 8 x 6 picture and (8,5) the first one beyond it, which shows
  // the white backdrop.
  EXPECT_EQ(At(pixels, 60, 7, 5), (Rgb{255, 0, 0}));
  EXPECT_EQ(At(pixels, 60, 8, 5), (Rgb{255, 255, 255}));

  image->SetEnabled(false);
  pixels = controltest::Render(tree);
  const Rgb dim = At(pixels, 60, 3, 3);
  EXPECT_EQ(dim.r, 255);
  // Red over white keeps r at 255 at any alpha, so only g shows the blend: about 255 / 2, with 2
  // allowed for rounding.
  EXPECT_NEAR(dim.g, 128, 2) << "half the alpha over white";
  image->DisabledMode = kImageDisabledAsEnabled;
  pixels = controltest::Render(tree);
  EXPECT_EQ(At(pixels, 60, 3, 3), (Rgb{255, 0, 0}));

  image->SetEnabled(true);
  // The control is still 8 x 6 from its picture and has to grow to contain the enlarged one.
  image->SetSize(60, 40);
  // The last two vectors are the images of the x and y axes. Doubling 8 x 6 gives 16 x 12, which
  // from (10,10) ends at the exclusive corner (26,22).
  image->SetTransform({10, 10}, {0, 0}, {2, 0}, {0, 2});
  EXPECT_EQ(frametest::RectText(image->GetImageRect()), "(10,10,26,22)");
  pixels = controltest::Render(tree);
  EXPECT_EQ(At(pixels, 60, 9, 9), (Rgb{255, 255, 255}));
  EXPECT_EQ(At(pixels, 60, 10, 10), (Rgb{255, 0, 0}));
  EXPECT_EQ(At(pixels, 60, 25, 21), (Rgb{255, 0, 0}));
  EXPECT_EQ(At(pixels, 60, 26, 21), (Rgb{255, 255, 255}));
  // The inverse mapping: (14 - 10) / 2 = 2 and (12 - 10) / 2 = 1.
  const TFloatPoint p = image->ClientToImage(14, 12);
  EXPECT_FLOAT_EQ(p.X, 2);
  EXPECT_FLOAT_EQ(p.Y, 1);

  // Both axes point the same way, so the determinant is 1 * 2 - 1 * 2 = 0 and no inverse exists.
  // ClientToImage then answers 0.
  image->SetTransform({0, 0}, {0, 0}, {1, 1}, {2, 2});
  EXPECT_FALSE(image->Invertible);
  EXPECT_TRUE(IsRectEmpty(image->GetImageRect())) << "a flat transform draws nothing";
  EXPECT_FLOAT_EQ(image->ClientToImage(3, 3).X, 0);

  image->SetBitmap(nullptr, false, kImageSizeToPicture);
  EXPECT_EQ(image->Width, 0);
  EXPECT_EQ(image->Height, 0);
}

TEST(FrameImage, HitsFollowTheThresholdOnAlphaTimesOpacity) {
  ControlTree tree(60, 40);
  TFrameImage* image = NewFrameImage(tree.NewFrame());
  image->SetBitmap(HalfAlphaImage(10, 4, 100, 0x00FF00u), true, kImageSizeToPicture);
  // The picture has alpha 255 at x = 2 and 100 at x = 7, and a value equal to the threshold counts
  // as a hit. At opacity 0.5 the opaque half gives 127.5, which must pass 128 but fail 129, so it
  // is rounded up. x = 12 lies outside the 10-pixel picture.
  struct Case {
    int32_t threshold;
    float opacity;
    int32_t x;
    bool hit;
  } cases[] = {
      {kImageNeverHit, 1, 2, false}, {128, 1, 2, true},  {128, 1, 7, false}, {100, 1, 7, true},
      {128, 0.5f, 2, true},          {129, 0.5f, 2, false}, {0, 1, 7, true},  {128, 1, 12, false},
  };
  for (const Case& c : cases) {
    image->HitThreshold = c.threshold;
    image->Transform.Opacity = c.opacity;
    EXPECT_EQ(image->HitTest(c.x, 1), c.hit) << c.threshold << " " << c.opacity << " at " << c.x;
  }
  image->Transform.Opacity = 1;
  image->HitThreshold = 128;
  // The picture's alpha of 100 at x = 7 fails the threshold of 128, so the hit can only come from
  // the background's 0xC0 = 192.
  image->SetBackgroundColor(0xC0000000u);
  EXPECT_TRUE(image->HitTest(7, 1)) << "a background colour at or above the threshold is hit";
  TRef<TImage> opaque = Own(drawertest::SolidImage(2, 2, 0xFF000000u));
  EXPECT_EQ(GetImageAlpha(opaque.Get(), 1, 1), 255) << "a picture without alpha";
  // x = 2 is one past the last column; outside the picture the alpha is 0.
  EXPECT_EQ(GetImageAlpha(opaque.Get(), 2, 1), 0);
}

}  // namespace
}  // namespace cv
