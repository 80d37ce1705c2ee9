/*
 * Moves paint operations from the caller's coordinates by Origin into the drawer's and drops what
 * falls outside the area to repaint. That area is the drawer's Invalid cut to the surface's Clip,
 * and Clip is filled just for the length of PaintArea, so drawing outside a paint cycle has no
 * effect. PaintArea sets Clip, begins the paint, adds to Invalid, runs the callback, ends the
 * paint and then presents what EndPaint answered.
 */
#include "ui/toolkit/cvDevDrawer.h"

#include <typeinfo>

#include "core/cxExceptions.h"
#include "platform/win/cvForms.h"
#include "text/cvTextServices.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvDevDrawer";
constexpr uint32_t kDarkLimit = 128;

TRect Moved(TRect r, TPoint by) { return {r.Left + by.X, r.Top + by.Y, r.Right + by.X, r.Bottom + by.Y}; }

bool Inside(const TRect& inner, const TRect& outer) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}

uint32_t ColorRGB(TFColor c) { return (static_cast<uint32_t>(c.R) << 16) | (static_cast<uint32_t>(c.G) << 8) | c.B; }

}  // namespace

// The masks drop any alpha. Pure red sums to 255, and 255 / 3 = 85 is dark; 0x808080 gives exactly
// 128 and is not.
bool IsDarkColor(uint32_t color) {
  return (((color >> 16) & 0xFF) + ((color >> 8) & 0xFF) + (color & 0xFF)) / 3 < kDarkLimit;
}

// ---- the drawer -------------------------------------------------------------

void TDevDrawer::SetBounds(HWND target, const TRect& rect) {
  Target = target;
  Left = rect.Left;
  Top = rect.Top;
  Width = rect.Right - rect.Left;
  Height = rect.Bottom - rect.Top;
}

void TDevDrawer::InvalidateRect(const TRect& rect) {
  if (IsRectEmpty(rect)) return;
  // An empty Invalid is replaced and not merged, since its zeros would stretch the union to the
  // origin.
  if (IsRectEmpty(Invalid)) {
    Invalid = rect;
    return;
  }
  // One bounding rectangle is kept: {0,0,10,10} and {50,50,60,60} become {0,0,60,60}, and the gap
  // between them is repainted too.
  Invalid = {std::min(Invalid.Left, rect.Left), std::min(Invalid.Top, rect.Top), std::max(Invalid.Right, rect.Right),
             std::max(Invalid.Bottom, rect.Bottom)};
}

TRect TDevDrawer::EndPaint() {
  TRect painted = Invalid;
  Invalid = {};
  return painted;
}

// ---- the surface ------------------------------------------------------------

TDevDrawSurface::TDevDrawSurface(TDevDrawer* drawer) : Drawer(drawer) {
  // Without a text service Font is left as it was, and no contrast check is made.
  if (TFontUtils* service = GetFontUtils()) {
    service->GetDefaultFont(Font);
    // Text keeps its contrast with the form.
    if (IsDarkColor(GetDefaultFormColor()) == IsDarkColor(ColorRGB(Font.Color))) std::swap(Font.Color, Font.BkColor);
  }
}

void TDevDrawSurface::Dispose() {
  cv::Free(std::exchange(Drawer, nullptr));
  Transform.Finalise();
  TDrawSurfaceEx::Dispose();
}

TRect TDevDrawSurface::PaintRect() const {
  TRect r{};
  if (Drawer) IntersectRect(r, Drawer->Invalid, Clip);
  return r;
}

// Just answers whether any of rect would be painted; neither Clip nor the drawer's clip changes.
bool TDevDrawSurface::SetClip(const TRect& rect) {
  TRect r{};
  return IntersectRect(r, PaintRect(), Moved(rect, Origin));
}

void TDevDrawSurface::FillRect(const TRect& rect, uint32_t color) {
  TRect r{};
  if (Drawer && IntersectRect(r, PaintRect(), Moved(rect, Origin))) Drawer->FillRect(r, color);
}

// Sets the position alone; scale, opacity and the rest come from Transform as it stands, which
// DrawText shares.
void TDevDrawSurface::DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) {
  Transform.Tx = static_cast<float>(x);
  Transform.Ty = static_cast<float>(y);
  DrawImage(image, clip, Transform);
}

