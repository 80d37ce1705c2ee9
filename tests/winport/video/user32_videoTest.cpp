// Shown windows on a virtual X server through the SDL back end: what is
// painted reaches the screen exactly, X input arrives as the window
// messages, and a post from another thread wakes the loop.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/winport/user32_support.h"
#include "tests/winport/video/xvfb_suite.h"
#include "winport/kernel32/kernel32_threads.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_dialogs.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_monitors.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_testing.h"

// Last: the X headers define names such as None and Status.
#include <X11/Xlib.h>

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
// How many turns of the loop a test waits for the X server at most.
constexpr int kMaxTurns = 100;

using VideoTest = xvfb::ScreenSuite<kScreenWidth, kScreenHeight>;
using xvfb::Turn;

constexpr COLORREF kRed = RGB(255, 0, 0);

LRESULT RedChildProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return user32test::JournalProc(window, message, wParam, lParam);
  {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    HBRUSH red = CreateSolidBrush(kRed);
    FillRect(dc, &client, red);
    FillRect(dc, &client, red);
    DeleteObject(red);
    EndPaint(window, &paint);
  }
  return 0;
}

struct Scene {
  user32test::Journal journal;
  HWND top = nullptr;
  HWND child = nullptr;
  HBRUSH black = nullptr;

  Scene() {
    black = CreateSolidBrush(RGB(0, 0, 0));
    WNDCLASSW wc{};
    wc.lpfnWndProc = user32test::JournalProc;
    wc.hbrBackground = black;
    wc.lpszClassName = u"VideoTop";
    RegisterClassW(&wc);
    wc.lpfnWndProc = RedChildProc;
    wc.hbrBackground = nullptr;
    wc.lpszClassName = u"VideoChild";
    RegisterClassW(&wc);
    top = CreateWindowExW(0, u"VideoTop", u"scene", WS_POPUP, 100, 120, 300, 200, nullptr, nullptr, nullptr,
                          &journal);
    child = CreateWindowExW(0, u"VideoChild", nullptr, WS_CHILD | WS_VISIBLE, 40, 30, 120, 80, top, nullptr,
                            nullptr, &journal);
    ShowWindow(top, SW_SHOW);
  }
  ~Scene() {
    DestroyWindow(top);
    UnregisterClassW(u"VideoChild", nullptr);
    UnregisterClassW(u"VideoTop", nullptr);
    DeleteObject(black);
  }
};

TEST_F(VideoTest, AChildPaintedRedReachesTheScreenExactly) {
  Scene scene;
  // The picture the scene must give: the window black, its child red.
  auto expected = [](int x, int y) {
    bool inChild = x >= 40 && x < 160 && y >= 30 && y < 110;
    return inChild ? std::vector<unsigned char>{255, 0, 0} : std::vector<unsigned char>{0, 0, 0};
  };
  std::vector<unsigned char> shot;
  bool matches = false;
  for (int turn = 0; turn < kMaxTurns && !matches; ++turn) {
    Turn();
    shot = xvfb::CaptureRoot(100, 120, 300, 200);
    if (shot.empty()) continue;
    matches = true;
    for (int y = 0; y < 200 && matches; ++y)
      for (int x = 0; x < 300 && matches; ++x) {
        const unsigned char* p = &shot[(static_cast<size_t>(y) * 300 + static_cast<size_t>(x)) * 3];
        matches = std::vector<unsigned char>(p, p + 3) == expected(x, y);
      }
  }
  HDC dc = GetDC(scene.top);
  EXPECT_EQ(GetPixel(dc, 50, 40), kRed) << "the window's buffer";
  ReleaseDC(scene.top, dc);
  ASSERT_FALSE(shot.empty()) << "import could not read the screen";
  EXPECT_TRUE(matches) << "pixel (0, 0) " << int(shot[0]) << "," << int(shot[1]) << "," << int(shot[2])
                       << " pixel (50, 40) " << int(shot[(40 * 300 + 50) * 3]) << ","
                       << int(shot[(40 * 300 + 50) * 3 + 1]) << "," << int(shot[(40 * 300 + 50) * 3 + 2]);
}

// The screen shows the window as `expected` gives its pixels (x, y of the
// window at left, top) within the turns a test waits.
template <class Expected>
bool ScreenShows(int left, int top, int width, int height, Expected expected) {
  for (int turn = 0; turn < kMaxTurns; ++turn) {
    Turn();
    std::vector<unsigned char> shot = xvfb::CaptureRoot(left, top, width, height);
    if (shot.empty()) continue;
    bool matches = true;
    for (int y = 0; y < height && matches; ++y)
      for (int x = 0; x < width && matches; ++x) {
        const unsigned char* p = &shot[(static_cast<size_t>(y) * size_t(width) + static_cast<size_t>(x)) * 3];
        matches = std::vector<unsigned char>(p, p + 3) == expected(x, y);
      }
    if (matches) return true;
  }
  return false;
}

