/*
 * Puts the surface's fills and pictures into a 3D scene that runs from BeginPaint to EndPaint and
 * is shown by a later Present. Clip remembers the clip in force, so that drawing calls in a row
 * with the same clip leave the screen's view alone. The hook at the end decides whether a form
 * gets this drawer or is handed down the chain, and its link is set up while the program starts.
 */
#include "ui/toolkit/cvDev3DDrawer.h"

#include <climits>
#include <cmath>
#include <utility>

#include "core/cxExceptions.h"
#include "render3d/cvDev3DImageUtils.h"
#include "ui/toolkit/winDevDrawer.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvDev3DDrawer";
constexpr uint32_t kOpaque = 255;
// The line the unit reports a drawer made without a device at.
constexpr int32_t kNoDeviceLine = 116;

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

TFormDrawerLink& Link() {
  // In front of the bitmap drawer, whatever the order the units start in.
  InstallWinFormDrawer();
  static TFormDrawerLink link(&Dev3DFormDrawerHook);
  return link;
}

// The other call of Link() is inside the hook itself, so without this start-up call the hook would
// not enter the chain.
[[maybe_unused]] TFormDrawerLink& startLink = Link();

}  // namespace

TDrawDevice2::TDrawDevice2(TDrawForm* form) : TDrawDevice(form->Controller()->GetHandle()), Form(form) {}

TDev3DDrawer::TDev3DDrawer(TDrawDevice2* device) {
  if (!device) AssertFailure(u"", kUnit, kNoDeviceLine);
  Device = device;
  Screen = New<T3DScreen>();
  Screen->AssignDevice(Device);
  Clip = EmptyClip();
}

// Released in the reverse order of making: the texture manager was built on Screen, and Screen was
// assigned Device.
void TDev3DDrawer::Dispose() {
  cv::Free(std::exchange(textureManager_, nullptr));
  cv::Free(std::exchange(Screen, nullptr));
  cv::Free(std::exchange(Device, nullptr));
  TDevDrawer::Dispose();
}

// The inverted extremes make the containment test in FillRect fail for any ordinary rectangle, so
// the next fill sets the clip anew.
TRect TDev3DDrawer::EmptyClip() { return {INT_MAX, INT_MAX, INT_MIN, INT_MIN}; }

void TDev3DDrawer::SetBounds(HWND target, const TRect& rect) {
  TDevDrawer::SetBounds(target, rect);
  Device->handle = target;
  TPoint origin = Device->Form->ClientToScreen({rect.Left, rect.Top});
  Device->SetBounds({rect.Left, rect.Top, rect.Right, rect.Bottom}, {origin.X, origin.Y}, false);
}

void TDev3DDrawer::BeginPaint() {
  TDevDrawer::BeginPaint();
  Screen->BeginScene();
  // Forgetting the clip of the last paint keeps the shortcut in SetClip from skipping SetView when
  // the size has not changed.
  Clip = EmptyClip();
  ResetClip();
}

void TDev3DDrawer::ResetClip() { SetClip({0, 0, Width, Height}); }

void TDev3DDrawer::SetClip(const TRect& rect) {
  if (SameRect(rect, Clip) || (IsRectEmpty(rect) && IsRectEmpty(Clip))) return;
  TRect r{};
  // What is kept is the part within the drawer: in a drawer 800 wide, a request up to 900 is
  // stored as 800.
  if (!IntersectRect(r, rect, {0, 0, Width, Height})) {
    Clip = EmptyClip();
    return;
  }
  Clip = r;
  TView3D view{};
  view.viewport = {r.Left, r.Top, r.Right, r.Bottom};
  view.visible = {0, 0, static_cast<float>(r.Right - r.Left), static_cast<float>(r.Bottom - r.Top)};
  view.sizeW = static_cast<float>(r.Right - r.Left);
  view.sizeH = static_cast<float>(r.Bottom - r.Top);
  Screen->SetView(view);
}

