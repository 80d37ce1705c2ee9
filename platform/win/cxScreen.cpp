#include "platform/win/cxScreen.h"

#include "core/cvUtils.h"
#include "winport/user32/user32_dc.h"

namespace cv {

namespace {

std::atomic<TScreen*> globalScreen{nullptr};

// The screen's density as the font functions read it: the screen DC's
// LOGPIXELSX and LOGPIXELSY. A display that tells none counts as 96 dpi.
void GetScreenDpi(int32_t& x, int32_t& y) {
  HDC dc = GetDC(nullptr);
  x = GetDeviceCaps(dc, LOGPIXELSX);
  y = GetDeviceCaps(dc, LOGPIXELSY);
  if (dc) ReleaseDC(nullptr, dc);
  if (x <= 0) x = kDefaultPixelsPerInch;
  if (y <= 0) y = kDefaultPixelsPerInch;
}

int32_t ScreenPixelsPerInch() { return GetScreen()->GetPixelsPerInch().y; }

struct ScreenUnit {
  TPixelsPerInchSource previous = nullptr;
  ScreenUnit() { previous = SetPixelsPerInchSource(&ScreenPixelsPerInch); }
  ~ScreenUnit() {
    SetPixelsPerInchSource(previous);
    cv::Free(globalScreen.exchange(nullptr));
  }
};

__attribute__((init_priority(130))) ScreenUnit screenUnit;

}  // namespace

POINT TScreen::GetPixelsPerInch() {
  if (pixelsPerInchY_.load() == 0) {
    int32_t x, y;
    GetScreenDpi(x, y);
    pixelsPerInchX_.store(x);
    pixelsPerInchY_.store(y);
  }
  return {pixelsPerInchX_.load(), pixelsPerInchY_.load()};
}

TScreen* GetScreen() {
  TScreen* screen = globalScreen.load();
  if (screen) return screen;
  TScreen* made = New<TScreen>();
  if (globalScreen.compare_exchange_strong(screen, made)) return made;
  made->Free();
  return screen;
}

}  // namespace cv
