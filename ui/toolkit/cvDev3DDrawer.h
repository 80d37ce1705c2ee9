// The drawer of a drawn form on the 3D device: the form's window gets a draw
// device and a 3D screen of its own, fills and pictures become quads, and a
// finished paint is presented through the screen's paced present. Installs
// itself in front of the bitmap drawer in the form-drawer hook chain and
// falls back to it when the hardware probe fails.
#pragma once

#include <cstdint>

#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DCore.h"
#include "render3d/Dev3DExt2.h"
#include "ui/toolkit/cvDrawForm.h"

namespace cv {

class TDrawDevice2 : public TDrawDevice {
 public:
  // On the window that the form's controller reports.
  explicit TDrawDevice2(TDrawForm* form);
  // Not owned.
  TDrawForm* Form;
};

class TDev3DDrawer : public TDevDrawer {
 public:
  // Takes over the caller's reference to the device.
  explicit TDev3DDrawer(TDrawDevice2* device);

  TDrawDevice2* Device;
  T3DScreen* Screen;
  // In drawer coordinates; EmptyClip() when nothing is clipped in.
  TRect Clip;

  int32_t GetDrawerKind() override { return dk_Device3D; }
  void SetBounds(HWND target, const TRect& rect) override;
  void BeginPaint() override;
  void FillRect(const TRect& rect, uint32_t color) override;
  void DrawImage(TImage* image, const TRect& clip, TDrawTransform& transform) override;
  TRect EndPaint() override;
  bool Present(TRefreshParams* params) override;

  void ResetClip();
  void SetClip(const TRect& rect);
  static TRect EmptyClip();
  // Made on first use.
  TTextureManager6* GetTextureManager();

 protected:
  void Dispose() override;

 private:
  TTextureManager6* textureManager_;
};

// The unit's hook in the form-drawer chain.
bool Dev3DFormDrawerHook(TDrawForm* form, int32_t kind);

}  // namespace cv
