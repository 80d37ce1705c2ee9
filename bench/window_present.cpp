// Presenting a 1920 x 1080 window buffer to a window of a virtual X server
// through the SDL back end, as a swap chain's present does: the pixels are
// copied into the window's buffer and brought to the screen.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tests/winport/video/xvfb_server.h"
#include "winport/internal/window_surface.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_testing.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

void BM_PresentFullWindow(benchmark::State& state) {
  static xvfb::Server server;
  static bool started = server.Start(kWidth, kHeight) && winport::StartVideo();
  if (!started) {
    state.SkipWithError("no Xvfb to present to");
    return;
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"PresentBench";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"PresentBench", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                                nullptr, nullptr, nullptr);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  const RECT all{0, 0, kWidth, kHeight};
  uint32_t frame = 0;
  for (auto _ : state) {
    // A new picture each frame, so nothing is skipped as unchanged.
    pixels[frame % pixels.size()] = 0x00FFFFFFu ^ frame;
    ++frame;
    winport::PresentToWindow(window, all, pixels.data(), kWidth * 4, false);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  DestroyWindow(window);
  UnregisterClassW(u"PresentBench", nullptr);
}
BENCHMARK(BM_PresentFullWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
