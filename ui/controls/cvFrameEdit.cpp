/*
 * Draws and runs a one-line text box made of cached part pictures, and keeps one control at set
 * distances from another. TEditStyle computes the part rectangles and paints a part into a picture
 * keyed by size, fade and state, while TFrameEdit holds the layout, the pictures and a fade for
 * each part. Mouse, focus and inner text events set fade targets, Animate asks for further frames
 * while a fade runs, and Paint refreshes the pictures before drawing them. The layout must be
 * computed before the pictures, which take their sizes from it. TFrameAnchor is independent of the
 * box and reacts to moves and resizes of its two controls.
 */
#include "ui/controls/cvFrameEdit.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/SysRounding.h"
#include "core/cvUTF8.h"
#include "imaging/cvImage.h"
#include "ui/controls/cvStdFrameEdit.h"
#include "ui/toolkit/cvDrawSurface.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvFrameEdit";
constexpr const char16_t* kEditSection = u"edit";
constexpr const char16_t* kSelectionColorName = u"selfone";
constexpr const char16_t* kPictureKeyPrefix = u"DefEditTh:";
constexpr int32_t kFadeSteps = 256;

int32_t Channel(uint32_t color, int shift) { return static_cast<int32_t>((color >> shift) & 0xFF); }

// a + t × (b - a) / 256 per channel, opaque.
uint32_t Blend(uint32_t a, uint32_t b, int32_t t) {
  uint32_t out = 0xFF000000u;
  for (int shift : {0, 8, 16}) {
    const int32_t ca = Channel(a, shift), cb = Channel(b, shift);
    // Multiplying before dividing keeps the precision: from 100 to 200 at t = 128 gives 100 +
    // 12800 / 256 = 150.
    out |= static_cast<uint32_t>(std::clamp(ca + t * (cb - ca) / kFadeSteps, 0, 255)) << shift;
  }
  return out;
}

uint32_t Average(uint32_t a, uint32_t b) {
  uint32_t out = 0xFF000000u;
  for (int shift : {0, 8, 16}) out |= static_cast<uint32_t>((Channel(a, shift) + Channel(b, shift)) / 2) << shift;
  return out;
}

uint32_t Opaque(uint32_t color) { return color | 0xFF000000u; }

uint32_t ColorOfFont(TFColor c) { return MakeColor32(c.R, c.G, c.B, 0xFF); }

// A one-pixel outline: top and left in one colour, bottom and right in
// the other.
void Outline(TSysBitmap* bitmap, const TRect& r, uint32_t topLeft, uint32_t bottomRight) {
  if (IsRectEmpty(r)) return;
  bitmap->FillRect({r.Left, r.Top, r.Right, r.Top + 1}, topLeft);
  bitmap->FillRect({r.Left, r.Top, r.Left + 1, r.Bottom}, topLeft);
  // Drawn after the other two, so the shared top-right and bottom-left corner pixels take this
  // colour.
  bitmap->FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, bottomRight);
  bitmap->FillRect({r.Right - 1, r.Top, r.Right, r.Bottom}, bottomRight);
}

TRect Inset(const TRect& r) { return {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1}; }

int32_t RectWidth(const TRect& r) { return r.Right - r.Left; }
int32_t RectHeight(const TRect& r) { return r.Bottom - r.Top; }

// The position of a control within the root control.
TRect RootRect(TFrameControl* control) {
  TRect r = control->GetBoundsRect();
  // The walk includes the root's own position, which cancels out where Measure subtracts two
  // rectangles under the same root.
  for (TFrameControl* p = control->Parent; p; p = p->Parent) r = OffsetRectBy(r, p->GetPosition());
  return r;
}

}  // namespace

// The style.

TEditStyle::TEditStyle(TStyleItem* section, float scale) : TCustomStyle(section, scale) {
  Styles = New<TColorStyles>(Store, scale);
}

void TEditStyle::Dispose() {
  cv::Free(std::exchange(Styles, nullptr));
  TCustomStyle::Dispose();
}

