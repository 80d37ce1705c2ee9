#include "platform/win/winApplication.h"

#include <gtest/gtest.h>

#include "core/cxExceptions.h"
#include "platform/win/winWndAPI.h"
#include "tests/platform/win/AppTestUtils.h"

namespace {

using apptest::ApplicationTest;
using apptest::TCounted;

TEST_F(ApplicationTest, TheHiddenWindowAndThePostedEventMessage) {
  EXPECT_EQ(cv::GetPostedEventMessage(), 5120u);
  HWND window = app->GetHandle();
  ASSERT_NE(window, nullptr);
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

TEST_F(ApplicationTest, APostThatCannotReachTheWindowIsReportedAndFreed) {
  auto* failing = cv::New<TFailingPosts>();
  cv::SetWndAPI(failing);
  std::atomic<int> disposed{0};
  EXPECT_FALSE(app->Post(1, cv::New<TCounted>(&disposed)));
  cv::SetWndAPI(nullptr);
  EXPECT_EQ(disposed.load(), 1);
  EXPECT_FALSE(app->HasQueued());
  failing->Free();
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
  cv::SetExceptionDisplay([](const std::u16string&, const std::u16string&) {});
  app->Run();
  cv::SetExceptionDisplay(nullptr);
  EXPECT_EQ(rec->calls, 1);
  rec->Free();
}

TEST(ApplicationDrain, PendingTasksPastTheLimitEndTheProcess) {
  // The child must start afresh: the main thread is the one that ran the
  // units' start-up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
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
