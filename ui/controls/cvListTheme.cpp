/*
 * Picks the colours of a list item, paints its highlight, and keeps a bevel fitted around its
 * first child. DrawItem asks GetItemLook for the font and border, then fills and outlines the
 * rectangle, while GetListTheme keeps the theme in the style section's cache. Sizes and positions
 * pass both ways between the bevel and the framed control, so Busy, Updating and Nesting mark the
 * changes the bevel makes itself and stop them from echoing back.
 */
#include "ui/controls/cvListTheme.h"

#include "core/cvLists.h"
#include "ui/toolkit/cvDrawSurface.h"

namespace cv {

namespace {

constexpr char16_t kListSection[] = u"list";
constexpr int32_t kBorderWeight = 64;
constexpr int32_t kBorderDivisor = 256;

TFColor RgbOf(uint32_t color) {
  return MakeFColor(static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color));
}

// The channels are summed as int, so the sum cannot overflow a byte; the half rounds down, so 255
// and 100 give 177.
TFColor Average(TFColor a, TFColor b) {
  return TFColor{static_cast<uint8_t>((a.B + b.B) / 2), static_cast<uint8_t>((a.G + b.G) / 2),
                 static_cast<uint8_t>((a.R + b.R) / 2)};
}

// Goes a quarter of the way from background to text. The difference is signed, so it works in both
// directions: from 255 toward 0, -255 * 64 / 256 truncates to -63 and gives 192.
uint8_t TowardText(uint8_t background, uint8_t text) {
  return static_cast<uint8_t>(background + (text - background) * kBorderWeight / kBorderDivisor);
}

TListTheme* NewListTheme(TColorStyles* styles) { return New<TListTheme>(styles); }
TFrameBevel* NewDefFrameBevel(TDrawFrame* frame) { return New<TDefFrameBevel>(frame); }

}  // namespace

TListThemeFactory ListThemeFactory = NewListTheme;
TBevelFactory BevelFactory = NewDefFrameBevel;

TListTheme::TListTheme(TColorStyles* styles)
    : Styles(styles),
      MarginLeft(kMarginLeft),
      MarginTop(kMarginTop),
      MarginRight(kMarginRight),
      MarginBottom(kMarginBottom),
      TextColor(styles->TxtColor) {
  Styles->AddRef();
}

void TListTheme::Dispose() {
  // The pointer is cleared before the release, so a repeated call cannot drop the constructor's
  // reference twice.
  if (Styles) std::exchange(Styles, nullptr)->Release();
  TRefObject::Dispose();
}

bool TListTheme::GetItemLook(bool active, bool enabled, uint32_t state, TFontParams& font, uint32_t& border) {
  // Disabled wins over focus and selection. The border equals the background here, which makes
  // DrawItem fill the item and stop before the outline.
  if (!enabled) {
    font = Styles->TxtFont;
    font.Color = RgbOf(Styles->Light3D);
    border = FColorToColor32(font.BkColor, 255);
    return true;
  }
  if ((state & (kItemFocused | kItemSelected)) == 0) {
    font = Styles->TxtFont;
    border = FColorToColor32(font.BkColor, 255);
    return false;
  }
  if (active) {
    font = Styles->SelFont;
  } else {
    font = Styles->TxtFont;
    // An inactive list keeps the normal text colour and shows the highlight only by mixing the
    // background half and half with the shadow colour.
    font.BkColor = Average(font.BkColor, RgbOf(Styles->Shadow3D));
  }
  // The rest of a multiple selection looks paler than the focused item.
  if ((state & kItemFocused) == 0) font.BkColor = Average(font.BkColor, Styles->TxtFont.BkColor);
  const TFColor bg = font.BkColor, text = font.Color;
  border = MakeColor32(TowardText(bg.R, text.R), TowardText(bg.G, text.G), TowardText(bg.B, text.B), 255);
  return true;
}

void TListTheme::DrawItem(bool active, bool enabled, uint32_t state, uint32_t above, uint32_t /*below*/,
                          TDrawSurfaceEx* surface, const TRect& rect) {
  TFontParams font;
  uint32_t border = 0;
  if (!GetItemLook(active, enabled, state, font, border)) return;
  const uint32_t background = FColorToColor32(font.BkColor, 255);
  surface->FillRect(rect, background);
  if (border == background) return;
  const int32_t l = rect.Left, t = rect.Top, r = rect.Right, b = rect.Bottom;
  // Highlighted neighbours share one line: the lower item leaves out its
  // top row.
  const int32_t sidesFrom = (above & (kItemFocused | kItemSelected)) ? t : t + 1;
  // For {0, 0, 100, 20} below a plain item, the top line takes row 0, the sides rows 1 to 18 and
  // the bottom line row 19. Below a highlighted item the sides start at row 0 and meet the bottom
  // line of the item above.
  if (sidesFrom > t) surface->FillRect({l, t, r, t + 1}, border);
  surface->FillRect({l, sidesFrom, l + 1, b - 1}, border);
  surface->FillRect({r - 1, sidesFrom, r, b - 1}, border);
  surface->FillRect({l, b - 1, r, b}, border);
}

