#include "winport/internal/window_present.h"

#include <atomic>

#include "winport/internal/window_surface.h"

namespace winport {

namespace {

// The window model's pixel buffers take every present unless a test puts
// another presenter in.
std::atomic<WindowPresenter> presenter{&PresentToWindow};

}  // namespace

void SetWindowPresenter(WindowPresenter p) { presenter.store(p); }

bool PresentPixels(HWND window, const RECT& dest, const void* pixels, int pitch, bool waitForRefresh) {
  WindowPresenter p = presenter.load();
  return p && p(window, dest, pixels, pitch, waitForRefresh);
}

}  // namespace winport
