/*
 * Supplies a tab control with its measurements and with pictures of the band, tabs and arrows. The
 * tab height drives the band's thickness and the arrows' size, and the fixed insets in the header
 * tie caption, tab width and page together. State names built by GetStateName come back to the
 * picture methods, which look for the letter s in them. Each picture is drawn into a new bitmap
 * that AsImage turns into an image, and an empty size gives null.
 */
#include "ui/controls/cvSimpleTabControlTheme.h"

#include <utility>

#include "imaging/cvBitmap.h"
#include "imaging/cvImage.h"
#include "imaging/cvPixelFormat.h"
#include "text/cvTextElement.h"
#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvMenuServices.h"

namespace cv {

namespace {

constexpr const char16_t* kMeasureText = u"Wg";
constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr int32_t kRepeatIntervalMs = 120;

// The constructor runs during static initialization, and its only purpose is the assignment to the
// hook.
struct TThemeInstaller {
  TThemeInstaller() { TabControlThemeClass = ThemeClassOf<TSimpleTabControlTheme>(); }
} themeInstaller;

bool IsPressedState(const std::u16string& state) { return state.find(u's') != std::u16string::npos; }

TDirectBitmap* NewPictureBitmap(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return nullptr;
  return New<TDirectBitmap>(w, h, A8R8G8B8);
}

// Takes the bitmap over: without a conversion hook it is freed here, so callers must not touch it
// afterwards.
TImage* AsImage(TDirectBitmap* bitmap) {
  if (!bitmap) return nullptr;
  if (!BitmapToImage) {
    bitmap->Free();
    return nullptr;
  }
  return BitmapToImage(bitmap, true, u"");
}

}  // namespace

int32_t TSimpleTabControlTheme::GetDefaultAlignment(TFrameTabControl*) { return kTabAlignDefault; }

int32_t TSimpleTabControlTheme::GetSecondOption() { return 1; }

void TSimpleTabControlTheme::GetFont(TFontParams& font) { font = Styles->DefFont; }

int32_t TSimpleTabControlTheme::GetRepeatInterval() { return kRepeatIntervalMs; }

int32_t TSimpleTabControlTheme::GetTabHeight(TDrawFrame* frame) {
  if (!frame) return kDefaultTabHeight;
  TTextFontMetrics metrics{};
  if (TTextElement* element = frame->CreateTextElement(kMeasureText, 1, 2, Styles->DefFont, 0)) {
    element->GetFontMetrics(metrics);
    element->Free();
  } else {
    // Used when no text element could be made. Either way a font height of 13 gives a tab height
    // of 17.
    frame->GetFontMetrics(Styles->DefFont, metrics);
  }
  return metrics.Height + kTextHeightExtra;
}

TRect TSimpleTabControlTheme::GetCaptionRect(int32_t w, int32_t h) {
  return {kCaptionInsetX, kCaptionInsetY, w - kCaptionInsetX, h};
}

void TSimpleTabControlTheme::GetCaptionOffset(int32_t flags, int32_t& dx, int32_t& dy) {
  dx = 0;
  // The same two pixels by which MakeTabPicture raises a selected tab, so the caption moves with
  // its picture.
  dy = (flags & kTabStateSelected) ? -kSelectedRaise : 0;
}

void TSimpleTabControlTheme::GetPageRect(TRect& rect, int32_t w, int32_t h, int32_t position) {
  // The band's share is a fixed allowance, not the measured tab height, as there is no frame to
  // measure with. A 300 by 200 control gets {6, 26, 294, 194} with tabs on top and {6, 4, 294,
  // 172} with tabs at the bottom.
  const int32_t bandSide = kBandAllowance + kPageInsetBand;
  if (position == kTabsAtBottom)
    rect = {kPageInsetSide, kPageInsetBand, w - kPageInsetSide, h - kBandAllowance - kPageInsetSide};
  else
    rect = {kPageInsetSide, bandSide, w - kPageInsetSide, h - kPageInsetSide};
}

int32_t TSimpleTabControlTheme::GetBandRect(TRect& rect, TDrawFrame* frame, int32_t w, int32_t h, bool withArrows,
                                            int32_t position) {
  const int32_t t = GetTabHeight(frame) + kBandExtra;
  if (position == kTabsAtBottom)
    rect = {0, h - t, w, h};
  else
    rect = {0, 0, w, t};
  // The result changes meaning with withArrows: the band's thickness without arrows, the width set
  // aside for them otherwise. With a tab height of 22 and w of 300, that is 24, or 44 with the
  // band ending at 256.
  if (!withArrows) return t;
  const int32_t arrows = 2 * (t - kBandExtra);
  rect.Right -= arrows;
  return arrows;
}

void TSimpleTabControlTheme::GetArrowRect(TRect& rect, TDrawFrame* frame, int32_t w, int32_t h, int32_t index,
                                          int32_t position) {
  TRect band;
  // Asked for without arrows to get the full band, whose thickness less kBandExtra is the tab
  // height. Index 0 is the rightmost square: with 22 and a width of 300 it spans 278 to 300 and
  // the other 256 to 278, just the 44 pixels GetBandRect keeps free.
  GetBandRect(band, frame, w, h, false, position);
  const int32_t s = band.Bottom - band.Top - kBandExtra;
  if (index == 0)
    rect = {w - s, band.Top, w, band.Top + s};
  else
    rect = {w - 2 * s, band.Top, w - s, band.Top + s};
}

// Adds the inset that GetCaptionRect takes off on each side, so the caption keeps exactly the
// text's width.
int32_t TSimpleTabControlTheme::GetTabWidth(int32_t textWidth) { return textWidth + 2 * kCaptionInsetX; }

std::u16string TSimpleTabControlTheme::GetStateName(int32_t flags, int32_t position) {
  // The letters have a fixed order, so a state has one name: a hot, selected tab at the bottom is
  // "bsh", and a plain one on top is empty.
  std::u16string name;
  if (position == kTabsAtBottom) name += u'b';
  if (flags & kTabStateSelected) name += u's';
  if (flags & kTabStateHot) name += u'h';
  return name;
}

TImage* TSimpleTabControlTheme::MakeBandPicture(const std::u16string&, int32_t top, int32_t w, int32_t h) {
  TDirectBitmap* bitmap = NewPictureBitmap(w, h);
  if (!bitmap) return nullptr;
  const TRect all{0, 0, w, h};
  // Two one-pixel frames lie inside each other and the fill starts two pixels in. Rows above top
  // are not drawn.
  DrawFrame3D(bitmap, {0, top, w, h}, Styles->HiLight3D, Styles->DefColor, all);
  DrawFrame3D(bitmap, {1, top + 1, w - 1, h - 1}, Styles->Light3D, Styles->Shadow3D, all);
  bitmap->FillRect({2, top + 2, w - 2, h - 2}, Styles->DefFone);
  return AsImage(bitmap);
}

TImage* TSimpleTabControlTheme::MakeArrowPicture(const std::u16string& state, int32_t index, int32_t w, int32_t h) {
  TDirectBitmap* bitmap = NewPictureBitmap(w, h);
  if (!bitmap) return nullptr;
  const bool pressed = IsPressedState(state);
  if (pressed)
    DrawBevelFrame(bitmap, Styles->Shadow3D, Styles->DkShadow3D, Styles->HiLight3D, Styles->DefFone, Styles->DefFone);
  else
    DrawBevelFrame(bitmap, Styles->DefFone, Styles->HiLight3D, Styles->DkShadow3D, Styles->Shadow3D, Styles->DefFone);
  // For a 16 by 16 button the glyph starts at (6, 4) with size 8, one pixel further left for index
  // 1. Pressing shifts it by one both ways, to match the swapped light and dark edges.
  int32_t x = w / 2 - w / 8 - (index == 1 ? 1 : 0), y = w / 4;
  if (pressed) ++x, ++y;
  DrawArrowGlyph(bitmap, x, y, h / 2, kOpaqueBlack, index == 0);
  return AsImage(bitmap);
}

TImage* TSimpleTabControlTheme::MakeTabPicture(const std::u16string& state, uint8_t shape, uint8_t edgeFlags,
                                               int32_t w, int32_t h, TPoint& position) {
  const int32_t top = 0;
  int32_t bottom = h;
  position = {0, 0};
  if (IsPressedState(state)) {
    // A selected tab grows over its surroundings, and position tells the caller where to put the
    // larger picture. A 60 by 20 tab becomes 64 by 24 at (-2, -2); the first tab at the edge keeps
    // its width and becomes 60 by 24 at (0, -2).
    position = {shape == kTabShapeFirstAtEdge ? 0 : -kSelectedRaise, -kSelectedRaise};
    if (shape != kTabShapeFirstAtEdge) w += 2 * kSelectedRaise;
    h += 2 * kSelectedRaise;
    bottom = h - kSelectedRaise;
  }
  TDirectBitmap* bitmap = NewPictureBitmap(w, h);
  if (!bitmap) return nullptr;
  int32_t bodyLeft = 0, bodyRight = w;
  // A cut side gets no edge, and the body then runs to the picture's border. Otherwise the edge
  // starts at row 2 with a single pixel at row 1 further in, which rounds the corner.
  if (!(edgeFlags & kTabCutLeft)) {
    bitmap->FillRect({0, top + 2, 1, bottom + 1}, Styles->HiLight3D);
    bitmap->FillRect({1, top + 1, 2, top + 2}, Styles->HiLight3D);
    bitmap->FillRect({1, top + 2, 2, bottom + 1}, Styles->DefFone);
    bodyLeft = 2;
  }
  if (!(edgeFlags & kTabCutRight)) {
    bitmap->FillRect({w - 1, top + 2, w, bottom + 1}, Styles->DefColor);
    bitmap->FillRect({w - 2, top + 1, w - 1, top + 2}, Styles->DefColor);
    bitmap->FillRect({w - 2, top + 2, w - 1, bottom + 1}, Styles->DkShadow3D);
    bodyRight = w - 2;
  }
  bitmap->FillRect({bodyLeft, top, bodyRight, top + 1}, Styles->HiLight3D);
  // The body is filled down to h, which for a selected tab is two pixels below its slot.
  bitmap->FillRect({bodyLeft, top + 1, bodyRight, h}, Styles->DefFone);
  return AsImage(bitmap);
}

TRefObject* TSimpleTabControlTheme::GetEighteenthObject() { return nullptr; }

}  // namespace cv