TEditStyle* GetEditStyle(TControlStyles* styles) {
  return TCustomStyle::Get<TEditStyle>(styles->GetSection(kEditSection), static_cast<float>(styles->ScaleX));
}

// Computes all rectangles from the outer size. For 100 by 24 with a drop-down button, the inner
// rectangle is {2, 2, 98, 22} and f is 18, so the button gets {80, 2, 98, 22} and the text {5, 4,
// 77, 20}.
void TEditStyle::Layout(TEditLayout& layout, int32_t width, int32_t height, int32_t buttonKind) {
  // A kind outside the known range is laid out as a box without buttons.
  layout.PartCount = buttonKind >= kEditNoButton && buttonKind <= kEditSpinButtons ? buttonKind + 1 : 1;
  for (TEditPart& part : layout.Parts) part = {kZeroRect, kEditFadeToOff, kEditFadeToOn};
  layout.Parts[0].Rect = {0, 0, width, height};
  layout.TextRect = {5, 4, width - 5, height - 4};
  layout.InnerRect = {2, 2, width - 2, height - 2};
  if (layout.PartCount == 1) return;
  const TRect inner = layout.InnerRect;
  // The button's width follows the box's height, which is why GetSizeForContent has to correct its
  // first guess.
  const int32_t f = RectHeight(inner) - 2;
  const TRect area{std::max(inner.Left, inner.Right - f), inner.Top, inner.Right, inner.Bottom};
  layout.TextRect.Right -= f;
  layout.InnerRect.Right -= f;
  if (layout.PartCount == 2) {
    layout.Parts[1].Rect = area;
  } else {
    // Each half is measured from its own edge, so an odd height leaves one row between them: 21
    // rows give 10, a gap of 1, and 10.
    const int32_t g = RectHeight(area) / 2;
    layout.Parts[2].Rect = {area.Left, area.Top, area.Right, area.Top + g};
    layout.Parts[1].Rect = {area.Left, area.Bottom - g, area.Right, area.Bottom};
  }
}

// Inverts Layout by trial: it lays out a first guess, then adds whatever the text rectangle fell
// short by. Content of 80 by 16 with a drop-down button starts at 90 by 24, where the text gets
// only 62, so the width grows by 18 to 108.
TSize TEditStyle::GetSizeForContent(int32_t width, int32_t height, int32_t buttonKind) {
  TEditLayout layout;
  int32_t w = width + 10, h = height + 8;
  Layout(layout, w, h, buttonKind);
  w += width - RectWidth(layout.TextRect);
  h += height - RectHeight(layout.TextRect);
  Layout(layout, w, h, buttonKind);
  // One correction is enough because the height guess is already exact, so the button is equally
  // wide in both layouts.
  CV_ASSERT(RectWidth(layout.TextRect) == width, u"Edit content width mismatch", kUnit);
  return {w, h};
}

