/*
 * Checks the one window procedure that MakeWindowProc hands out for all windows, and the handlers
 * bound to each window behind it. The test installs the returned procedure itself with
 * SetWindowLongPtrW; from then on a message goes to the newest handler bound to its window.
 * FreeWindowProc takes off the newest binding, so the one before it answers again.
 */
#include "platform/win/winWndUtils.h"

#include <gtest/gtest.h>

#include "core/SysObj.h"

namespace {


// Keeps a copy of the last message and counts the calls, which shows both the routing and the
// fields passed on.
class TReceiver : public cv::TRefObject {
 public:
  explicit TReceiver(int32_t answer) : answer(answer) {}
  int32_t Handle(cv::TWndMessage& msg) {
    last = msg;
    ++calls;
    return answer;
  }
  int32_t answer;
  int calls = 0;
  cv::TWndMessage last{};
};

LRESULT Plain(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

class WindowProcedures : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Plain;
    wc.lpszClassName = u"WndUtilsTest";
    ASSERT_NE(RegisterClassW(&wc), 0);
    for (HWND& w : windows)
      w = CreateWindowExW(0, u"WndUtilsTest", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    for (HWND w : windows) DestroyWindow(w);
    UnregisterClassW(u"WndUtilsTest", nullptr);
  }
  HWND windows[2] = {};
};

TEST_F(WindowProcedures, EachWindowReachesItsNewestHandler) {
  auto* first = cv::New<TReceiver>(-7);
  auto* second = cv::New<TReceiver>(11);
  auto* newer = cv::New<TReceiver>(42);
  WNDPROC proc = cv::MakeWindowProc(windows[0], cv::TWndHookMethod::Of<&TReceiver::Handle>(first));
  EXPECT_EQ(cv::MakeWindowProc(windows[1], cv::TWndHookMethod::Of<&TReceiver::Handle>(second)), proc)
      << "one shared procedure";
  SetWindowLongPtrW(windows[0], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
  SetWindowLongPtrW(windows[1], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));

  // The handler returns 32 bits and LRESULT has 64: -7 must not arrive as 4294967289.
  EXPECT_EQ(SendMessageW(windows[0], WM_USER + 1, 5, 6), -7) << "the result is sign-extended";
  EXPECT_EQ(first->last.window, windows[0]);
  EXPECT_EQ(first->last.message, WM_USER + 1);
  EXPECT_EQ(first->last.wParam, 5u);
  EXPECT_EQ(first->last.lParam, 6);
  EXPECT_EQ(SendMessageW(windows[1], WM_USER, 0, 0), 11);

  // The procedure is already installed, so the new binding works at once.
  cv::MakeWindowProc(windows[0], cv::TWndHookMethod::Of<&TReceiver::Handle>(newer));
  EXPECT_EQ(SendMessageW(windows[0], WM_USER, 0, 0), 42);
  EXPECT_TRUE(cv::FreeWindowProc(windows[0]));
  EXPECT_EQ(SendMessageW(windows[0], WM_USER, 0, 0), -7) << "the older binding answers again";
  EXPECT_TRUE(cv::FreeWindowProc(windows[0]));
  EXPECT_FALSE(cv::FreeWindowProc(windows[0]));
  EXPECT_EQ(SendMessageW(windows[0], WM_USER, 0, 0), 0) << "a window without a binding gets 0";
  EXPECT_EQ(proc(reinterpret_cast<HWND>(0x1234), WM_USER, 0, 0), 0);
  EXPECT_EQ(SendMessageW(windows[1], WM_USER, 0, 0), 11);
  EXPECT_TRUE(cv::FreeWindowProc(windows[1]));
  // Once before newer was bound and once after it was removed.
  EXPECT_EQ(first->calls, 2);
  EXPECT_EQ(newer->calls, 1);
  // Without bindings the shared procedure answers 0 to everything, so the plain one is put back
  // for the messages of destruction in TearDown.
  SetWindowLongPtrW(windows[0], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Plain));
  SetWindowLongPtrW(windows[1], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Plain));
  for (TReceiver* r : {first, second, newer}) r->Free();
}

}  // namespace
