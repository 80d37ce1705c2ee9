/*
 * Keeps a form's surface in step with its window: a change of visibility, size or window state
 * gives the surface the new client bounds and, on a visible form, repaints it. The surface comes
 * from the hook chain, which calls back into SetSurface.
 */
#include "ui/toolkit/cvDrawForm.h"

#include <utility>

#include "platform/win/cvApplication.h"

namespace cv {

TFormDrawerHook FormDrawerHook = nullptr;

TDrawForm::TDrawForm(int32_t kind) : TCvForm(nullptr) { AskForSurface(kind); }

void TDrawForm::AskForSurface(int32_t kind) {
  if (FormDrawerHook) FormDrawerHook(this, kind);
}

void TDrawForm::Dispose() {
  SetSurface(nullptr);
  TCvForm::Dispose();
  // The last form closes the program.
  if (GetFormCount() == 0)
    if (TApplication* app = GetApplication()) app->Terminate();
}

void TDrawForm::SetSurface(TDevDrawSurface* surface) {
  // The old surface may outlive this call through another reference, so its callback into this
  // form is cleared first.
  if (TDevDrawSurface* old = std::exchange(surface_, nullptr)) {
    old->PaintCallback = {};
    old->Free();
  }
  surface_ = surface;
  if (surface_) surface_->PaintCallback = TSurfacePaintCallback::Of<&TDrawForm::PaintCallbackTarget>(this);
}

void TDrawForm::SetDrawerKind(int32_t kind) {
  // A form that has no surface ignores the request; otherwise the old surface goes before the new
  // one is asked for.
  if (!surface_ || GetDrawerKind() == kind) return;
  SetSurface(nullptr);
  AskForSurface(kind);
  RefreshSurface(Visible);
}

void TDrawForm::Paint(const TRect&) {
  if (surface_) surface_->PaintArea({0, 0, GetWidth(), GetHeight()});
}

void TDrawForm::Changed(int32_t type) {
  if (type == fu_Visible || type == fu_Resize || type == fu_WindowState)
    UpdateSurface(Visible);
  else if (type == fu_Move)
    Moved();
  TCvForm::Changed(type);
}

void TDrawForm::UpdateSurface(bool visible) { RefreshSurface(visible); }

void TDrawForm::RefreshSurface(bool visible) {
  if (!surface_) return;
  TSize client = GetClientSize();
  // The bounds come first because the repaint below takes its size from the drawer.
  surface_->SetBounds(Controller()->GetHandle(), {0, 0, client.cx, client.cy});
  if (visible && surface_->Drawer) surface_->PaintArea({0, 0, surface_->Drawer->Width, surface_->Drawer->Height});
}

int32_t TDrawForm::DoClose() {
  Hide();
  return ca_Free;
}

}  // namespace cv