bool TEditStyle::DrawPart(TImage*& picture, int32_t part, int32_t width, int32_t height, double fade, bool pressed,
                          bool enabled) {
  // Rounding the fade to 257 levels lets close values share a picture; 0.5 becomes 128.
  const int32_t t = std::clamp(RoundInt(fade * kFadeSteps), 0, kFadeSteps);
  // The key holds what changes the picture between calls for one slot. The part number is left out
  // because TFrameEdit keeps a separate slot for each part.
  const std::u16string key = kPictureKeyPrefix + Utf8ToUtf16(std::to_string(width) + "," + std::to_string(height) +
                                                         "," + std::to_string(t) + "," + (pressed ? "T" : "F") +
                                                         (enabled ? "T" : "F"));
  if (picture && picture->Params.FileName == key) return false;
  cv::Free(std::exchange(picture, nullptr));
  // A part without area ends up with a null picture, which Paint skips.
  if (width <= 0 || height <= 0) return true;
  TSysBitmap* bitmap = CreateSysBitmap(width, height, A8R8G8B8);
  const uint32_t selection = Opaque(Store->GetColor(kSelectionColorName, Styles->SelFone));
  TRect r{0, 0, width, height};
  if (part == 0) {
    // The fade shows only while enabled; a disabled box has a plain shadow outline whatever t is.
    const uint32_t outline = enabled ? Blend(Styles->TxtColor, selection, t) : Opaque(Styles->Shadow3D);
    Outline(bitmap, r, outline, outline);
    r = Inset(r);
    if (!IsRectEmpty(r)) bitmap->FillRect(r, Opaque(Styles->TxtFone));
  } else {
    uint32_t topLeft, bottomRight;
    if (!enabled) {
      topLeft = bottomRight = Opaque(Styles->Light3D);
    } else if (pressed) {
      // Light and shadow trade places here, so a pressed button looks sunken.
      topLeft = Blend(Styles->Shadow3D, selection, t);
      bottomRight = Blend(Styles->Light3D, selection, t);
    } else {
      topLeft = Blend(Styles->Light3D, selection, t);
      bottomRight = Blend(Styles->Shadow3D, selection, t);
    }
    Outline(bitmap, r, topLeft, bottomRight);
    r = Inset(r);
    if (!IsRectEmpty(r)) bitmap->FillRect(r, Opaque(Styles->DefFone));
    r = Inset(r);
    const int32_t rowsHeight = RectHeight(r);
    // The arrow has n + 1 rows. A drop-down button 20 high leaves 16 rows after two insets, so n
    // is 4 and five rows are drawn. With a single row left, n is -1 and the loop draws nothing.
    const int32_t n = std::min(rowsHeight - 2, std::max(2, rowsHeight / 4));
    const TPoint offset = pressed ? TPoint{1, 1} : TPoint{0, 0};
    const uint32_t text = ColorOfFont(Styles->TxtFont.Color);
    const uint32_t arrow = enabled ? text : Average(text, Styles->DefFone);
    for (int32_t i = -1; i <= n - 1; ++i) {
      // Odd widths keep the tip one pixel wide. With n = 4, part 1 runs 9, 7, 5, 3, 1 and points
      // down, while part 2 runs 1, 3, 5, 7, 9 and points up.
      const int32_t m = part == 1 ? 2 * n - 2 * i - 1 : 2 * i + 3;
      const int32_t left = (r.Left + r.Right - m) / 2 + offset.X;
      const int32_t top = (r.Top + r.Bottom - n) / 2 + offset.Y + i + (part == 1 ? 1 : 0);
      TRect row{left, top, left + m, top + 1};
      if (IntersectRectVar(row, {0, 0, width, height})) bitmap->FillRect(row, arrow);
    }
  }
  picture = WrapBitmapAsImage(bitmap, true, key);
  return true;
}

// The framed edit.

TFrameEdit::TFrameEdit(TDrawFrame* frame) : TFrameControl(frame) {
  Style = TCustomStyle::Get<TEditStyle>(StyleSectionOf(this, kEditSection), StyleScaleOf(this));
  AutoHeight = 1;
  Font = Style->GetStyleState(u"def")->Font;
  // -1 means no part, since 0 is the box itself.
  HoveredPart = PressedPart = -1;
  Inner = NewFrameEditText(CreateChildFrame(), u"");
  // The pointer over the inner text is reported by that control, so its mouse events are needed to
  // keep the border lit there.
  Inner->GetEvents()->SubscribeMany({kCtrlChanged, kCtrlMouse, kCtrlMouseLeave}, this);
  SetActiveChild(Inner);
  // Gives later size queries a valid layout to read, as GetAutoWidth takes the text height from
  // it.
  Style->Layout(Layout, Width, Height, ButtonKind);
}

TFrameEdit* NewFrameEdit(TDrawFrame* frame) { return New<TFrameEdit>(frame); }

void TFrameEdit::Dispose() {
  for (TImage*& picture : PartPictures) cv::Free(std::exchange(picture, nullptr));
  TFrameControl::Dispose();
}

std::u16string TFrameEdit::GetText() const { return Inner ? Inner->GetText() : std::u16string(); }

void TFrameEdit::SetText(const std::u16string& text) {
  if (Inner) Inner->SetText(text);
}

