/*
 * Drives the window API wrapper against live windows: hooking and unhooking window procedures,
 * showing, bounds, text buffers and message boxes. The fixture makes a message-only window whose
 * base procedure records what it sees, and a subclass object that records what its handler sees.
 * WM_USER is answered with 11 by the base and with 22 by the handler, so the answer tells which of
 * them a message reached. HookWindow returns the procedure it replaced, and the same value must go
 * back to UnhookWindow.
 */
#include "platform/win/winWndAPI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/cxExceptions.h"

namespace {

std::vector<UINT> baseSeen;

LRESULT BaseProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  baseSeen.push_back(message);
  if (message == WM_USER) return 11;
  return DefWindowProcW(window, message, wParam, lParam);
}

// A foreign subclass that forwards to what it replaced.
WNDPROC foreignPrevious = nullptr;
LRESULT ForeignProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcW(foreignPrevious, window, message, wParam, lParam);
}

// Answers every message itself and never forwards, so a message that it handles does not show up
// in baseSeen.
struct Subclass : cv::TRefObject {
  std::vector<UINT> seen;
  int32_t Handle(cv::TWndMessage& m) {
    seen.push_back(m.message);
    return m.message == WM_USER ? 22 : 0;
  }
  cv::TWndHookMethod Method() { return cv::TWndHookMethod::Of<&Subclass::Handle>(this); }
};

class WndAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &BaseProc;
    wc.lpszClassName = u"WndAPITest";
    ASSERT_NE(cv::GetWndAPI()->RegisterClass(wc), 0);
    cv::TWndCreateParams params{};
    params.className = u"WndAPITest";
    params.parent = HWND_MESSAGE;
    window = cv::GetWndAPI()->CreateWindowEx(params, nullptr);
    ASSERT_NE(window, nullptr);
    // Creating the window already sent messages through BaseProc, and these must not count in a
    // test.
    baseSeen.clear();
    subclass = cv::New<Subclass>();
  }
  void TearDown() override {
    // A test may have destroyed the window already. The class can be unregistered only when no
    // window uses it, so this comes first.
    if (IsWindow(window)) cv::GetWndAPI()->DestroyWindow(window);
    cv::GetWndAPI()->UnregisterClass(u"WndAPITest", nullptr);
    // Freed last, because a hook still in place calls this object while the window is being
    // destroyed.
    subclass->Free();
  }
  LRESULT Send(UINT message) { return cv::GetWndAPI()->SendMessage(window, message, 0, 0); }
  HWND window = nullptr;
  Subclass* subclass;
};

TEST_F(WndAPITest, AHookRunsInFrontUntilUnhooked) {
  WNDPROC previous = cv::HookWindow(window, subclass->Method());
  EXPECT_EQ(previous, &BaseProc);
  EXPECT_EQ(Send(WM_USER), 22);
  EXPECT_TRUE(baseSeen.empty());
  cv::UnhookWindow(window, previous);
  EXPECT_EQ(Send(WM_USER), 11);
  EXPECT_EQ(cv::GetWndAPI()->GetWindowLongPtr(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&BaseProc));
}

TEST_F(WndAPITest, WMDestroyReachesTheHandlerAndRemovesTheSubclass) {
  // Counted before the hook is set, so a subclass record that outlives the window would show as a
  // difference.
  size_t live = cv::LiveObjectCount();
  cv::HookWindow(window, subclass->Method());
  EXPECT_TRUE(cv::GetWndAPI()->DestroyWindow(window));
  EXPECT_NE(std::find(subclass->seen.begin(), subclass->seen.end(), WM_DESTROY), subclass->seen.end());
  EXPECT_EQ(cv::LiveObjectCount(), live) << "the subclass record was freed";
}

TEST_F(WndAPITest, UnhookingUnderAForeignSubclassKeepsTheChainIntact) {
  WNDPROC previous = cv::HookWindow(window, subclass->Method());
  // The chain is now ForeignProc, the subclass record, BaseProc. The record cannot simply go when
  // it is unhooked, since foreignPrevious still points at its procedure.
  foreignPrevious = reinterpret_cast<WNDPROC>(
      cv::GetWndAPI()->SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ForeignProc)));
  cv::UnhookWindow(window, previous);
  EXPECT_EQ(Send(WM_USER), 11) << "the record forwards to the base procedure";
  EXPECT_TRUE(subclass->seen.empty());
  // Puts the record's procedure back on top, as a foreign subclass does when it leaves. One more
  // message still passes to the base, and after it the window has BaseProc again.
  cv::GetWndAPI()->SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(foreignPrevious));
  EXPECT_EQ(Send(WM_USER), 11);
  EXPECT_EQ(cv::GetWndAPI()->GetWindowLongPtr(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&BaseProc))
      << "the record removed itself once back on top";
}

