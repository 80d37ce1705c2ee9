// A windowed device on a virtual X server: its panel child lies over the
// draw device's area of a shown window, and what the device presents
// reaches the screen exactly there.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/render3d/Render3DTestUtils.h"
#include "tests/winport/video/xvfb_suite.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_testing.h"

namespace {

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;
constexpr int kMaxTurns = 100;
// In screen coordinates: a window 400 wide and 300 high.
constexpr RECT kWindow{100, 120, 500, 420};
// Relative to the window's corner: 200 by 200, leaving a black border on every side of the panel.
constexpr RECT kArea{100, 50, 300, 250};

using PanelVideoTest = xvfb::ScreenSuite<kScreenWidth, kScreenHeight>;
using xvfb::Turn;

TEST_F(PanelVideoTest, APanelAtItsOffsetClearedRedShowsRedExactlyThere) {
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  // DefWindowProcW erases the background with this brush, which is why a pixel outside the panel
  // can be expected to be exactly black.
  wc.hbrBackground = black;
  wc.lpszClassName = u"PanelVideoTop";
  RegisterClassW(&wc);
  const int width = kWindow.right - kWindow.left, height = kWindow.bottom - kWindow.top;
  HWND top = CreateWindowExW(0, u"PanelVideoTop", u"panel", WS_POPUP, kWindow.left, kWindow.top, width, height,
                             nullptr, nullptr, nullptr, nullptr);
  ShowWindow(top, SW_SHOW);
  auto* device = cv::New<cv::TDrawDevice>(top);
  // The second argument is the area's corner on the screen: 100 + 100 and 120 + 50, so (200, 170).
  device->SetBounds(kArea, {kWindow.left + kArea.left, kWindow.top + kArea.top}, false);
  IDirect3D9Ex* d3d = nullptr;
  ASSERT_TRUE(SUCCEEDED(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d)));
  auto* engine = cv::New<cv::T3DEngine9>(d3d);
  // Gives up the test's own reference; from here on the interface is reached through the engine.
  d3d->Release();
  cv::TRendererParams params{};
  ASSERT_TRUE(engine->GetDisplayMode(params.mode, 0));
  cv::T3DRenderer* renderer = engine->CreateRenderer(device, params);
  ASSERT_NE(renderer, nullptr);
  // The panel's first paint shows the button face; the frame comes after.
  for (int turn = 0; turn < 5; ++turn) Turn();
  // Starts at 0,0 because the clear counts from the panel's corner, not the window's.
  RECT all{0, 0, kArea.right - kArea.left, kArea.bottom - kArea.top};
  ASSERT_TRUE(renderer->BeginScene());
  ASSERT_TRUE(renderer->Clear(&all, 1, 0xFFFF0000u, 0, cv::cf_Target));
  ASSERT_TRUE(renderer->EndScene());
  ASSERT_TRUE(renderer->Present(nullptr, nullptr));
  // Right and bottom are excluded, as usual for a RECT: x from 100 to 299 and y from 50 to 249
  // belong to the panel.
  auto inArea = [](int x, int y) { return x >= kArea.left && x < kArea.right && y >= kArea.top && y < kArea.bottom; };
  std::vector<unsigned char> shot;
  bool matches = false;
  int wrongX = -1, wrongY = -1;
  // What was presented may take some turns to reach the screen, so the capture is repeated until
  // one matches entirely. An empty capture uses up a turn, and after 100 turns the last result
  // stands.
  for (int turn = 0; turn < kMaxTurns && !matches; ++turn) {
    Turn();
    shot = xvfb::CaptureRoot(kWindow.left, kWindow.top, width, height);
    if (shot.empty()) continue;
    matches = true;
    for (int y = 0; y < height && matches; ++y)
      for (int x = 0; x < width && matches; ++x) {
        // Three bytes per pixel, rows top down without padding: the panel's first pixel (100, 50)
        // starts at (50 * 400 + 100) * 3 = 60300.
        const unsigned char* p = &shot[(size_t(y) * size_t(width) + size_t(x)) * 3];
        bool red = p[0] == 255 && p[1] == 0 && p[2] == 0, blackPixel = p[0] == 0 && p[1] == 0 && p[2] == 0;
        matches = inArea(x, y) ? red : blackPixel;
        // Clearing matches ends both pixel loops, so these keep the first wrong pixel of the
        // latest capture that failed.
        if (!matches) wrongX = x, wrongY = y;
      }
  }
  ASSERT_FALSE(shot.empty()) << "import could not read the screen";
  EXPECT_TRUE(matches) << "first wrong pixel " << wrongX << "," << wrongY;
  // The renderer goes before its engine and the draw device before its window; the class can be
  // unregistered once no window of it is left.
  renderer->Free();
  engine->Free();
  device->Free();
  DestroyWindow(top);
  UnregisterClassW(u"PanelVideoTop", nullptr);
  DeleteObject(black);
}

}  // namespace