void TFrameEdit::SetButtonKind(int32_t kind) {
  if (kind == ButtonKind) return;
  ButtonKind = kind;
  Relayout();
}

void TFrameEdit::Relayout() {
  Style->Layout(Layout, Width, Height, ButtonKind);
  if (Inner) {
    Inner->SetBoundsRect(Layout.TextRect);
    // The inner baseline counts from the text control's top, so the text rectangle's offset is
    // added: 12 inside becomes 16 for the box.
    Baseline = Inner->Baseline + Layout.TextRect.Top;
  }
  RedrawParts(true);
}

void TFrameEdit::Resized() {
  Relayout();
  TFrameControl::Resized();
}

// Brings the part pictures up to date with the layout, fades and state. Pass false from within
// painting, or where the caller invalidates itself, so that no extra repaint is requested.
void TFrameEdit::RedrawParts(bool invalidate) {
  bool rebuilt = false;
  for (int32_t i = 0; i < 3; ++i) {
    if (i >= Layout.PartCount) {
      // Going from spin buttons to none drops slots 1 and 2; counting that as a rebuild makes the
      // box repaint without them.
      if (PartPictures[i]) rebuilt = true;
      cv::Free(std::exchange(PartPictures[i], nullptr));
      continue;
    }
    const TRect& r = Layout.Parts[i].Rect;
    // The |= runs DrawPart for every part even once one was rebuilt. A part looks pressed only
    // while the pointer is still over it, so dragging off the button raises it again.
    rebuilt |= Style->DrawPart(PartPictures[i], i, RectWidth(r), RectHeight(r), GetFadeValue(Fades[i]),
                               PressedPart == i && HoveredPart == i, GetEnabled());
  }
  if (rebuilt && invalidate) Invalidate();
}

bool TFrameEdit::FadesRunning() {
  for (int32_t i = 0; i < Layout.PartCount; ++i) {
    // The result is dropped on purpose: the call is made for its effect on the record, whose
    // Active flag is read next.
    GetFadeValue(Fades[i]);
    if (Fades[i].Active) return true;
  }
  return false;
}

void TFrameEdit::SetPartTarget(int32_t part, bool on) {
  const TEditPart& p = Layout.Parts[part];
  // Read before the target changes, so that StartAnimation is called only when a fade begins;
  // Animate keeps a running one going.
  const bool wasRunning = Fades[part].Active;
  if (SetFadeTarget(Fades[part], on ? 1 : 0, on ? p.FadeToOn : p.FadeToOff)) {
    if (Fades[part].Active && !wasRunning) StartAnimation();
    if (!Fades[part].Active) RedrawParts(false);
    Invalidate();
  }
}

void TFrameEdit::Animate() {
  if (FadesRunning()) StartAnimation();
  // Done even when no fade is left, so that the final value is painted as well.
  Invalidate();
  TFrameControl::Animate();
}

void TFrameEdit::Paint(TDrawSurfaceEx* surface) {
  // Picks up the fade values of this moment, so each frame of an animation shows its own step.
  RedrawParts(false);
  for (int32_t i = 0; i < Layout.PartCount; ++i)
    if (PartPictures[i])
      surface->DrawImageAt(PartPictures[i], {0, 0, Width, Height}, Layout.Parts[i].Rect.Left,
                           Layout.Parts[i].Rect.Top);
}

int32_t TFrameEdit::AcceptsMouse(TMouseEx* mouse) {
  // The wheel goes by focus, not by pointer position, so an unfocused box under the pointer does
  // not take it.
  if (mouse->Kind == kMouseWheel) return Focused ? 1 : 0;
  return HitTest(mouse->Pos.X, mouse->Pos.Y) ? 1 : 0;
}