TEST_F(WndAPITest, MisuseIsAnAssertionOfTheUnit) {
  WNDPROC previous = cv::HookWindow(window, subclass->Method());
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"nil previous", [&] { cv::UnhookWindow(window, nullptr); }},
      {"other previous", [&] { cv::UnhookWindow(window, &ForeignProc); }},
      {"no window", [&] { cv::HookWindow(reinterpret_cast<HWND>(0x7777), subclass->Method()); }},
  };
  // The valid hook from above stays in place throughout, so each failing call must leave it usable
  // for the regular unhook at the end.
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what;
    } catch (const cv::EAssertionFailed& e) {
      EXPECT_EQ(e.UnitName(), u"winWndAPI") << c.what;
    }
  }
  cv::UnhookWindow(window, previous);
}

TEST(WndAPI, WideBuffersAndWindowText) {
  cv::TWndAPI* api = cv::GetWndAPI();
  // An empty text gives no buffer at all, so there is nothing to free here.
  EXPECT_EQ(api->StringToWideBuffer(u""), nullptr);
  WCHAR* buffer = api->StringToWideBuffer(u"abc");
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[3], 0);
  // A length of -1 reads up to the terminator, while 2 takes just that many characters.
  EXPECT_EQ(api->WideBufferToString(buffer, -1), u"abc");
  EXPECT_EQ(api->WideBufferToString(buffer, 2), u"ab");
  api->FreeBuffer(buffer);
  // Windows compares the names of registered messages without regard to case, so both spellings
  // give one number.
  EXPECT_EQ(api->RegisterWindowMessage(u"WndAPITestMessage"), api->RegisterWindowMessage(u"wndapitestmessage"));
}

}  // namespace

namespace {

TEST_F(WndAPITest, ShowingLaterChangesOnlyThePlacementOfAHiddenWindow) {
  cv::TWndAPI* api = cv::GetWndAPI();
  constexpr int32_t kMinimize = 2, kShowNormal = 11;
  // With false as the last argument the window is minimized but stays hidden; the later call with
  // true restores it and also sets WS_VISIBLE.
  EXPECT_TRUE(api->ShowWindow(window, kMinimize + 0x100, false)) << "the kind is the low byte";
  EXPECT_TRUE(IsIconic(window));
  EXPECT_EQ(api->GetWindowLongPtr(window, GWL_STYLE) & WS_VISIBLE, 0);
  EXPECT_TRUE(api->ShowWindow(window, kShowNormal, true));
  EXPECT_FALSE(IsIconic(window));
  EXPECT_NE(api->GetWindowLongPtr(window, GWL_STYLE) & WS_VISIBLE, 0);
}

TEST(WndAPI, BoundsOfAMinimizedWindowAreItsRestoredRectangle) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"WndAPIBounds";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND top = CreateWindowExW(0, u"WndAPIBounds", u"", WS_POPUP, 100, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, u"WndAPIBounds", u"", WS_CHILD, 10, 20, 30, 40, top, nullptr, nullptr, nullptr);
  cv::TWndAPI* api = cv::GetWndAPI();
  // While minimized, the window's current rectangle is not the one it was created with. The
  // expected bottom is 50 + 200 = 250.
  api->ShowWindow(top, 2, true);
  RECT r = api->GetWindowBounds(top);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.bottom, 250);
  api->ShowWindow(top, 11, true);
  r = api->GetWindowBounds(child);
  EXPECT_EQ(r.left, 10) << "a child's bounds are in its parent's coordinates";
  EXPECT_EQ(r.bottom, 60);
  // Destroying the parent destroys the child too, so the class has no window left when it is
  // unregistered.
  DestroyWindow(top);
  UnregisterClassW(u"WndAPIBounds", nullptr);
}

}  // namespace

namespace {

// Without a person to answer, a box answers with its default button, and an
// empty caption or text still reaches Windows as a text.
TEST(WndAPI, MessageBoxAnswersWithTheButtonPressed) {
  testing::internal::CaptureStderr();
  // MB_DEFBUTTON2 makes No the default of a Yes/No box. Both texts are empty, so only the
  // separators remain in the captured line.
  EXPECT_EQ(cv::GetWndAPI()->MessageBox(nullptr, u"", u"", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "box: : \n");
}

}  // namespace