void TDev3DDrawer::FillRect(const TRect& rect, uint32_t color) {
  uint32_t alpha = color >> 24;
  if (alpha == 0) return;
  bool inside = rect.Left >= Clip.Left && rect.Top >= Clip.Top && rect.Right <= Clip.Right &&
                rect.Bottom <= Clip.Bottom;
  // The surface has already cut rect to the area being painted, so a fill that reaches past the
  // clip of an earlier picture may widen the clip to the whole drawer.
  if (!inside) ResetClip();
  // An opaque fill over the whole drawer hides what was there and can be a clear; a translucent
  // one has to go through the quad below.
  if (alpha == kOpaque && rect.Left <= 0 && rect.Top <= 0 && rect.Right >= Width && rect.Bottom >= Height) {
    Screen->ClearRect(color, {rect.Left, rect.Top, rect.Right, rect.Bottom});
    return;
  }
  auto l = static_cast<float>(rect.Left), t = static_cast<float>(rect.Top);
  auto r = static_cast<float>(rect.Right), b = static_cast<float>(rect.Bottom);
  Screen->FillColorQuad({l, t, 0}, {r, t, 0}, {l, b, 0}, {r, b, 0}, color, color, color, color);
}

TTextureManager6* TDev3DDrawer::GetTextureManager() {
  if (!textureManager_) textureManager_ = New<TTextureManager6>(Screen);
  return textureManager_;
}

void TDev3DDrawer::DrawImage(TImage* image, const TRect& clip, TDrawTransform& transform) {
  if (!image) return;
  if (!SameRect(clip, Clip) && !(IsRectEmpty(clip) && IsRectEmpty(Clip))) SetClip(clip);
  TImageTexStore* store = GetImageTexStore(image, true);
  TImageTex* texture = store ? GetImageTex(store, GetTextureManager(), image) : nullptr;
  if (!texture) return;
  // Opacity 0.5 gives 127.5, which rounds to 128; 1.0 gives 255.
  texture->opacity = static_cast<int32_t>(std::lround(transform.Opacity * 255.0f));
  texture->nearest = transform.Flag;
  texture->mipmaps = 1;
  texture->softEdges = 0;
  texture->tint = 0;
  auto w = static_cast<float>(clip.Right - clip.Left), h = static_cast<float>(clip.Bottom - clip.Top);
  texture->Draw2D({transform.Tx, transform.Ty, 0}, {0, 0}, {w * 0.5f, h * 0.5f, -h},
                  {transform.M11, transform.M12, 0}, {transform.M21, transform.M22, 0});
}

TRect TDev3DDrawer::EndPaint() {
  Screen->EndScene(false);
  return TDevDrawer::EndPaint();
}

bool TDev3DDrawer::Present(TRefreshParams* params) {
  if (!params) return false;
  const TRect& r = params->Rect;
  return Screen->Present({r.Left, r.Top, r.Right, r.Bottom});
}

bool Dev3DFormDrawerHook(TDrawForm* form, int32_t kind) {
  bool handled = false;
  // At most two rounds: a bitmap request that nobody down the chain serves is asked again as
  // dk_Device3D, and that round ends the loop whatever its result.
  for (int32_t asked = kind;; asked = dk_Device3D) {
    if (form && asked == dk_Device3D && HardwareProbe()) {
      // Each constructor takes over the reference it is given, and SetSurface takes the surface's,
      // so nothing is freed here.
      auto* drawer = New<TDev3DDrawer>(New<TDrawDevice2>(form));
      form->SetSurface(New<TDevDrawSurface>(drawer));
      handled = true;
    }
    if (!handled) handled = Link().HandOn(form, asked);
    // A form that the bitmap drawer cannot serve gets the 3D drawer.
    if (handled || asked != dk_Bitmap) break;
  }
  return handled;
}

}  // namespace cv