void TFrameEdit::MouseEvent(TMouseEx* mouse) {
  MouseOver = HitTest(mouse->Pos.X, mouse->Pos.Y);
  HoveredPart = -1;
  for (int32_t i = 0; i < 3; ++i) {
    if (i >= Layout.PartCount) {
      Fades[i].Active = 0;
      continue;
    }
    const TRect& r = Layout.Parts[i].Rect;
    const bool inside = mouse->Pos.X >= r.Left && mouse->Pos.X < r.Right && mouse->Pos.Y >= r.Top &&
                        mouse->Pos.Y < r.Bottom;
    // Buttons lie inside part 0's rectangle, so the later index must win: in a box of 100 by 24
    // with a drop-down button, the point 85, 10 is in parts 0 and 1 and ends as 1.
    if (inside) HoveredPart = i;
    // The border also stays lit for focus or a pointer over the text; a button follows the pointer
    // alone.
    SetPartTarget(i, i == 0 ? IsActive() : inside);
  }
  // Catches a release that never arrived here: if the left button is no longer held, the part is
  // let go. A new press is excluded because it sets PressedPart below.
  if (PressedPart >= 0 && !(mouse->Shift & kShiftLeftButton) && mouse->Kind != kMouseDown) {
    PressedPart = -1;
    RedrawParts(true);
  }
  if (mouse->Kind == kMouseDown && mouse->Button == kButtonLeft && !mouse->Captured) {
    // Set before Click, so that a click handler can read which part was hit.
    PressedPart = HoveredPart;
    RedrawParts(true);
    Click();
  } else if (mouse->Kind == kMouseUp && mouse->Button == kButtonLeft) {
    PressedPart = -1;
    RedrawParts(true);
  } else if (mouse->Kind == kMouseMove && PressedPart >= 0) {
    // A held button must change its look as the pointer moves off it and back.
    RedrawParts(true);
  }
  TFrameControl::MouseEvent(mouse);
}

void TFrameEdit::MouseLeave() {
  // Cleared before the loop, since IsActive reads it for the border.
  MouseOver = 0;
  HoveredPart = -1;
  for (int32_t i = 0; i < Layout.PartCount; ++i) SetPartTarget(i, i == 0 ? IsActive() : false);
  TFrameControl::MouseLeave();
}

void TFrameEdit::FocusChanged() {
  UpdateBorderTarget();
  TFrameControl::FocusChanged();
}

void TFrameEdit::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (owner == Inner && Inner) {
    switch (tag) {
      case kCtrlChanged:
        // Passes an edit of the inner text on as the box's own change, so listeners need not know
        // the inner control.
        Changed(data);
        break;
      case kCtrlMouse:
        OverText = 1;
        // The text belongs to part 0, so no button counts as hovered.
        HoveredPart = 0;
        UpdateBorderTarget();
        break;
      case kCtrlMouseLeave:
        OverText = 0;
        HoveredPart = -1;
        UpdateBorderTarget();
        break;
      default:
        break;
    }
  }
  TFrameControl::HandleEvent(owner, tag, data);
}

void TFrameEdit::EnabledChanged() {
  TFrameControl::EnabledChanged();
  if (Inner) Inner->SetReadOnly(!GetEnabled());
  // GetFont returns another colour for a disabled box, so users of the font must be told.
  NotifyFontChanged();
  // The enabled state is part of the picture key, so this repaints the parts in their new look.
  Relayout();
}

void TFrameEdit::GetFont(TFontParams& font) {
  font = Font;
  if (!GetEnabled()) {
    // The colour holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    const uint32_t shadow = Style->Styles->Shadow3D;
    font.Color = MakeFColor((shadow >> 16) & 0xFF, (shadow >> 8) & 0xFF, shadow & 0xFF);
  }
}

void TFrameEdit::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameControl::ConstrainSize(width, height);
  // With AutoHeight on, a height asked for by the caller is replaced by the one the text needs.
  if (AutoHeight) height = GetHeightForWidth(width);
}

int32_t TFrameEdit::GetAutoWidth() {
  const int32_t content = Inner ? Inner->GetAutoWidth() : 0;
  // The current text height is passed because it determines the button's width, and with it the
  // total.
  return Style->GetSizeForContent(content, RectHeight(Layout.TextRect), ButtonKind).cx;
}