// The window's buffer lives in memory that the X server reads itself while
// it keeps its size: a window that grows, shrinks and is painted again
// shows every pixel of each size, and its buffer reads back what it shows.
TEST_F(VideoTest, AResizedWindowShowsItsPixelsAtEverySize) {
  Scene scene;
  auto sceneAt = [](int childLeft, int childTop) {
    return [=](int x, int y) {
      bool inChild = x >= childLeft && x < childLeft + 120 && y >= childTop && y < childTop + 80;
      return inChild ? std::vector<unsigned char>{255, 0, 0} : std::vector<unsigned char>{0, 0, 0};
    };
  };
  ASSERT_TRUE(ScreenShows(100, 120, 300, 200, sceneAt(40, 30)));
  struct Step {
    int width, height, childLeft, childTop;
  };
  for (const Step& step : {Step{500, 400, 300, 250}, Step{200, 150, 10, 20}, Step{640, 480, 500, 380}}) {
    SetWindowPos(scene.top, nullptr, 0, 0, step.width, step.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(scene.child, nullptr, step.childLeft, step.childTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(scene.top, nullptr, TRUE);
    UpdateWindow(scene.top);
    EXPECT_TRUE(ScreenShows(100, 120, step.width, step.height, sceneAt(step.childLeft, step.childTop)))
        << step.width << " x " << step.height;
    HDC dc = GetDC(scene.top);
    EXPECT_EQ(GetPixel(dc, step.childLeft + 5, step.childTop + 5), kRed) << "the window's buffer";
    EXPECT_EQ(GetPixel(dc, step.childLeft - 1, step.childTop - 1), RGB(0, 0, 0)) << "the window's buffer";
    ReleaseDC(scene.top, dc);
  }
}

// Xvfb offers no direct rendering (no DRI3, DRI2 or NV-GLX), so an OpenGL
// renderer could only rasterise on the processor: the window goes to the
// screen through its surface, and no OpenGL driver is loaded to learn that.
TEST_F(VideoTest, AServerWithoutDirectRenderingLoadsNoOpenGLDriver) {
  Scene scene;
  bool shown = false;
  for (int turn = 0; turn < kMaxTurns && !shown; ++turn) {
    Turn();
    const std::vector<unsigned char> shot = xvfb::CaptureRoot(150, 160, 1, 1);
    shown = shot.size() == 3 && shot[0] == 255 && shot[1] == 0 && shot[2] == 0;
  }
  ASSERT_TRUE(shown) << "the red child never reached the screen";
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    for (const char* driver : {"libGLX_mesa", "_dri.so", "libgallium", "libLLVM"})
      EXPECT_EQ(line.find(driver), std::string::npos) << line;
}

// An error about one request, such as an event sent to a window that has
// gone (a clipboard requestor that closed before its answer), is passed
// over: Xlib's own handler would end the process.
TEST_F(VideoTest, AnErrorAboutOneRequestDoesNotEndTheProgram) {
  Scene scene;
  for (int turn = 0; turn < 5; ++turn) Turn();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.format = 32;
  constexpr Window kGone = 0x1FFFFFF0;
  XSendEvent(display, kGone, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  // Still here, and the windows still turn.
  for (int turn = 0; turn < 5; ++turn) Turn();
  SUCCEED();
}

TEST_F(VideoTest, XInputArrivesAsTheWindowMessages) {
  Scene scene;
  for (int turn = 0; turn < 20; ++turn) Turn();
  scene.journal.Take();
  ASSERT_TRUE(xvfb::HaveProgram("xdotool"));
  bool ok;
  xvfb::Run({"xdotool", "mousemove", "150", "160"}, &ok);
  ASSERT_TRUE(ok);
  auto waitFor = [&](auto done) {
    std::vector<user32test::Entry> seen;
    for (int turn = 0; turn < kMaxTurns; ++turn) {
      Turn();
      for (auto& e : scene.journal.Take()) seen.push_back(e);
      if (done(seen)) break;
    }
    return seen;
  };
  auto has = [](const std::vector<user32test::Entry>& seen, HWND w, UINT m, WPARAM wp, LPARAM lp, bool matchL) {
    for (const auto& e : seen)
      if (e.window == w && e.message == m && e.wParam == wp && (!matchL || e.lParam == lp)) return true;
    return false;
  };
  // (150, 160) on the screen is (10, 10) in the child.
  const LPARAM inChild = (10 << 16) | 10;
  auto moved = waitFor([&](const auto& seen) { return has(seen, scene.child, WM_MOUSEMOVE, 0, inChild, true); });
  EXPECT_TRUE(has(moved, scene.child, WM_MOUSEMOVE, 0, inChild, true));
  xvfb::Run({"xdotool", "click", "1"}, &ok);
  auto clicked = waitFor([&](const auto& seen) { return has(seen, scene.child, WM_LBUTTONUP, 0, inChild, true); });
  EXPECT_TRUE(has(clicked, scene.child, WM_LBUTTONDOWN, MK_LBUTTON, inChild, true));
  EXPECT_TRUE(has(clicked, scene.child, WM_LBUTTONUP, 0, inChild, true));
  // The keys go to the focus, the top-level window that the show activated.
  xvfb::Run({"xdotool", "key", "Tab", "Return"}, &ok);
  auto keyed = waitFor([&](const auto& seen) { return has(seen, scene.top, WM_CHAR, 13, 0, false); });
  EXPECT_TRUE(has(keyed, scene.top, WM_KEYDOWN, VK_TAB, 0, false));
  EXPECT_TRUE(has(keyed, scene.top, WM_CHAR, 9, 0, false));
  EXPECT_TRUE(has(keyed, scene.top, WM_KEYDOWN, VK_RETURN, 0, false));
  EXPECT_TRUE(has(keyed, scene.top, WM_CHAR, 13, 0, false));
  // A layout with a key of its own for the letter, so that xdotool need not
  // map one for the moment of the key press, which races with the reader.
  xvfb::Run({"setxkbmap", "fr"}, &ok);
  ASSERT_TRUE(ok);
  xvfb::Run({"xdotool", "type", "\xC3\xA9"}, &ok);
  auto typed = waitFor([&](const auto& seen) { return has(seen, scene.top, WM_CHAR, 0xE9, 0, false); });
  EXPECT_TRUE(has(typed, scene.top, WM_CHAR, 0xE9, 0, false));
}

TEST_F(VideoTest, APostFromAnotherThreadWakesTheLoop) {
  Scene scene;
  for (int turn = 0; turn < 10; ++turn) Turn();
  // The loop sleeps without a timeout: only the post can wake it, so a
  // post that failed to wake it would leave this test hanging.
  DWORD self = GetCurrentThreadId();
  std::chrono::steady_clock::time_point posted;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    posted = std::chrono::steady_clock::now();
    PostThreadMessageW(self, WM_USER + 7, 0, 0);
  });
  MSG msg;
  do {
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    DispatchMessageW(&msg);
  } while (msg.message != WM_USER + 7);
  auto woken = std::chrono::steady_clock::now();
  poster.join();
  RecordProperty("wake_ms", std::to_string(std::chrono::duration<double, std::milli>(woken - posted).count()));
}

// A termination signal reaches the shown window as its WM_CLOSE, so the
// program closes by its own path instead of running on.
TEST_F(VideoTest, ATerminationSignalClosesTheShownWindows) {
  Scene scene;
  for (int turn = 0; turn < 10; ++turn) Turn();
  scene.journal.Take();
  ASSERT_EQ(::raise(SIGTERM), 0);
  bool closed = false;
  for (int turn = 0; turn < kMaxTurns && !closed; ++turn) {
    Turn();
    for (const auto& e : scene.journal.Take())
      if (e.window == scene.top && e.message == WM_CLOSE) closed = true;
  }
  EXPECT_TRUE(closed);
}

TEST_F(VideoTest, BoxesAreAnsweredAtOnceWhileTheTestsAskSo) {
  ::setenv("CV_ANSWER_BOXES", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_OKCANCEL), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "box: caption: text\n");
  ::unsetenv("CV_ANSWER_BOXES");
}

TEST_F(VideoTest, TheMonitorsAreTheDisplaysOfTheServer) {
  auto monitors = winport::CurrentMonitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].bounds.right - monitors[0].bounds.left, kScreenWidth);
  EXPECT_EQ(monitors[0].bounds.bottom - monitors[0].bounds.top, kScreenHeight);
  EXPECT_EQ(monitors[0].bitsPerPixel, 24);
  EXPECT_GT(monitors[0].refreshHz, 0);
  MONITORINFO info{sizeof info};
  ASSERT_TRUE(GetMonitorInfoA(MonitorFromPoint({10, 10}, MONITOR_DEFAULTTONULL), &info));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
}

}  // namespace
