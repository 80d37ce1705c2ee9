// Presenting a 1920 x 1080 window buffer to a window of a virtual X server
// through the SDL back end, as a swap chain's present does: the pixels are
// copied into the window's buffer and brought to the screen.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tests/winport/video/xvfb_server.h"
#include "winport/d3d9/d3d9.h"
#include "winport/internal/window_surface.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_testing.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// One virtual X server and one video back end for the whole program.
bool VideoOnXvfb() {
  static xvfb::Server server;
  static bool started = server.Start(kWidth, kHeight) && winport::StartVideo();
  return started;
}

void BM_PresentFullWindow(benchmark::State& state) {
  if (!VideoOnXvfb()) {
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
BENCHMARK(BM_PresentFullWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Sixty presents of a swap chain that waits for the display's refresh: about
// one second at the 60 Hz of the virtual display.
void BM_SixtyPresentsWithVsync(benchmark::State& state) {
  if (!VideoOnXvfb()) {
    state.SkipWithError("no Xvfb to present to");
    return;
  }
  constexpr int kSide = 320;
  constexpr int kPresents = 60;
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"VsyncBench";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"VsyncBench", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, kSide, kSide, nullptr,
                                nullptr, nullptr, nullptr);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  IDirect3D9Ex* d3d = nullptr;
  Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = kSide;
  pp.BackBufferHeight = kSide;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  IDirect3DDevice9Ex* device = nullptr;
  if (!d3d || FAILED(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, window, D3DCREATE_MULTITHREADED, &pp, nullptr, &device))) {
    state.SkipWithError("no device");
  } else {
    uint32_t colour = 0;
    for (auto _ : state)
      for (int i = 0; i < kPresents; ++i) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | (colour++ * 0x010305u), 0, 0);
        device->PresentEx(nullptr, nullptr, nullptr, nullptr, 0);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      }
    device->Release();
  }
  if (d3d) d3d->Release();
  DestroyWindow(window);
  UnregisterClassW(u"VsyncBench", nullptr);
}
BENCHMARK(BM_SixtyPresentsWithVsync)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);

}  // namespace