int32_t TFrameEdit::GetHeightForWidth(int32_t width) {
  const int32_t content = Inner ? Inner->GetHeightForWidth(width) : 0;
  // The result is the content height plus 8 for any button kind, so text 16 high needs a box of
  // 24.
  return Style->GetSizeForContent(width, content, ButtonKind).cy;
}

// The anchor.

TFrameAnchor::TFrameAnchor(TFrameControl* reference, TFrameControl* anchored, uint8_t flags)
    : Reference(reference), Anchored(anchored), Flags(flags) {
  for (TFrameControl* control : {reference, anchored})
    if (control) control->GetEvents()->SubscribeMany({kCtrlPositionChanged, kCtrlResized, kCtrlDisposing}, this);
  // The positions at construction become the distances to keep, until SetDistances or a later move
  // of the anchored control replaces them.
  Measure();
}

TFrameAnchor* NewFrameAnchor(TFrameControl* reference, TFrameControl* anchored, uint8_t flags) {
  return New<TFrameAnchor>(reference, anchored, flags);
}

// Distances count inwards from each reference edge: a control spanning 10 to 190 in a reference
// spanning 0 to 200 has Left 10 and Right 10. A control reaching outside gives negative values.
void TFrameAnchor::Measure() {
  if (!Reference || !Anchored) return;
  const TRect r = RootRect(Anchored), R = RootRect(Reference);
  Left = r.Left - R.Left;
  Top = r.Top - R.Top;
  Right = R.Right - r.Right;
  Bottom = R.Bottom - r.Bottom;
}

// Takes effect at once, but only the sides set in Flags are used by Apply.
void TFrameAnchor::SetDistances(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Left = left;
  Top = top;
  Right = right;
  Bottom = bottom;
  Apply();
}

TFrameAnchor* TFrameAnchor::ZeroDistances() {
  SetDistances(0, 0, 0, 0);
  return this;
}

void TFrameAnchor::Apply() {
  if (Flags == 0 || !Reference || !Anchored) return;
  TRect r = RootRect(Anchored);
  const TRect R = RootRect(Reference);
  if (Flags & kAnchorLeft) r = {R.Left + Left, r.Top, r.Right, r.Bottom};
  if (Flags & kAnchorTop) r = {r.Left, R.Top + Top, r.Right, r.Bottom};
  if (Flags & kAnchorRight) {
    const int32_t width = RectWidth(r);
    r.Right = R.Right - Right;
    // With the right side anchored alone the control keeps its width and moves: reference edge
    // 200, distance 10 and width 50 give 140 to 190. With both sides anchored it stretches
    // instead.
    if (!(Flags & kAnchorLeft)) r.Left = r.Right - width;
  }
  if (Flags & kAnchorBottom) {
    const int32_t height = RectHeight(r);
    r.Bottom = R.Bottom - Bottom;
    if (!(Flags & kAnchorTop)) r.Top = r.Bottom - height;
  }
  TFrameControl* anchored = Anchored;
  if (anchored->Parent) {
    const TRect parent = RootRect(anchored->Parent);
    // The rectangle was worked out in root coordinates, but bounds are relative to the parent.
    r = OffsetRectBy(r, {-parent.Left, -parent.Top});
  }
  // The moves this causes are not the user's: they must not be measured.
  Anchored = nullptr;
  // While the field is null, events from this move match neither branch in HandleEvent, so the
  // stored distances stay as they were.
  anchored->SetBoundsRect(r);
  Anchored = anchored;
}

void TFrameAnchor::HandleEvent(TRefObject* owner, int32_t tag, void* data) {
  if (tag == kCtrlDisposing) {
    // Once either pointer is null, Measure and Apply return early.
    if (owner == Reference) Reference = nullptr;
    if (owner == Anchored) Anchored = nullptr;
    return;
  }
  if (tag != kCtrlResized && tag != kCtrlPositionChanged) return;
  // A move of the anchored control itself sets new distances, while a move of the reference pulls
  // the anchored control along at the stored ones.
  if (owner == Anchored && Anchored)
    Measure();
  else if (owner == Reference && Reference)
    Apply();
  TEventHandler::HandleEvent(owner, tag, data);
}

}  // namespace cv
