// The drawn form: a form whose whole client area the program paints itself
// through a drawing surface and its drawer, chosen by drawer kind through
// the chained form-drawer hook that the platform and 3D drawers fill.
#pragma once

#include <cstdint>

#include "platform/win/cvForms.h"
#include "ui/toolkit/cvDevDrawer.h"

namespace cv {

class TDrawForm;

// Gives the form a surface of the kind (attached with SetSurface); false
// when it made none.
using TFormDrawerHook = bool (*)(TDrawForm* form, int32_t kind);
// nil until a drawer unit installs itself; each one hands on to the hook it
// replaced.
extern TFormDrawerHook FormDrawerHook;

// A unit's place in the chain while it lives.
class TFormDrawerLink {
 public:
  explicit TFormDrawerLink(TFormDrawerHook hook) : previous_(FormDrawerHook) { FormDrawerHook = hook; }
  ~TFormDrawerLink() { FormDrawerHook = previous_; }
  TFormDrawerLink(const TFormDrawerLink&) = delete;
  TFormDrawerLink& operator=(const TFormDrawerLink&) = delete;
  bool HandOn(TDrawForm* form, int32_t kind) const { return previous_ && previous_(form, kind); }

 private:
  TFormDrawerHook previous_;
};

class TDrawForm : public TCvForm {
 public:
  explicit TDrawForm(int32_t kind);

  void Paint(const TRect& rect) override;
  void Changed(int32_t type) override;
  int32_t DoClose() override;
  virtual void Moved() {}
  virtual void UpdateSurface(bool visible);
  // The paint callback's target.
  virtual void PaintSurface(TDevDrawSurface* surface) = 0;

  // Takes over the caller's reference; nil only detaches.
  void SetSurface(TDevDrawSurface* surface);
  TDevDrawSurface* Surface() const { return surface_; }
  int32_t GetDrawerKind() const { return surface_ ? surface_->GetDrawerKind() : dk_Bitmap; }
  void SetDrawerKind(int32_t kind);

 protected:
  void Dispose() override;

 private:
  void AskForSurface(int32_t kind);
  void RefreshSurface(bool visible);
  void PaintCallbackTarget(TDevDrawSurface* surface) { PaintSurface(surface); }

  TDevDrawSurface* surface_;
};

}  // namespace cv