int32_t TListTheme::ItemHeight(TDrawFrame* frame) {
  if (!frame) return 0;
  TTextFontMetrics metrics{};
  frame->GetFontMetrics(Styles->TxtFont, metrics);
  return MarginTop + MarginBottom + metrics.Height;
}

TListTheme* GetListTheme(TControlStyles* styles) {
  TList* cache = styles->GetSection(kListSection)->GetCache();
  int32_t index;
  // A cached theme is returned as it is, so changing ListThemeFactory later has no effect on a
  // section that already holds one.
  if (cache->FindByClass<TListTheme>(index)) return static_cast<TListTheme*>(static_cast<TRefObject*>(cache->GetItem(index)));
  TListTheme* theme = ListThemeFactory(styles);
  cache->Add(static_cast<TRefObject*>(theme));
  return theme;
}

// The bevel.

TFrameBevel::TFrameBevel(TDrawFrame* frame) : TFrameControl(frame) {
  MouseTransparent = 1;
  if (Parent) Parent->GetEvents()->Subscribe(kCtrlResized, this);
}

void TFrameBevel::SetAutoSize(bool on) {
  if ((AutoSize != 0) == on) return;
  AutoSize = on;
  if (on && Framed) HandleEvent(Framed, kCtrlResized, nullptr);
}

void TFrameBevel::ChildAdded(TFrameControl* child) {
  TFrameControl::ChildAdded(child);
  // Only the first child is framed. Once it is disposed Framed is null again, and the next child
  // added takes its place.
  if (Framed) return;
  Framed = child;
  child->GetEvents()->SubscribeMany({kCtrlResized, kCtrlDisposing, kCtrlPositionChanged}, this);
}

void TFrameBevel::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (!Framed || owner != Framed) {
    TFrameControl::HandleEvent(owner, tag, data);
    return;
  }
  if (tag == kCtrlDisposing) {
    Framed = nullptr;
  } else if (tag == kCtrlResized) {
    if (Updating || !AutoSize) return;
    TPoint offset;
    const TSize size = GetSizeForContent({Framed->Width, Framed->Height}, offset);
    // Busy tells Resized that this size came from the framed control, so it does not lay that
    // control out again. Resized clears the flag itself; the reset below covers a SetSize that
    // does not reach it.
    Busy = 1;
    SetSize(size);
    Busy = 0;
  } else if (tag == kCtrlPositionChanged) {
    if (!FollowMoves || Busy || Nesting > 0) return;
    Busy = 1;
    // With the content at (4, 4), the bevel at (100, 50) and the control moved to (14, 9), the
    // bevel goes to (110, 55) and the control back to (4, 4).
    const TRect r = GetContentRect({Width, Height});
    const TPoint at = Framed->GetPosition();
    const TPoint own = GetPosition();
    // The control's position is in the bevel's coordinates: the bevel
    // moves by it, and the control goes back to its place inside.
    SetPosition(own.X + at.X - r.Left, own.Y + at.Y - r.Top);
    ++Nesting;
    Framed->SetPosition(r.Left, r.Top);
    --Nesting;
    Busy = 0;
  }
}

void TFrameBevel::Resized() {
  TFrameControl::Resized();
  if (!AutoSize) return;
  if (Busy) {
    Busy = 0;
    return;
  }
  PlaceFramed();
}

void TFrameBevel::PlaceFramed() {
  if (!Framed) return;
  const TRect r = GetContentRect({Width, Height});
  // Nesting makes HandleEvent ignore the move and Updating the resize; otherwise fitting the
  // control would in turn move or resize the bevel.
  ++Nesting;
  Framed->SetPosition(r.Left, r.Top);
  --Nesting;
  Updating = 1;
  Framed->SetSize(r.Right - r.Left, r.Bottom - r.Top);
  Updating = 0;
}

bool TFrameBevel::HitTest(int32_t x, int32_t y) { return !MouseTransparent && TFrameControl::HitTest(x, y); }

}  // namespace cv
