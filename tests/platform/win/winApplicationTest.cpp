/*
 * Drives the application object on one thread: its hidden window, the event queue, the drain at
 * the end of a run and the handling of exceptions. Post puts an event in the queue and sends the
 * window a message to fetch it; whatever no message fetched is handled by the drain. Exceptions
 * thrown while a message is dispatched go to a replaceable display function, and the loop carries
 * on. The window API and the display function are global, so a test that replaces one sets it back
 * to null.
 */
#include "platform/win/winApplication.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/cxExceptions.h"
#include "platform/win/winWndAPI.h"
#include "tests/platform/win/AppTestUtils.h"
#include "winport/user32/user32_input.h"

namespace {

using apptest::ApplicationTest;
using apptest::TCounted;

TEST_F(ApplicationTest, TheHiddenWindowAndThePostedEventMessage) {
  EXPECT_EQ(cv::GetPostedEventMessage(), 5120u);
  HWND window = app->GetHandle();
  ASSERT_NE(window, nullptr);
  // The call returns a signed, pointer-sized value; the cast keeps the 32 style bits, so a style
  // with its top bit set still compares equal.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), cv::TWinApplication::kWindowStyle);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), cv::TWinApplication::kWindowExStyle);
  app->SetTitle(u"Show");
  EXPECT_EQ(cv::GetWndAPI()->GetWindowText(window), u"Show");
  EXPECT_EQ(app->DeferredCallId(), 1u);
}

struct Recorder : cv::TRefObject {
  int calls = 0;
  void Handle(cv::TRefObject*, uint32_t, cv::TRefObject*) { ++calls; }
};

TEST_F(ApplicationTest, TerminateBeforeRunEndsOnTheFirstMessageAndStillDrains) {
  auto* rec = cv::New<Recorder>();
  uint32_t id = app->AddEvent(cv::TEventMethod::Of<&Recorder::Handle>(rec));
  app->Register(cv::TApplication::kEndOfRunEventId, cv::TEventMethod::Of<&Recorder::Handle>(rec));
  app->Terminate();
  EXPECT_TRUE(app->Terminating());
  // Terminating does not close the queue: a post is still accepted here and is handled during the
  // run.
  EXPECT_TRUE(app->Post(id, nullptr));
  app->Run();
  EXPECT_TRUE(app->IsTerminated());
  EXPECT_EQ(rec->calls, 2) << "the posted event and the end-of-run event";
  rec->Free();
}

// A window API whose posts always fail, as with a full message queue.
class TFailingPosts : public cv::TWndAPI {
 public:
  bool PostMessage(HWND, UINT, WPARAM, LPARAM) override { return false; }
};

TEST_F(ApplicationTest, APostThatCannotReachTheWindowStaysQueuedForTheDrain) {
  auto* rec = cv::New<Recorder>();
  uint32_t id = app->AddEvent(cv::TEventMethod::Of<&Recorder::Handle>(rec));
  auto* failing = cv::New<TFailingPosts>();
  // Only the single post below meets the failing API. It is taken out again before Terminate and
  // Run, and freed once it is no longer installed.
  cv::SetWndAPI(failing);
  std::atomic<int> disposed{0};
  EXPECT_TRUE(app->Post(id, cv::New<TCounted>(&disposed))) << "the result of the window post is not examined";
  cv::SetWndAPI(nullptr);
  // The event is still queued and its data alive, although no window message announces it.
  EXPECT_TRUE(app->HasQueued());
  EXPECT_EQ(disposed.load(), 0);
  app->Terminate();
  app->Run();
  EXPECT_EQ(rec->calls, 1) << "the drain at the end of the run handles it";
  EXPECT_EQ(disposed.load(), 1);
  failing->Free();
  rec->Free();
}

TEST_F(ApplicationTest, ProcessMessagesRunsWhatIsQueuedAndStopsAtQuit) {
  auto* rec = cv::New<Recorder>();
  uint32_t id = app->AddEvent(cv::TEventMethod::Of<&Recorder::Handle>(rec));
  app->Post(id, nullptr);
  app->Post(id, nullptr);
  app->ProcessMessages();
  EXPECT_EQ(rec->calls, 2);
  EXPECT_FALSE(app->IsTerminated());
  app->Terminate();
  app->ProcessMessages();
  EXPECT_TRUE(app->IsTerminated());
  // The quit message was already consumed by ProcessMessages, yet Run must still return instead of
  // waiting for another.
  app->Run();
  rec->Free();
}

TEST_F(ApplicationTest, AnExceptionInAHandlerDoesNotEndTheLoop) {
  auto* rec = cv::New<Recorder>();
  uint32_t id = app->AddEvent(cv::TEventMethod::Of<&Recorder::Handle>(rec));
  // A stray number is an assertion inside the window procedure; the loop
  // shows it and goes on to the next message.
  PostMessageW(app->GetHandle(), cv::GetPostedEventMessage(), 999999, 0);
  app->Post(id, nullptr);
  app->Terminate();
  // An empty display keeps the expected failure quiet. It has to be in place before Run, where the
  // stray message is dispatched.
  cv::SetExceptionDisplay([](const std::u16string&, const std::u16string&) {});
  app->Run();
  cv::SetExceptionDisplay(nullptr);
  EXPECT_EQ(rec->calls, 1);
  rec->Free();
}

// A window that holds the mouse and whose handler throws: exceptions of
// any type are caught by the loop, which first takes the capture back.
struct TCapturingWindow {
  static constexpr UINT kThrowStd = WM_USER + 1, kThrowOther = WM_USER + 2;
  // Static, since the window procedure has no object to count in; the test resets it before use.
  static inline int cancelModes = 0;
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CANCELMODE) {
      ++cancelModes;
      // Capture is released only if this window holds it, so a capture owned by another window is
      // left alone.
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    }
    if (message == kThrowStd) throw std::runtime_error("handler failed");
    if (message == kThrowOther) throw 42;
    return DefWindowProcW(window, message, wParam, lParam);
  }
};

