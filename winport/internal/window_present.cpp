#include "winport/internal/window_present.h"

#include <atomic>

namespace winport {

namespace {

std::atomic<WindowPresenter> presenter{nullptr};

}  // namespace

void SetWindowPresenter(WindowPresenter p) { presenter.store(p); }

bool PresentPixels(HWND window, const RECT& dest, const void* pixels, int pitch, bool waitForRefresh) {
  WindowPresenter p = presenter.load();
  return p && p(window, dest, pixels, pitch, waitForRefresh);
}

}  // namespace winport
