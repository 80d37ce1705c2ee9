// The drawn form on the window manager: the bitmap drawer whose back buffer
// is a 24-bit DIB section copied to the window, and the Windows surface that
// answers WM_PAINT for any drawer and turns refreshes into window
// invalidations. Installs itself in the form-drawer hook chain.
#pragma once

#include <cstdint>

#include "imaging/FastDIB.h"
#include "platform/win/winForms.h"
#include "ui/toolkit/SysDevDrawer.h"
#include "ui/toolkit/cvDrawForm.h"

namespace cv {

class TWinDevDrawer : public TSysDevDrawer {
 public:
  // The back buffer again, as the DIB bitmap it is.
  TDibBitmap* Dib;

  bool Present(TRefreshParams* params) override;
  TSysBitmap* CreateBackBuffer(int32_t width, int32_t height) override;

 protected:
  void Dispose() override;
};

class TWinRefreshParams : public TRefreshParams {
 public:
  // nil when the window's DC is to be fetched.
  HDC DC;
};

class TWinDrawSurface : public TDevDrawSurface {
 public:
  // Refreshes reach this far beyond the asked rectangle (drop shadows,
  // antialiased edges).
  static constexpr int32_t kInvalidateMargin = 32;

  TWinDrawSurface(TDevDrawer* drawer, TWinFormController* controller);

  // Invalidates the window and has it painted at once.
  void Refresh(const TRect& rect) override;
  // The controller's WM_PAINT handler.
  void HandlePaint(TWinFormController* controller, HWND window, THookMessage& message, bool& handled);

 protected:
  void Dispose() override;

 private:
  TWinRefreshParams* params_;
  int32_t nesting_;
  TWinFormController* controller_;
};

// The unit's hook in the form-drawer chain.
bool WinFormDrawerHook(TDrawForm* form, int32_t kind);
// Puts the hook in the chain if it is not there yet; drawers that stand in
// front of it call this first.
void InstallWinFormDrawer();

}  // namespace cv