TEST_F(ApplicationTest, AnExceptionOfAnyTypeCancelsTheMouseCaptureAndIsShown) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &TCapturingWindow::Proc;
  wc.lpszClassName = u"CvCapturingTestWindow";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  std::vector<std::u16string> shown;
  // The function refers to the local list, so it must be removed before the list goes out of
  // scope.
  cv::SetExceptionDisplay([&](const std::u16string& className, const std::u16string& message) {
    shown.push_back(className + u": " + message);
  });
  TCapturingWindow::cancelModes = 0;
  SetCapture(window);
  // Both messages are queued ahead of the quit, so the loop has to survive the first exception to
  // reach the second. Only the first finds the mouse captured, hence one WM_CANCELMODE for two
  // failures.
  PostMessageW(window, TCapturingWindow::kThrowStd, 0, 0);
  PostMessageW(window, TCapturingWindow::kThrowOther, 0, 0);
  app->Terminate();
  app->Run();
  cv::SetExceptionDisplay(nullptr);
  EXPECT_EQ(TCapturingWindow::cancelModes, 1) << "the first failure ends the capture; the second finds none";
  EXPECT_EQ(GetCapture(), nullptr);
  ASSERT_EQ(shown.size(), 2u) << "both failures are shown and the loop goes on";
  EXPECT_NE(shown[0].find(u"handler failed"), std::u16string::npos);
  // A thrown int carries no text, so a fixed class name and message are shown.
  EXPECT_EQ(shown[1], u"Exception: Unknown exception");
  // The window goes first, because a class cannot be unregistered while a window of it exists.
  DestroyWindow(window);
  UnregisterClassW(wc.lpszClassName, nullptr);
}

TEST(ApplicationDrain, PendingTasksPastTheLimitEndTheProcess) {
  // The child must start afresh: the main thread is the one that ran the
  // units' start-up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The task is never removed, so the drain runs into its 50 ms limit and ends the process with
  // code 0 and the message. Code 3 would mean that Run had returned.
  EXPECT_EXIT(
      {
        cv::ApplicationFactory();
        auto* app = static_cast<cv::TWinApplication*>(cv::GetApplication());
        cv::TCustomWinApplication::SetDrainLimitMs(50);
        app->AddPendingTask(cv::New<TCounted>(nullptr));
        app->Terminate();
        app->Run();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "Pending tasks did not end in time");
}

}  // namespace
