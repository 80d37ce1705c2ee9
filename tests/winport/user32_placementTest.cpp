/*
 * Checks how show commands, window rectangles and WINDOWPLACEMENT records agree with each other.
 * The fixture gives each test a hidden popup with one child at known coordinates, so expected
 * screen positions follow by addition. The tests then change the popup's state and read it back
 * through the style bits, IsIconic and the rectangle calls.
 */
#include "winport/user32/user32_placement.h"

#include <gtest/gtest.h>

#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_errors.h"
#include "winport/user32/user32_messages.h"

namespace {

class PlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"PlacementTest";
    ASSERT_NE(RegisterClassW(&wc), 0);
    // Without WS_VISIBLE the popup starts hidden, which the first show case and the SW_HIDE
    // placement check rely on.
    top = CreateWindowExW(0, u"PlacementTest", u"", WS_POPUP, 100, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
    child = CreateWindowExW(0, u"PlacementTest", u"", WS_CHILD, 10, 20, 30, 40, top, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
  }
  void TearDown() override {
    // Takes the child along, which leaves the class free to be unregistered.
    DestroyWindow(top);
    UnregisterClassW(u"PlacementTest", nullptr);
  }
  bool Visible(HWND w) { return (GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE) != 0; }
  HWND top = nullptr;
  HWND child = nullptr;
};

// The cases run in order on one window, so each starts from the state the last one left. The
// return value is the earlier visibility, not success: SW_RESTORE gives FALSE because SW_HIDE came
// before it. Hiding keeps the minimized state.
TEST_F(PlacementTest, ShowCommandsSetVisibilityAndTheMinimizedState) {
  struct Case {
    int command;
    bool visible;
    bool iconic;
    BOOL previous;
  } cases[] = {
      {SW_SHOW, true, false, FALSE},   {SW_MINIMIZE, true, true, TRUE}, {SW_HIDE, false, true, TRUE},
      {SW_RESTORE, true, false, FALSE}, {SW_SHOWMINNOACTIVE, true, true, TRUE}, {SW_SHOWNORMAL, true, false, TRUE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShowWindow(top, c.command), c.previous) << c.command;
    EXPECT_EQ(Visible(top), c.visible) << c.command;
    EXPECT_EQ(IsIconic(top) != FALSE, c.iconic) << c.command;
  }
}

TEST_F(PlacementTest, RectanglesOfTopLevelChildAndMinimizedWindows) {
  RECT r{};
  ASSERT_TRUE(GetWindowRect(child, &r));
  // Child offset plus parent origin: 100 + 10 and 50 + 20; its size 30 by 40 then gives 140 and
  // 110.
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 70);
  EXPECT_EQ(r.right, 140);
  EXPECT_EQ(r.bottom, 110);
  POINT p{115, 75};
  ASSERT_TRUE(ScreenToClient(top, &p));
  EXPECT_EQ(p.x, 15);
  EXPECT_EQ(p.y, 25);
  ShowWindow(top, SW_MINIMIZE);
  ASSERT_TRUE(GetWindowRect(top, &r));
  // A minimized window is parked far off screen, while its placement keeps the normal rectangle,
  // here 100 to 400 by 50 to 250.
  EXPECT_EQ(r.left, -32000);
  WINDOWPLACEMENT wp{};
  wp.length = sizeof(wp);
  ASSERT_TRUE(GetWindowPlacement(top, &wp));
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
  EXPECT_EQ(wp.rcNormalPosition.left, 100);
  EXPECT_EQ(wp.rcNormalPosition.bottom, 250);
}

TEST_F(PlacementTest, SetWindowPlacementKeepsAHiddenWindowHidden) {
  WINDOWPLACEMENT wp{};
  wp.length = sizeof(wp);
  ASSERT_TRUE(GetWindowPlacement(top, &wp));
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_HIDE));
  wp.showCmd = SW_SHOWMINIMIZED;
  wp.rcNormalPosition = {1, 2, 3, 4};
  ASSERT_TRUE(SetWindowPlacement(top, &wp));
  EXPECT_FALSE(Visible(top));
  EXPECT_TRUE(IsIconic(top));
  // The length must match the structure size, or the call is refused.
  wp.length = 0;
  SetLastError(0);
  EXPECT_FALSE(GetWindowPlacement(top, &wp));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  RECT r{};
  EXPECT_FALSE(GetWindowRect(reinterpret_cast<HWND>(0x4242), &r));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
