/*
 * Checks that a desktop switch, posted to the application as a message with the id from
 * DesktopSwitchEventId, calls the live hooks. The hooks form a list that starts at the newest and
 * runs on through Next. The id is 0 when there is no application or no hook left.
 */
#include "platform/win/winDesktopHook.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/win/AppTestUtils.h"

namespace {

using apptest::ApplicationTest;

// Records the order of the calls. When disposeOnCall is the sender it also frees toDispose,
// clearing the field first so that no dangling pointer stays behind.
class TRecorder : public cv::TRefObject {
 public:
  void Switched(cv::TDesktopChangeHook* sender) {
    calls.push_back(sender);
    if (sender == disposeOnCall) cv::Free(std::exchange(toDispose, nullptr));
  }
  std::vector<cv::TDesktopChangeHook*> calls;
  cv::TDesktopChangeHook* disposeOnCall = nullptr;
  cv::TDesktopChangeHook* toDispose = nullptr;
};

// The hook calls back into the recorder, so the tests free their hooks before it.
cv::TDesktopChangeHook* NewHook(TRecorder* recorder) {
  return cv::New<cv::TDesktopChangeHook>(cv::TDesktopChangeMethod::Of<&TRecorder::Switched>(recorder));
}

TEST_F(ApplicationTest, ASwitchReachesEveryHookNewestFirst) {
  auto* recorder = cv::New<TRecorder>();
  cv::TDesktopChangeHook* older = NewHook(recorder);
  cv::TDesktopChangeHook* newer = NewHook(recorder);
  EXPECT_EQ(newer->Next(), older);
  uint32_t id = cv::DesktopSwitchEventId();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(app->Post(id, nullptr));
  app->ProcessMessages();
  EXPECT_EQ(recorder->calls, (std::vector<cv::TDesktopChangeHook*>{newer, older}));

  recorder->calls.clear();
  // Freeing the head of the list must leave the rest linked, so the older hook is still reached.
  newer->Free();
  app->Post(id, nullptr);
  app->ProcessMessages();
  EXPECT_EQ(recorder->calls, (std::vector<cv::TDesktopChangeHook*>{older}));

  older->Free();
  EXPECT_EQ(cv::DesktopSwitchEventId(), 0u) << "nobody listens any more";
  recorder->calls.clear();
  app->Post(id, nullptr);
  app->ProcessMessages();
  EXPECT_TRUE(recorder->calls.empty()) << "a switch with no hooks left does nothing";
  recorder->Free();
}

TEST_F(ApplicationTest, AHandlerMayDisposeAHookNotYetCalled) {
  auto* recorder = cv::New<TRecorder>();
  cv::TDesktopChangeHook* older = NewHook(recorder);
  cv::TDesktopChangeHook* newer = NewHook(recorder);
  // The newest hook runs first and frees the older one during the walk. The walk must then end
  // after one call, without touching the freed hook.
  recorder->disposeOnCall = newer;
  recorder->toDispose = older;
  app->Post(cv::DesktopSwitchEventId(), nullptr);
  app->ProcessMessages();
  EXPECT_EQ(recorder->calls, (std::vector<cv::TDesktopChangeHook*>{newer}));
  EXPECT_EQ(newer->Next(), nullptr);
  newer->Free();
  recorder->Free();
}

// A plain TEST creates no application, yet a hook can still be made and freed.
TEST(DesktopHook, WithoutAnApplicationNothingListens) {
  auto* recorder = cv::New<TRecorder>();
  cv::TDesktopChangeHook* hook = NewHook(recorder);
  EXPECT_EQ(cv::DesktopSwitchEventId(), 0u);
  hook->Free();
  recorder->Free();
}

}  // namespace
