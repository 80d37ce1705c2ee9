// The child panel that windowed devices present into: it lies over the draw
// device's area, and passes mouse and cursor messages on to the window
// below in that window's coordinates.
#include <gtest/gtest.h>

#include "tests/render3d/Render3DTestUtils.h"
#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_sysparams.h"

using namespace r3dtest;

namespace {

// Both tests build the same chain: an owner window, a draw device on it with bounds and a screen
// origin, then a panel made from that device and given the same bounds. One sends messages to the
// panel's handle and reads from a shared record what the owner's window procedure got; the other
// paints into the panel's DC and reads pixels back. The device is freed before the owner window is
// destroyed.
constexpr UINT kLeftButtonDown = 0x0201;
constexpr UINT kSetCursor = 0x0020;

struct Received {
  UINT message = 0;
  LPARAM lParam = 0;
};
Received received;

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kLeftButtonDown || message == kSetCursor) {
    // Holds only the latest of these messages, so a test reads it before it sends the next.
    received = {message, lParam};
    // An unusual result: a sender that sees 77 knows the owner's answer came back through the
    // panel.
    return 77;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(DxPanel, AClickOnThePanelReachesTheWindowBelowInItsCoordinates) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = reinterpret_cast<LPCWSTR>(u"PanelTestOwner");
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, wc.lpszClassName, nullptr, WS_POPUP, 200, 100, 400, 300, nullptr, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(owner, nullptr);
  auto* device = cv::New<cv::TDrawDevice>(owner);
  // The origin is the owner's corner plus the corner of the bounds: 200 + 100 = 300 and 100 + 50 =
  // 150.
  device->SetBounds({100, 50, 300, 250}, {300, 150}, false);
  auto* panel = cv::New<cv::TWinPanel>(device);
  panel->SetBounds(device->bounds);
  EXPECT_TRUE(panel->notPainted);
  EXPECT_EQ(panel->parentWindow, owner);
  EXPECT_EQ(SendMessageW(panel->Handle(), kLeftButtonDown, 1, LPARAM((20 << 16) | 10)), 77);
  EXPECT_EQ(received.message, kLeftButtonDown);
  // The low word is x, 10 in the panel plus its left of 100; the high word is y, 20 plus its top
  // of 50.
  EXPECT_EQ(received.lParam & 0xFFFF, 110);
  EXPECT_EQ((received.lParam >> 16) & 0xFFFF, 70);
  EXPECT_EQ(SendMessageW(panel->Handle(), kSetCursor, 0, 5), 77) << "the cursor is the owner's to choose";
  device->Free();
  DestroyWindow(owner);
}

// Until its first paint the panel shows the button face; afterwards an erase
// leaves the frame that was drawn alone.
TEST(DxPanel, TheButtonFaceOnlyBeforeTheFirstPaint) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = reinterpret_cast<LPCWSTR>(u"PanelFaceOwner");
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, wc.lpszClassName, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  auto* device = cv::New<cv::TDrawDevice>(owner);
  // Makes the panel 100 by 80, so (99, 79) below is its last pixel.
  device->SetBounds({20, 10, 120, 90}, {20, 10}, false);
  auto* panel = cv::New<cv::TWinPanel>(device);
  panel->SetBounds(device->bounds);
  panel->SetVisible(true);
  HDC dc = GetDC(panel->Handle());
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(SendMessageW(panel->Handle(), WM_ERASEBKGND, WPARAM(dc), 0), 1);
  EXPECT_EQ(GetPixel(dc, 0, 0), face);
  EXPECT_EQ(GetPixel(dc, 99, 79), face);
  SendMessageW(panel->Handle(), WM_PAINT, 0, 0);
  EXPECT_FALSE(panel->notPainted);
  RECT all{0, 0, 100, 80};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // Stands for a drawn frame, in a colour that a second grey fill would visibly replace.
  FillRect(dc, &all, red);
  EXPECT_EQ(SendMessageW(panel->Handle(), WM_ERASEBKGND, WPARAM(dc), 0), 1);
  EXPECT_EQ(GetPixel(dc, 50, 40), RGB(255, 0, 0)) << "a drawn frame is never overdrawn with grey";
  DeleteObject(red);
  ReleaseDC(panel->Handle(), dc);
  device->Free();
  DestroyWindow(owner);
}

}  // namespace
