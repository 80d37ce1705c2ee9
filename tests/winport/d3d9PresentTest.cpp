// Swap chains presenting into windows: which window they reach, what
// rectangle of the picture goes where, and whether the present waits for
// the display, seen through a recording presenter.
#include <gtest/gtest.h>

#include <vector>

#include "winport/d3d9/d3d9.h"
#include "winport/internal/window_present.h"

namespace {

// One call of the presenter. The rows in pixels are packed without padding, so pixel x,y lies at y
// * width + x.
struct Presented {
  HWND window;
  RECT dest;
  std::vector<uint32_t> pixels;
  bool wait;
};
// Filled by Record and emptied by the test before the presents whose entries it counts from 0.
std::vector<Presented> presents;

// Copies as many pixels as dest is wide and high, so it relies on the picture arriving already
// scaled to dest. The pitch counts bytes, hence the step through uint8_t.
bool Record(HWND window, const RECT& dest, const void* pixels, int pitch, bool wait) {
  Presented p{window, dest, {}, wait};
  for (LONG y = 0; y < dest.bottom - dest.top; ++y) {
    auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(pixels) + size_t(y) * size_t(pitch));
    p.pixels.insert(p.pixels.end(), row, row + (dest.right - dest.left));
  }
  presents.push_back(p);
  return true;
}

// Invented handles: Record stores them for comparison and never touches a window.
HWND const kFocus = reinterpret_cast<HWND>(uintptr_t(0x100));
HWND const kOther = reinterpret_cast<HWND>(uintptr_t(0x200));

// The caller releases the device. A failed creation is reported by EXPECT, since ASSERT cannot be
// used in a function that returns a value.
IDirect3DDevice9Ex* MakeDevice(IDirect3D9Ex* d3d, UINT interval) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 8;
  pp.BackBufferHeight = 4;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.PresentationInterval = interval;
  IDirect3DDevice9Ex* device = nullptr;
  EXPECT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, kFocus, D3DCREATE_MULTITHREADED, &pp, nullptr, &device), D3D_OK);
  return device;
}

TEST(D3d9Present, TheFocusWindowOrTheOverrideGetsTheRectangleAndTheWaitFollowsTheInterval) {
  winport::SetWindowPresenter(Record);
  IDirect3D9Ex* d3d = nullptr;
  ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), D3D_OK);
  IDirect3DDevice9Ex* device = MakeDevice(d3d, D3DPRESENT_INTERVAL_DEFAULT);
  // Red in columns 0 to 3 and blue in 4 to 7, so the colour tells which half a pixel came from.
  D3DRECT left{0, 0, 4, 4}, right{4, 0, 8, 4};
  device->Clear(1, &left, D3DCLEAR_TARGET, 0xFFFF0000u, 0, 0);
  device->Clear(1, &right, D3DCLEAR_TARGET, 0xFF0000FFu, 0, 0);
  presents.clear();
  // Takes the blue half, 4 x 4 onto 4 x 4, so 16 pixels arrive without scaling.
  RECT src{4, 0, 8, 4}, dst{10, 20, 14, 24};
  ASSERT_EQ(device->PresentEx(&src, &dst, nullptr, nullptr, 0), D3D_OK);
  ASSERT_EQ(presents.size(), 1u);
  EXPECT_EQ(presents[0].window, kFocus);
  EXPECT_EQ(presents[0].dest.left, 10);
  EXPECT_EQ(presents[0].dest.bottom, 24);
  ASSERT_EQ(presents[0].pixels.size(), 16u);
  // The top byte of X8R8G8B8 has no defined value, so it is masked off.
  for (uint32_t p : presents[0].pixels) EXPECT_EQ(p & 0xFFFFFFu, 0x0000FFu) << "only the source rectangle";
  EXPECT_TRUE(presents[0].wait);
  // Twice the back buffer each way, 16 * 8 = 128 pixels; indices 0 and 15 are the two ends of the
  // first row.
  RECT big{0, 0, 16, 8};
  ASSERT_EQ(device->PresentEx(nullptr, &big, kOther, nullptr, 0), D3D_OK);
  ASSERT_EQ(presents.size(), 2u);
  EXPECT_EQ(presents[1].window, kOther);
  ASSERT_EQ(presents[1].pixels.size(), 128u) << "scaled to the destination";
  EXPECT_EQ(presents[1].pixels[0] & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(presents[1].pixels[15] & 0xFFFFFFu, 0x0000FFu);
  device->Release();

  // The interval is a creation parameter, so the case without waiting gets a device of its own.
  device = MakeDevice(d3d, D3DPRESENT_INTERVAL_IMMEDIATE);
  presents.clear();
  ASSERT_EQ(device->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  ASSERT_EQ(presents.size(), 1u);
  EXPECT_FALSE(presents[0].wait);
  device->Release();
  d3d->Release();
  // The presenter is set apart from the device, so releasing the device does not take Record out
  // again.
  winport::SetWindowPresenter(nullptr);
}

}  // namespace