void TDevDrawSurface::DrawImage(TImage* image, const TRect& clip, TDrawTransform& transform) {
  if (!image || !Drawer) return;
  int32_t w = image->Params.Size.cx, h = image->Params.Size.cy;
  TRect limit = PaintRect();
  // Bounds and clip are both still without Origin here, so they compare directly. A picture wholly
  // inside clip needs no extra cut, and the limit stays the paint area.
  if (!Inside(transform.GetBounds(w, h), clip)) IntersectRect(limit, limit, Moved(clip, Origin));
  if (IsRectEmpty(limit)) return;
  float dx = static_cast<float>(Origin.X), dy = static_cast<float>(Origin.Y);
  // The transform belongs to the caller, so the shift by Origin is made in place and taken back
  // after drawing; a return between the two would leave it moved.
  transform.Translate(dx, dy);
  TRect meets{};
  if (IntersectRect(meets, transform.GetBounds(w, h), limit)) Drawer->DrawImage(image, limit, transform);
  transform.Translate(-dx, -dy);
}

void TDevDrawSurface::DrawText(TTextElement* element, TPoint point, const TRect& clip) {
  auto* imageElement = dynamic_cast<TImageTextElement*>(element);
  if (!imageElement) {
    std::u16string name = element ? ClassNameOf(typeid(*element)) : u"nil";
    AssertFailure(u"Wrong TextElement type: " + name, kUnit, __LINE__);
  }
  TRect area = PaintRect();
  // A nonempty area also proves that Drawer is set, because PaintRect answers an empty one without
  // it; the call at the end relies on this.
  if (IsRectEmpty(area) || !imageElement->HasText()) return;
  TPoint offset{};
  TImage* picture = imageElement->GetCachedImage(offset);
  if (!picture) return;
  TRect placed{point.X + offset.X, point.Y + offset.Y, point.X + offset.X + picture->Params.Size.cx,
               point.Y + offset.Y + picture->Params.Size.cy};
  // A picture that sticks out of clip has the area cut to it, and nothing is drawn when no part
  // remains.
  if (!Inside(placed, clip) && !IntersectRect(area, area, Moved(clip, Origin))) return;
  Transform.Tx = static_cast<float>(Origin.X + point.X + offset.X);
  Transform.Ty = static_cast<float>(Origin.Y + point.Y + offset.Y);
  Drawer->DrawImage(picture, area, Transform);
}

void TDevDrawSurface::Refresh(const TRect& rect) {
  if (IsRectEmpty(rect) || !Drawer) return;
  auto* params = New<TRefreshParams>();
  params->Target = Drawer->Target;
  params->Rect = rect;
  Drawer->Present(params);
  // Gives up the reference held here right after the call, so a drawer that wants the parameters
  // for longer needs its own.
  params->Free();
}

void TDevDrawSurface::SetBounds(HWND target, const TRect& rect) {
  if (Drawer) Drawer->SetBounds(target, rect);
}

void TDevDrawSurface::GetFontMetrics(const TFontParams& font, TTextFontMetrics& metrics) {
  GetTextFontMetrics(font, metrics);
}

TTextElement* TDevDrawSurface::CreateTextElement(const std::u16string& text, int32_t start, int32_t length,
                                                 const TFontParams& font, int32_t flags) {
  return GetFontUtils() ? CreateImageTextElement(text, start, length, font, flags) : nullptr;
}

void TDevDrawSurface::PaintArea(const TRect& rect) {
  if (!Drawer) return;
  Origin = {0, 0};
  Clip = {0, 0, Drawer->Width, Drawer->Height};
  Drawer->BeginPaint();
  TRect r{};
  // Joins whatever was already invalid; an empty rect adds nothing and the cycle paints just that
  // earlier area.
  if (!IsRectEmpty(rect) && IntersectRect(r, rect, Clip)) Drawer->InvalidateRect(r);
  // Empties Clip even when the callback throws, so that PaintRect is empty again outside the
  // cycle.
  struct ResetClip {
    TDevDrawSurface* surface;
    ~ResetClip() { surface->Clip = {}; }
  };
  TRect painted;
  {
    ResetClip reset{this};
    if (PaintCallback.Assigned()) PaintCallback(this);
    painted = Drawer->EndPaint();
  }
  Refresh(painted);
}

}  // namespace cv
