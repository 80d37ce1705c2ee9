/*
 * Checks the way of a message from any thread to a handler on the main thread. A box posts a code
 * and an optional object through the postman to the application's event list, here a queue that
 * delivers when a test pumps it. TCounted objects count their disposal, which shows when the data
 * is released. The fixture gives each test its own box and receiver, while the postman and the
 * queue are shared.
 */
#include "core/cvAppPostman.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/cxThreads2.h"
#include "tests/core/PostTestUtils.h"

namespace {

using posttest::TCounted;
using posttest::TQueuedPostList;

// The postman registers its delivery once, on the application of the
// process: one stand-in serves every test of this program.
TQueuedPostList* Application() {
  static TQueuedPostList* app = [] {
    auto* list = cv::New<TQueuedPostList>();
    cv::SetApplicationEvents(list);
    return list;
  }();
  return app;
}

// Records what arrives and how often the handler ran off the main thread. The stored pointers are
// good for comparison only, since the objects may be released after delivery.
struct Receiver : cv::TRefObject {
  std::vector<int32_t> codes;
  std::vector<cv::TRefObject*> data;
  int offMain = 0;
  void Handle(int32_t code, cv::TRefObject* d) {
    if (!cv::IsMainThread()) ++offMain;
    codes.push_back(code);
    data.push_back(d);
  }
  cv::TPostHandler Method() { return cv::TPostHandler::Of<&Receiver::Handle>(this); }
};

class PostmanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = Application();
    // The queue outlives each test, so a refusal set by an earlier one must be undone.
    app->refuse = false;
    receiver = cv::New<Receiver>();
    box = cv::GetAppPostman()->CreateBox(receiver->Method());
  }
  void TearDown() override {
    // Messages still queued are delivered while the box and its receiver exist; only then may both
    // be freed and the count be expected at 0.
    app->Pump();
    box->Free();
    receiver->Free();
    EXPECT_EQ(cv::GetAppPostman()->InFlightCount(), 0);
  }
  TQueuedPostList* app;
  Receiver* receiver;
  cv::TAppPostBox* box;
};

TEST_F(PostmanTest, AMessageFromAWorkerReachesTheBoxOnTheMainThread) {
  int disposed = 0;
  auto* data = cv::New<TCounted>(&disposed);
  std::vector<int32_t> kinds;
  auto* notifier =
      cv::New<cv::TPostmanEventNotifier>(cv::GetAppPostman(), [&](int32_t kind, void*) { kinds.push_back(kind); });
  std::thread worker([&] {
    EXPECT_TRUE(box->PostObject(7, data));
    EXPECT_TRUE(box->PostObject(8, nullptr));
  });
  worker.join();
  EXPECT_EQ(cv::GetAppPostman()->InFlightCount(), 2);
  app->Pump();
  EXPECT_EQ(receiver->codes, (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(receiver->data[0], data);
  EXPECT_EQ(receiver->offMain, 0);
  EXPECT_EQ(disposed, 1) << "released after delivery";
  // Both messages were posted before the pump, so a notice given at posting would make the list 1,
  // 1, 2, 2. The order 1, 2, 1, 2 shows that both kinds come during delivery.
  EXPECT_EQ(kinds, (std::vector<int32_t>{1, 2, 1, 2}));
  notifier->Free();
}

TEST_F(PostmanTest, ARefusedPostLeavesNothingInFlightAndFreesTheData) {
  app->refuse = true;
  int disposed = 0;
  // The post takes over the object even when it fails, so the caller must not free it.
  EXPECT_FALSE(box->PostObject(1, cv::New<TCounted>(&disposed)));
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(cv::GetAppPostman()->InFlightCount(), 0);
}

TEST_F(PostmanTest, AClosedBoxRefusesPostsAndDropsQueuedOnes) {
  int disposed = 0;
  EXPECT_TRUE(box->PostObject(1, cv::New<TCounted>(&disposed)));
  box->Close();
  EXPECT_FALSE(box->PostObject(2, cv::New<TCounted>(&disposed)));
  // Only the second object is gone here: its post was refused at once. The first is still queued
  // and is released by the pump without reaching the handler.
  EXPECT_EQ(disposed, 1);
  app->Pump();
  EXPECT_TRUE(receiver->codes.empty());
  EXPECT_EQ(disposed, 2);
}

TEST_F(PostmanTest, SendRunsTheHandlerBeforeItReturns) {
  int disposed = 0;
  EXPECT_TRUE(box->Send(3, cv::New<TCounted>(&disposed)));
  EXPECT_EQ(receiver->codes, (std::vector<int32_t>{3}));
  EXPECT_EQ(disposed, 1);
  bool delivered = false;
  std::thread worker([&] { delivered = box->Send(4, nullptr); });
  // Send blocks the worker until the main thread has run the handler, so the pump must come before
  // the join or both would wait for ever.
  app->WaitAndPump();
  worker.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(receiver->codes.back(), 4);
}

// A worker that hands its results to the main thread.
class TCountingMonitor : public cv::TAppPostMonitor {
 public:
  std::vector<int32_t> handled;
  void HandleMessage(int32_t code, cv::TRefObject*) override { handled.push_back(code); }

 protected:
  void Execute() override {
    // Runs on the monitor's own thread and only queues; the handler runs later, when the main
    // thread pumps.
    for (int32_t i = 1; i <= 3; ++i) Box()->PostObject(i, nullptr);
  }
};

TEST_F(PostmanTest, APostMonitorsResultsArriveUntilItIsTerminated) {
  auto* monitor = cv::New<TCountingMonitor>();
  ASSERT_TRUE(monitor->StartThread());
  monitor->WaitForThread();
  app->Pump();
  EXPECT_EQ(monitor->handled, (std::vector<int32_t>{1, 2, 3}));
  // This message is already queued when the monitor is terminated, so the pump must drop it and
  // the count stays at 3.
  monitor->Box()->PostObject(9, nullptr);
  monitor->Terminate();
  app->Pump();
  EXPECT_EQ(monitor->handled.size(), 3u) << "queued before Terminate, dropped at delivery";
  monitor->Free();
}

}  // namespace
