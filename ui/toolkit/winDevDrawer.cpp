/*
 * Shows a form's drawing in a Win32 window through a back buffer held in a DIB. The hook gives a
 * form a surface and registers that surface's HandlePaint with the form's controller. Refresh only
 * invalidates part of the window; the paint message that follows reaches HandlePaint, which copies
 * the buffer with Present and repaints the area when Present cannot.
 */
#include "ui/toolkit/winDevDrawer.h"

#include <algorithm>
#include <utility>

#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_paint.h"

namespace cv {

namespace {

constexpr int32_t kBackBufferDepth = 24;

// The function-local static is built on first use, so the link joins once, whichever caller comes
// first.
TFormDrawerLink& Link() {
  static TFormDrawerLink link(&WinFormDrawerHook);
  return link;
}

// Joins the chain with the program's start.
[[maybe_unused]] TFormDrawerLink& startLink = Link();

}  // namespace

void InstallWinFormDrawer() { Link(); }

// ---- the drawer -------------------------------------------------------------

void TWinDevDrawer::Dispose() {
  TSysDevDrawer::Dispose();
  cv::Free(std::exchange(Dib, nullptr));
}

TSysBitmap* TWinDevDrawer::CreateBackBuffer(int32_t width, int32_t height) {
  cv::Free(std::exchange(Dib, nullptr));
  Dib = CreateDibBitmap(width, height, kBackBufferDepth);
  // One reference stays in Dib, the other goes to the caller; each is released separately.
  Dib->AddRef();
  return Dib;
}

bool TWinDevDrawer::Present(TRefreshParams* params) {
  auto* dib = dynamic_cast<TDibBitmap*>(BackBuffer);
  // False tells the caller that nothing was copied, as when the back buffer is not a DIB or the
  // request names another window.
  if (!params || params->Target != Target || !dib || !dib->DIB) return false;
  auto* winParams = dynamic_cast<TWinRefreshParams*>(params);
  HDC dc = winParams && winParams->DC ? winParams->DC : nullptr;
  bool own = !dc;
  if (own) dc = GetDC(Target);
  if (!dc) return false;
  const TRect& r = params->Rect;
  // The rectangle is in window coordinates, the buffer starts at the drawer's corner: with Left
  // 10, window column 25 comes from buffer column 15.
  BitBlt(dc, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, dib->DIB->DC, r.Left - Left, r.Top - Top, SRCCOPY);
  if (own) ReleaseDC(Target, dc);
  return true;
}

// ---- the surface ------------------------------------------------------------

TWinDrawSurface::TWinDrawSurface(TDevDrawer* drawer, TWinFormController* controller)
    : TDevDrawSurface(drawer), controller_(controller) {
  params_ = New<TWinRefreshParams>();
}

void TWinDrawSurface::Dispose() {
  // The controller outlives its form's surfaces; it must not call a gone one.
  if (controller_ &&
      controller_->PaintHandler() == TFormPaintHandler::Of<&TWinDrawSurface::HandlePaint>(this))
    controller_->SetPaintHandler({});
  cv::Free(std::exchange(params_, nullptr));
  TDevDrawSurface::Dispose();
}

void TWinDrawSurface::Refresh(const TRect& rect) {
  if (IsRectEmpty(rect) || !Drawer) return;
  // Grown by the margin and clipped in the drawer's own coordinates, then shifted into the
  // window's.
  RECT r{std::max(rect.Left - kInvalidateMargin, 0), std::max(rect.Top - kInvalidateMargin, 0),
         std::min(rect.Right + kInvalidateMargin, Drawer->Width),
         std::min(rect.Bottom + kInvalidateMargin, Drawer->Height)};
  r.left += Drawer->Left;
  r.right += Drawer->Left;
  r.top += Drawer->Top;
  r.bottom += Drawer->Top;
  ::InvalidateRect(Drawer->Target, &r, FALSE);
  // Sends the paint message at once, so HandlePaint runs before Refresh returns.
  UpdateWindow(Drawer->Target);
}

void TWinDrawSurface::HandlePaint(TWinFormController*, HWND window, THookMessage& message, bool& handled) {
  PAINTSTRUCT paint{};
  params_->DC = BeginPaint(window, &paint);
  TRect whole{};
  // Without a drawer the area stays empty, the intersection below fails and Drawer is not
  // dereferenced.
  if (Drawer) whole = {Drawer->Left, Drawer->Top, Drawer->Left + Drawer->Width, Drawer->Top + Drawer->Height};
  TRect asked{paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right, paint.rcPaint.bottom};
  if (IsRectEmpty(asked)) asked = whole;
  TRect area{};
  if (IntersectRect(area, whole, asked)) {
    params_->Rect = area;
    params_->Target = window;
    // The counter stops a paint message arriving during PaintArea from starting another repaint.
    if (!Drawer->Present(params_) && nesting_ == 0) {
      ++nesting_;
      PaintArea(area);
      --nesting_;
    }
  }
  EndPaint(window, &paint);
  // The DC is invalid after EndPaint; with null here, Present gets its own through GetDC.
  params_->DC = nullptr;
  message.result = 0;
  handled = true;
}

// ---- the hook ---------------------------------------------------------------

bool WinFormDrawerHook(TDrawForm* form, int32_t kind) {
  bool result = false;
  // A form without a surface is first offered to the rest of the chain, and a surface made there
  // is replaced below, keeping its drawer.
  if (!form->Surface()) result = Link().HandOn(form, kind);
  auto* controller = dynamic_cast<TWinFormController*>(form->Controller());
  if (!controller || dynamic_cast<TWinDrawSurface*>(form->Surface())) return result;
  TDevDrawer* drawer;
  if (TDevDrawSurface* old = form->Surface()) {
    drawer = old->Drawer;
    // Taken before SetSurface(nullptr), which may release the old surface and its hold on the
    // drawer.
    if (drawer)
      cv::AddRef(drawer);
    else
      drawer = New<TWinDevDrawer>();
    form->SetSurface(nullptr);
  } else {
    drawer = New<TWinDevDrawer>();
  }
  auto* surface = New<TWinDrawSurface>(drawer, controller);
  controller->SetPaintHandler(TFormPaintHandler::Of<&TWinDrawSurface::HandlePaint>(surface));
  form->SetSurface(surface);
  return true;
}

}  // namespace cv
